#!/usr/bin/env bash
# Builds Romwright for Windows with mingw-w64: the 64-bit build is tested under wine64 on a
# private Xvfb display, the 32-bit build (which this kernel cannot run) is built and
# checked to be 32-bit programs carrying the version resource.
# Run from scripts/test.sh after ./scripts/deps.sh has installed the packages. Arguments go
# to ctest: scripts/test-windows.sh -R Window runs only the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The whole run on a private Xvfb display of its own (24-bit, 96 DPI: known colours and
# 15 twips a pixel), which on_xvfb.sh starts and stops.
if [ -z "${ROMWRIGHT_ON_XVFB:-}" ]; then
  exec env ROMWRIGHT_ON_XVFB=1 "$root/scripts/on_xvfb.sh" "$root/scripts/test-windows.sh" "$@"
fi
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# A fresh Wine prefix of our own, never the user's ~/.wine. No Mono or Gecko: their
# install prompts would wait for a click that never comes.
export WINEDEBUG=-all
export WINEPREFIX="$root/build-win64/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$root/build-win64"

cleanup() { "$wineserver" -k 2>/dev/null || true; }
trap cleanup EXIT

echo "== Windows: fresh Wine prefix"
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
# One wine server for the whole run rather than one per test program: replace the one
# wineboot left behind by a persistent one, and start Wine's background services (devices)
# now, detached from every pipe. Started later by a test program they would inherit its
# output pipe and outlive it, and whoever reads that pipe (ctest, test discovery) would
# wait for them until its timeout.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -p
"$wine" wineboot </dev/null >/dev/null 2>&1

echo "== Windows x86_64: build"
cmake --preset win64 -DROMWRIGHT_TESTS=ON >/dev/null
cmake --build --preset win64

# The desktop process (explorer.exe) likewise, but Wine closes a desktop a second after
# the last program on it has gone: the one wineboot started is gone long before the tests,
# and each window test would start its own and hand it ctest's pipe, so that ctest waits
# for explorer as well, until the test's timeout when explorer stays. HoldDesktop starts
# the desktop here and stays on it, which keeps it open until the cleanup ends the server.
held="$WINEPREFIX/desktop-held"
"$wine" build-win64/win32-tests/HoldDesktop.exe "Z:${held//\//\\}" \
  </dev/null >/dev/null 2>"$WINEPREFIX/hold-desktop.log" &
holder=$!
for _ in $(seq 600); do [ -e "$held" ] || ! kill -0 "$holder" 2>/dev/null && break; sleep 0.1; done
if [ ! -e "$held" ]; then
  cat "$WINEPREFIX/hold-desktop.log" >&2
  echo "Wine's desktop did not start" >&2
  exit 1
fi

echo "== Windows i686: build and check"
cmake --preset win32 >/dev/null
cmake --build --preset win32
for program in Romwright.exe Ips.exe; do
  format=$(x86_64-w64-mingw32-objdump -f "build-win32/$program" | sed -n 's/.*file format //p')
  [ "$format" = pei-i386 ] || { echo "build-win32/$program: $format, not pei-i386" >&2; exit 1; }
  format=$(x86_64-w64-mingw32-objdump -f "build-win64/$program" | sed -n 's/.*file format //p')
  [ "$format" = pei-x86-64 ] || { echo "build-win64/$program: $format, not pei-x86-64" >&2; exit 1; }
done
# Windows itself reads the 32-bit programs' version, manifest and icon resources.
ROMWRIGHT_CHECK_DIR="Z:${root//\//\\}\\build-win32" \
  "$wine" build-win64/win32-tests/win32_version_test.exe --gtest_brief=1

echo "== Windows x86_64: tests under wine64 (display $DISPLAY)"
ctest --preset win64 "$@"
