#!/usr/bin/env bash
# Installs what is missing, builds Romwright and Ips, and starts the window.
# Without a display, start it under Xvfb: xvfb-run -a ./scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec ./build/romwright "$@"
