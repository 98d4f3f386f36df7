#!/usr/bin/env bash
# Benchmark of Ips on xdelta patches (not a test), whole processes side by side with Debian's
# xdelta3 and a plain copy of the result on the same file system:
#  - apply: a realistic 16 MiB pair (bench/create/make_pair.py) and a 512 MiB one (32 copies
#    of it, told apart), patches made by xdelta3 with its defaults (LZMA); Ips -o against
#    xdelta3 -d, and cp of the modified file;
#  - peak memory applying a small patch to a sparse 4 GiB ROM (make_files.py sparse);
#  - make: Ips --create against xdelta3 -e -9 on the 16 MiB pair, time and patch size.
# Goals: apply at most 1.0x xdelta3 -d at 16 and 512 MiB; peak memory at most 256 MiB on the
# 4 GiB ROM; making no larger and no slower than xdelta3 -e -9 at 16 MiB.
#
# Usage: bench/xdelta/bench.sh [IPS_EXECUTABLE]
#   Without an argument it builds the "default" preset and uses build/Ips.
#   BENCH_DIR sets where the files go (default: a new directory under /dev/shm, tmpfs, so
#   that the figures show the programs' own cost; about 3 GiB of it, and 4 GiB more of disk
#   under ${TMPDIR:-/tmp} for the sparse ROM's result); BENCH_RUNS the timed runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

. bench/common.sh
bench_ips "${1:-}"
runs="${BENCH_RUNS:-5}"
bench_require hyperfine xdelta3 python3
bench_dir /dev/shm ips-xdelta-bench
cd "$dir"

median() {  # median JSON INDEX: the median time in seconds of the INDEXth command
  python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}
peak_mib() { echo $(($(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1) / 1024)); }
same() { cmp -s "$1" "$2" || { echo "bench: $3 does not give the modified file" >&2; exit 1; }; }

echo "Ips:    $ips"
echo "Files:  $dir ($(df -T . | awk 'NR==2 {print $2}')); $(nproc) cores"
echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

python3 "$root/bench/create/make_pair.py" 16777216 o16.bin m16.bin
python3 "$root/bench/xdelta/make_files.py" big o16.bin m16.bin o512.bin m512.bin 32

printf '%-6s %10s | %8s %8s %8s %7s | %9s %9s\n' pair patch 'Ips s' 'xdelta s' 'cp s' ratio \
  'Ips MiB' 'xd3 MiB'
for size in 16 512; do
  xdelta3 -e -f -s "o$size.bin" "m$size.bin" "p$size.xdelta"
  "$ips" -o out.bin "o$size.bin" "p$size.xdelta" >/dev/null
  same out.bin "m$size.bin" "Ips"
  hyperfine -N -r "$runs" -w 1 --export-json t.json \
    "$ips -o out.bin o$size.bin p$size.xdelta" \
    "xdelta3 -d -f -s o$size.bin p$size.xdelta out.bin" \
    "cp m$size.bin out.bin" >/dev/null
  ours=$(median t.json 0)
  theirs=$(median t.json 1)
  printf '%-6s %10s | %8s %8s %8s %7s | %9s %9s\n' "${size}M" "$(stat -c %s "p$size.xdelta")" \
    "$ours" "$theirs" "$(median t.json 2)" \
    "$(python3 -c "print('%.2f' % ($ours / $theirs))")" \
    "$(peak_mib "$ips" -o out.bin "o$size.bin" "p$size.xdelta")" \
    "$(peak_mib xdelta3 -d -f -s "o$size.bin" "p$size.xdelta" out.bin)"
  rm -f out.bin
done
rm -f o512.bin m512.bin p512.xdelta

echo
big="$(mktemp -d "${TMPDIR:-/tmp}/ips-xdelta-4g.XXXXXX")"
python3 "$root/bench/xdelta/make_files.py" sparse "$big/rom.iso" "$big/fix.xdelta" $((4 << 30))
echo "Sparse 4 GiB ROM, small patch: Ips peaks at $(peak_mib "$ips" -o "$big/out.iso" "$big/rom.iso" "$big/fix.xdelta") MiB (goal: at most 256)"
rm -rf "$big"

echo
hyperfine -N -r "$runs" -w 1 --export-json t.json \
  "$ips --create --force o16.bin m16.bin made.xdelta" \
  "xdelta3 -e -9 -f -s o16.bin m16.bin nine.xdelta" >/dev/null
"$ips" -o out.bin o16.bin made.xdelta >/dev/null
same out.bin m16.bin "Ips's own patch"
xdelta3 -d -f -s o16.bin made.xdelta out.bin
same out.bin m16.bin "xdelta3 -d on Ips's patch"
echo "Make, 16 MiB: Ips $(stat -c %s made.xdelta) bytes in $(median t.json 0) s;" \
  "xdelta3 -e -9 $(stat -c %s nine.xdelta) bytes in $(median t.json 1) s"
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
