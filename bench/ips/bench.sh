#!/usr/bin/env bash
# Benchmark of Ips (not a test): a 16 MiB ROM and a patch of about 100,000 records, many of
# them runs, spread over the whole ROM. Reports the time of patching (in place with its
# backup, and with -o) beside the time of simply copying the ROM on the same disk, and the
# peak memory of Ips beside the ROM plus the patch.
# Goals: patch time <= 1.5 x copy time; peak memory < ROM + patch + 8 MiB.
#
# Usage: bench/ips/bench.sh [IPS_EXECUTABLE]
#   Without an argument it builds the "default" preset and uses build/Ips.
#   BENCH_DIR sets where the files go (default: a new directory under ${TMPDIR:-/tmp});
#   BENCH_RUNS the number of timed runs of each command (default 30).
set -euo pipefail
cd "$(dirname "$0")/../.."

ips="${1:-}"
if [ -z "$ips" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target Ips >/dev/null
  ips="$PWD/build/Ips"
fi
ips="$(realpath "$ips")"
runs="${BENCH_RUNS:-30}"
for tool in hyperfine perl awk; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh bench)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (scripts/deps.sh bench)" >&2; exit 2; }

if [ -n "${BENCH_DIR:-}" ]; then
  dir="$BENCH_DIR"
  mkdir -p "$dir"
else
  dir="$(mktemp -d "${TMPDIR:-/tmp}/ips-bench.XXXXXX")"
  trap 'rm -rf "$dir"' EXIT  # a directory of our own: gone afterwards, also after a failure
fi
cd "$dir"

# The ROM: 16 MiB of pseudo-random bytes (fixed seed: the same files every time).
perl -e 'srand(1); my $b = ""; $b .= pack("N", int(rand(4294967296))) for 1 .. 4 * 1048576;
         print $b' > rom.orig
# The patch: 100,000 records, one in four a run of 1..256 bytes, the others 1..32 bytes
# of data, at random offsets in the ROM, in random order.
perl -e 'srand(2); print "PATCH";
  for (1 .. 100000) {
    my $off = int(rand(16 * 1048576 - 256));
    if (rand() < 0.25) {
      print pack("CnnnC", $off >> 16, $off & 0xFFFF, 0, 1 + int(rand(256)), int(rand(256)));
    } else {
      my $n = 1 + int(rand(32));
      print pack("Cnn", $off >> 16, $off & 0xFFFF, $n), pack("C*", map { int(rand(256)) } 1 .. $n);
    }
  }
  print "EOF"' > patch.ips
cp rom.orig rom.bin

rom_bytes=$(stat -c %s rom.orig)
patch_bytes=$(stat -c %s patch.ips)
fs_type=$(df -T . | awk 'NR==2 {print $2 " on " $1}')
echo "Ips:     $ips"
echo "Files:   $dir ($fs_type)"
echo "ROM:     $rom_bytes bytes; patch: $patch_bytes bytes, $("$ips" --check rom.orig patch.ips | sed -n 's/.*: \([0-9]* records\).*/\1/p')"
echo

hyperfine -N --warmup 3 --runs "$runs" --export-csv times.csv \
  --prepare 'rm -f copy.bin' -n 'cp (copy the ROM)' 'cp rom.orig copy.bin' \
  --prepare 'rm -f copy.bin' -n 'dd conv=fsync (copy flushed to disk)' \
    'dd if=rom.orig of=copy.bin bs=1M conv=fsync status=none' \
  --prepare "sh -c 'cp rom.orig rom.bin && rm -f rom.bin.bak'" -n 'Ips in place (backup; flushed)' \
    "$ips rom.bin patch.ips" \
  --prepare 'rm -f out.bin' -n 'Ips -o (flushed)' "$ips -o out.bin rom.orig patch.ips" \
  >hyperfine.txt 2>&1 || { cat hyperfine.txt; exit 1; }

# Peak memory (maximum resident set size) of one run of each.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
cp rom.orig rom.bin
rm -f rom.bin.bak
rm -f copy.bin
cp_kib=$(peak cp rom.orig copy.bin)
ips_kib=$(peak "$ips" rom.bin patch.ips)
cmp -s rom.bin rom.orig && { echo "bench: Ips changed nothing" >&2; exit 1; }
cmp -s rom.bin.bak rom.orig || { echo "bench: the backup is not the original" >&2; exit 1; }
"$ips" -o check.bin rom.orig patch.ips >/dev/null
cmp -s check.bin rom.bin || { echo "bench: -o and in-place results differ" >&2; exit 1; }

# times.csv: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, -v rom="$rom_bytes" -v patch="$patch_bytes" -v cp_kib="$cp_kib" -v ips_kib="$ips_kib" '
  NR == 1 { next }
  { name[NR] = $1; mean[NR] = $2; sd[NR] = $3; by[$1] = $2 }
  END {
    cp = by["cp (copy the ROM)"]; dd = by["dd conv=fsync (copy flushed to disk)"]
    ips = by["Ips in place (backup; flushed)"]
    printf "%-40s %9s %9s   %s\n", "command", "mean ms", "sd ms", "vs cp"
    for (i = 2; i <= NR; i++)
      printf "%-40s %9.1f %9.1f   %.2fx\n", name[i], 1000 * mean[i], 1000 * sd[i], mean[i] / cp
    printf "\nGoal 1: Ips in place / cp = %.2f (goal <= 1.5): %s", ips / cp, ips / cp <= 1.5 ? "met" : "NOT met"
    printf "; against a copy flushed to disk (dd conv=fsync): %.2f\n", ips / dd
    limit = (rom + patch) / 1024 + 8192
    printf "Goal 2: peak memory of Ips %d KiB; ROM + patch + 8 MiB = %d KiB: %s (cp: %d KiB)\n",
      ips_kib, limit, ips_kib < limit ? "met" : "NOT met", cp_kib
  }' times.csv

