#!/usr/bin/env bash
# Time from process start to the first painted window: romwright's window against a bare
# Qt window of the same size that draws one label, on the offscreen platform and on Xvfb.
# Goal: romwright takes at most 1.2 times as long as that window. Medians, since other work
# on the machine shows up as a few slow runs.
# Usage: bench/startup/run.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
# The benchmark's programs are built only when asked for: turn the option on in this build.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DROMWRIGHT_BENCH=ON >/dev/null
else
  cmake --preset default -B "$build" -DROMWRIGHT_BENCH=ON >/dev/null
fi
cmake --build "$build" --target bare_window_first_paint romwright_first_paint >/dev/null
bare="$build/bench/startup/bare_window_first_paint"
ours="$build/bench/startup/romwright_first_paint"
# Results, and a runtime directory when there is none, of our own: gone afterwards.
results="$(mktemp -d)"
made_runtime=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  made_runtime="$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
trap 'rm -rf "$results" $made_runtime' EXIT
chmod 700 "$XDG_RUNTIME_DIR"

measure() {  # platform, then the command prefix that provides it
  local platform="$1"
  shift
  QT_QPA_PLATFORM="$platform" "$@" hyperfine -N --warmup 5 --runs 60 \
    --export-csv "$results/$platform.csv" \
    -n bare "$bare" -n "bare with one label" "$bare --label" -n romwright "$ours"
  # CSV columns: command, mean, stddev, median, ... in seconds.
  awk -F, -v platform="$platform" '
    NR > 1 { median[$1] = $4 * 1000 }
    END {
      ratio = median["romwright"] / median["bare with one label"]
      printf "%s medians: bare %.1f ms, bare with one label %.1f ms, romwright %.1f ms; ", platform, median["bare"], median["bare with one label"], median["romwright"]
      printf "romwright / bare with one label = %.2f (goal <= 1.20: %s), romwright / bare = %.2f\n", ratio, ratio <= 1.2 ? "met" : "NOT met", median["romwright"] / median["bare"]
    }' "$results/$platform.csv"
}

measure offscreen
measure xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96"
