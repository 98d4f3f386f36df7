#!/usr/bin/env bash
# Benchmark of Ips --create (not a test): realistic pairs of 256 KiB, 4 MiB and 16 MiB made by
# make_pair.py (an original of 7/8 the size, grown by the hack), and two periodic ones
# (zeros-4k: 16 MiB of zeros with a byte set every 4 KiB; blocks-4k: 4 MiB of one repeated
# 4 KiB block with the same byte changed in each; see make_pair.py). For each pair: the sizes of
# our IPS and BPS patches beside xdelta3 -9 -S none (a general-purpose delta, for reference);
# the time of making each (median of BENCH_RUNS runs, whole process) beside a plain copy of
# the modified file on the same file system; and the peak memory of making the BPS patch
# beside 6 x (original + modified). Every patch is applied again and compared.
# Goals: BPS creation of the 16 MiB pair at most 2 s on 2 cores; peak memory at most
# 6 x (original + modified); the BPS patch of each periodic pair at most 100 bytes.
#
# Usage: bench/create/bench.sh [IPS_EXECUTABLE]
#   Without an argument it builds the "default" preset and uses build/Ips.
#   BENCH_DIR sets where the files go (default: a new directory under ${TMPDIR:-/tmp});
#   BENCH_RUNS the number of timed runs of each command (default 10);
#   BENCH_PAIRS the pairs: sizes in bytes of realistic ones, names of periodic ones
#   (default "262144 4194304 16777216 zeros-4k blocks-4k").
set -euo pipefail
cd "$(dirname "$0")/../.."
here="$PWD/bench/create"

. bench/common.sh
bench_ips "${1:-}"
runs="${BENCH_RUNS:-10}"
pairs="${BENCH_PAIRS:-262144 4194304 16777216 zeros-4k blocks-4k}"
bench_require hyperfine xdelta3 python3
bench_dir "${TMPDIR:-/tmp}" ips-create-bench
cd "$dir"

median() {  # median() JSON NAME: the median time in seconds of the named command
  python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["results"]:
    if r["command"] == sys.argv[2]: print("%.3f" % r["median"])' "$1" "$2"
}
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1; }
same() { cmp -s "$1" "$2" || { echo "bench: $3 does not give the modified file" >&2; exit 1; }; }

echo "Ips:    $ips"
echo "Files:  $dir ($(df -T . | awk 'NR==2 {print $2}')); $(nproc) cores"
echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Ips --version alone peaks at $(($(peak_kib "$ips" --version) / 1024)) MiB (the process itself)"
echo
printf '%-9s %10s %10s %10s | %8s %8s %8s %8s | %9s %9s\n' pair IPS BPS xdelta3 \
  'BPS s' 'IPS s' 'xdelta s' 'cp s' 'BPS peak' '6x limit'

over=""
for pair in $pairs; do
  python3 "$here/make_pair.py" "$pair" original.bin modified.bin
  o=$(stat -c %s original.bin)
  m=$(stat -c %s modified.bin)

  ips_bytes=n/a
  if "$ips" --create --force original.bin modified.bin made.ips >/dev/null 2>ips.err; then
    "$ips" -o out.bin original.bin made.ips >/dev/null
    same out.bin modified.bin "the IPS patch"
    ips_bytes=$(stat -c %s made.ips)
  fi
  "$ips" --create --force original.bin modified.bin made.bps >/dev/null
  "$ips" -o out.bin original.bin made.bps >/dev/null
  same out.bin modified.bin "the BPS patch"
  xdelta3 -9 -S none -e -f -s original.bin modified.bin made.xd3
  xdelta3 -d -f -s original.bin made.xd3 out.bin
  same out.bin modified.bin "the xdelta3 patch"

  hyperfine -N --warmup 1 --runs "$runs" --export-json times.json \
    -n bps "$ips --create --force original.bin modified.bin made.bps" \
    -n ips "$ips --create --force --ips original.bin modified.bin made-ips.bin" \
    -n xdelta3 "xdelta3 -9 -S none -e -f -s original.bin modified.bin made.xd3" \
    -n cp "cp modified.bin copy.bin" >hyperfine.txt 2>&1 || true
  ips_s=$(median times.json ips)
  [ "$ips_bytes" = n/a ] && ips_s=n/a
  peak=$(peak_kib "$ips" --create --force original.bin modified.bin made.bps)

  label="$pair"
  case "$pair" in
    *[!0-9]*) [ "$(stat -c %s made.bps)" -le 100 ] || over="$over $pair" ;;
    *) label="$((pair / 1024)) KiB" ;;
  esac
  printf '%-9s %10s %10s %10s | %8s %8s %8s %8s | %6s MiB %6s MiB\n' \
    "$label" "$ips_bytes" "$(stat -c %s made.bps)" "$(stat -c %s made.xd3)" \
    "$(median times.json bps)" "$ips_s" "$(median times.json xdelta3)" "$(median times.json cp)" \
    "$((peak / 1024))" "$((6 * (o + m) / 1048576))"
done
echo
[ -z "$over" ] || echo "Over 100 bytes, the goal for periodic pairs:$over"
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
