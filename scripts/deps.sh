#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Romwright
# need, when any is missing. Safe to run again: it does nothing when all are there.
set -euo pipefail

packages=(
  # Linux build and tests
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  xvfb xauth x11-utils fonts-dejavu-core
  # suffix arrays for making BPS patches (the Windows builds compile its Debian source)
  libdivsufsort-dev
  # fuzzing (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev
  # Windows cross-build and its tests under Wine (64-bit only: no wine32)
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64
  # packaging checks
  dpkg-dev file desktop-file-utils appstream
  # benchmarks
  time hyperfine xdelta3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
