#!/usr/bin/env bash
# Builds the Debian package into build/deb/ and checks it: it unpacks into a scratch root with
# every installed file, its programs start, and its dependencies come from the shared libraries.
#   scripts/build-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
with_dump=()
if grep -q "^QUILLMAW_INSTALLS_DUMP:INTERNAL=ON" build/CMakeCache.txt; then with_dump=(--with-dump); fi
bash tests/install/install-checks.sh deb build build/deb data/installed-files.txt "${with_dump[@]}"
