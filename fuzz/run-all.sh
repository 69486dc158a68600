#!/usr/bin/env bash
# Builds the fuzz targets and runs them all side by side.
# Usage: fuzz/run-all.sh [seconds per target, default 600]
# Each target works on build-fuzz/work-<target> (seeded from the corpus and the
# saved crash inputs), writes what it finds to fuzz/crashes/<target>/, where the
# ordinary build's replay tries it from then on, and its output to
# build-fuzz/log-<target>.txt; the final figures are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
targets=(fuzz_hex fuzz_eventlog fuzz_replies)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUILLMAW_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j6 --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
pids=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/work-$t" "fuzz/crashes/$t"
  cp -n fuzz/corpus/"$t"/* "build-fuzz/work-$t/"
  cp -n fuzz/crashes/"$t"/* "build-fuzz/work-$t/" 2>/dev/null || true
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="fuzz/crashes/$t/" "build-fuzz/work-$t" >"build-fuzz/log-$t.txt" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result="FAILED, see build-fuzz/log-$t.txt"; status=1; fi
  echo "== $t: $result"
  grep -E '^(Done|stat::)' "build-fuzz/log-$t.txt" || true
  tail -n 20 "build-fuzz/log-$t.txt" | grep -E '^#[0-9]+' | tail -n 1 || true
  echo "corpus files: $(ls "build-fuzz/work-$t" | wc -l)"
done
exit $status
