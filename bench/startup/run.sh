#!/usr/bin/env bash
# Time from process start to the first painted window: romwright's window against a bare
# Qt window of the same size, on the offscreen platform and on Xvfb. Goal: romwright takes
# at most 1.2 times as long as the bare window.
# Usage: bench/startup/run.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target bare_window_first_paint romwright_first_paint >/dev/null
bare="$build/bench/startup/bare_window_first_paint"
ours="$build/bench/startup/romwright_first_paint"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/romwright-runtime.XXXXXX)}"
chmod 700 "$XDG_RUNTIME_DIR"
results="$(mktemp -d /tmp/romwright-bench.XXXXXX)"

measure() {  # platform, then the command prefix that provides it
  local platform="$1"
  shift
  QT_QPA_PLATFORM="$platform" "$@" hyperfine -N --warmup 5 --runs 60 \
    --export-json "$results/$platform.json" \
    -n bare "$bare" -n "bare with one label" "$bare --label" -n romwright "$ours"
  python3 - "$results/$platform.json" "$platform" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ms = lambda name: f"{r[name]['mean'] * 1000:.1f} ± {r[name]['stddev'] * 1000:.1f} ms"
ratio = r["romwright"]["mean"] / r["bare"]["mean"]
label_ratio = r["romwright"]["mean"] / r["bare with one label"]["mean"]
print(f"{sys.argv[2]}: bare {ms('bare')}, bare with one label {ms('bare with one label')}, "
      f"romwright {ms('romwright')}; romwright / bare = {ratio:.2f} "
      f"(goal <= 1.20: {'met' if ratio <= 1.2 else 'NOT met'}), "
      f"romwright / bare with one label = {label_ratio:.2f}")
PY
}

measure offscreen
measure xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96"
