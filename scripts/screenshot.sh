#!/usr/bin/env bash
# Makes docs/screenshot.png from the real program: Romwright on a headless X server with
# a window manager, so the caption and frame show as on a desktop. Run it again whenever
# the window changes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh screenshot
cmake --preset default -DROMWRIGHT_TESTS=OFF >/dev/null
cmake --build --preset default --target romwright Ips >/dev/null
. build/version.sh
mkdir -p docs
# Private runtime and configuration directories, removed again at the end.
XDG_RUNTIME_DIR=$(mktemp -d)
XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"' EXIT
export XDG_RUNTIME_DIR XDG_CONFIG_HOME ROMWRIGHT_CAPTION
xvfb-run -a -s "-screen 0 640x480x24 -dpi 96" sh -c '
  openbox & sleep 1
  QT_QPA_PLATFORM=xcb ./build/romwright & pid=$!
  for i in $(seq 100); do
    id=$(xwininfo -root -tree | awk -v caption="\"$ROMWRIGHT_CAPTION\"" "index(\$0, caption) {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.1
  done
  sleep 1
  # The frame belongs to the window manager: grab the frame window around the client.
  frame=$(xwininfo -id "$id" -tree | awk "/Parent window id/ {print \$4}")
  import -window "$frame" docs/screenshot.png
  kill $pid'
echo "wrote docs/screenshot.png"
