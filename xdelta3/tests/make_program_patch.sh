#!/usr/bin/env bash
# Makes an original, a modified copy and, with Debian's xdelta3 program and its default
# settings (LZMA secondary compression, checksums, file names in the header), the patch
# between them, for xdelta3_library_test to decode.
# Usage: make_program_patch.sh DIR
set -euo pipefail
dir="${1:?usage: make_program_patch.sh DIR}"
mkdir -p "$dir"
seq 1 20000 | sed 's/.*/record &: an unchanged line of the original/' >"$dir/original"
# Lines changed, some removed, some added at the end: copies, adds and runs in the patch.
sed -e '/3$/s/unchanged/CHANGED/' -e '5000,5400d' "$dir/original" >"$dir/modified"
seq 1 300 | sed 's/.*/new line &/' >>"$dir/modified"
head -c 4000 /dev/zero >>"$dir/modified"
xdelta3 -e -f -s "$dir/original" "$dir/modified" "$dir/patch.xdelta"
