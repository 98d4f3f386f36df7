#!/usr/bin/env bash
set -euo pipefail
echo "== windows: not yet"
