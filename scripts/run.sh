#!/usr/bin/env bash
# Installs what is missing, builds Romwright and Ips (not the tests: scripts/test.sh builds
# and runs those), and starts the window.
# Without a display, start it under Xvfb: xvfb-run -a ./scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh run
cmake --preset default -DROMWRIGHT_TESTS=OFF >/dev/null
cmake --build --preset default --target romwright Ips
exec ./build/romwright "$@"
