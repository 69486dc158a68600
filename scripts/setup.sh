#!/usr/bin/env bash
# Installs what is missing on Debian 12 and builds into build/.
# Sourced by ./run and ./test.
set -euo pipefail

QUILLMAW_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libudev-dev libxlsxwriter-dev
  googletest libgtest-dev fonts-dejavu-core
)

quillmaw_install_missing() {
  local missing=()
  for p in "${QUILLMAW_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then return 0; fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

quillmaw_build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)"
}

quillmaw_install_missing
quillmaw_build
