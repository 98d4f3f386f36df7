#!/usr/bin/env bash
# Makes docs/screenshot.png from the real program: Romwright on a headless X server with
# a window manager, so the caption and frame show as on a desktop. Run it again whenever
# the window changes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
need=()
for p in openbox imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
mkdir -p docs
export XDG_RUNTIME_DIR=$(mktemp -d) XDG_CONFIG_HOME=$(mktemp -d)
xvfb-run -a -s "-screen 0 640x480x24 -dpi 96" sh -c '
  openbox & sleep 1
  QT_QPA_PLATFORM=xcb ./build/romwright & pid=$!
  for i in $(seq 100); do
    id=$(xwininfo -root -tree | awk "/\"Romwright v3.9\"/ {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.1
  done
  sleep 1
  # The frame belongs to the window manager: grab the frame window around the client.
  frame=$(xwininfo -id "$id" -tree | awk "/Parent window id/ {print \$4}")
  import -window "$frame" docs/screenshot.png
  kill $pid'
echo "wrote docs/screenshot.png"
