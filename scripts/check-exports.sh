#!/usr/bin/env bash
# Round trip of the report exporter through LibreOffice: writes a sample table
# with awkward cells (markup, quotes, separators, leading blanks, non-ASCII,
# formulas) in every file format, converts each file with `soffice --headless
# --convert-to` at the default import options and compares the cells and their
# order with the table.
#
#   scripts/check-exports.sh [BUILD_DIR]      (default: build)
#
# Needs LibreOffice:  apt-get install libreoffice-calc-nogui libreoffice-writer-nogui
# Exit status: 0 all formats read back, 1 a difference, 77 LibreOffice missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

if ! command -v soffice >/dev/null 2>&1; then
  echo "SKIPPED: LibreOffice (soffice) is not installed;" \
    "install libreoffice-calc-nogui and libreoffice-writer-nogui" >&2
  exit 77
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target test_util >/dev/null
QT_QPA_PLATFORM=offscreen "$build/tests/test_util" \
  --gtest_filter='ExportOffice.*' --gtest_color=no
