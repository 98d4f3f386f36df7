#!/usr/bin/env bash
# Runs a command on a private Xvfb display (the Qt tests on X, the Windows tests, the
# package test): Xvfb picks a free display itself (-displayfd) and writes its number, so
# parallel runs never fight over a fixed one. 24-bit depth (Qt cannot paint at 8) and
# 96 DPI give known colours and 15 twips a pixel. Usage: on_xvfb.sh COMMAND [ARGUMENT...];
# exits with the command's status.
set -euo pipefail

display_file="$(mktemp)"
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$display_file"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

"$@"
