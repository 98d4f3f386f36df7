#!/usr/bin/env bash
# Starts the real romwright on the X server in $DISPLAY (Xvfb at 96 DPI, no window
# manager) and checks what X itself sees: the caption, the client area at 3480,1500 twips
# (232,100 px) sized 3780 x 3330 twips (252 x 222 px), a size the window manager may not
# change, and both icon sizes. Usage: romwright_on_x.sh path/to/romwright CAPTION
set -euo pipefail
romwright="$1"
caption="$2"
"$romwright" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# Up to 20 s: on a loaded machine (tests run in parallel) Qt can take seconds to start.
for _ in $(seq 400); do
  xwininfo -name "$caption" >/dev/null 2>&1 && break
  sleep 0.05
done
info="$(xwininfo -name "$caption")"
hints="$(xprop -name "$caption" WM_NORMAL_HINTS _NET_WM_ICON)"

fail() { echo "FAIL: $*"; echo "$info"; exit 1; }
grep -q 'Absolute upper-left X:  232$' <<<"$info" || fail "client left is not 232"
grep -q 'Absolute upper-left Y:  100$' <<<"$info" || fail "client top is not 100"
grep -q 'Width: 252$' <<<"$info" || fail "client width is not 252"
grep -q 'Height: 222$' <<<"$info" || fail "client height is not 222"
grep -q 'program specified minimum size: 252 by 222' <<<"$hints" || fail "no fixed minimum"
grep -q 'program specified maximum size: 252 by 222' <<<"$hints" || fail "no fixed maximum"
grep -q 'Icon (16 x 16)' <<<"$hints" || fail "no 16x16 icon"
grep -q 'Icon (32 x 32)' <<<"$hints" || fail "no 32x32 icon"
kill -0 "$pid" || fail "romwright is not running"
echo "romwright on X: caption, place, fixed size and icons as designed"
