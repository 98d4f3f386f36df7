#!/usr/bin/env bash
set -euo pipefail
echo "== fuzz: not yet"
