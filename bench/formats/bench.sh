#!/usr/bin/env bash
# Benchmark of the patch formats Ips reads beside BPS (not a test): whole processes, start
# to exit, on one 16 MiB pair (pseudo-random bytes, 20,000 changed stretches of 1 to 40
# bytes, the first bytes an N64 header so that the N64 APS patch checks it):
#   each format against BPS: the patch made by Ips --create (PMSR written here, applied
#     with --force since the file is not the one ROM it is for: the same work), applied
#     with -o to a new file; goal: no slower than BPS
#   BDF against Debian's bspatch: the patch made by Debian's bsdiff; goal: at most 1.1x
#   GBA APS once more on a second pair, the same number of changes inside 8 of the 64 KiB
#     blocks: a GBA APS patch holds every block a change touches whole, so the first pair's
#     is as large as the ROM, this one's is of the size of the BPS patch of its pair
# beside a plain copy of the file.
# Usage: bench/formats/bench.sh [IPS_EXECUTABLE]
#   Without an argument it builds the "default" preset and uses build/Ips. BENCH_DIR sets
#   where the files go (default: a new directory under /dev/shm, or ${TMPDIR:-/tmp});
#   BENCH_RUNS the number of timed runs (default 20). Medians are compared.
set -euo pipefail
cd "$(dirname "$0")/../.."

. bench/common.sh
bench_ips "${1:-}"
runs="${BENCH_RUNS:-20}"
bench_require hyperfine python3 awk bsdiff bspatch
bench_tmpfs formats-bench
cd "$dir"

python3 - <<'PY'
import random, struct
random.seed(1)
n = 16 << 20
a = bytearray(random.randbytes(n))
a[0:4] = b"\x80\x37\x12\x40"  # a big-endian N64 image's first bytes
b = bytearray(a)
changes = []
for _ in range(20000):
    at = random.randrange(64, n - 64)
    length = random.randint(1, 40)
    for i in range(at, at + length):
        b[i] ^= random.randint(1, 255)
    changes.append((at, length))
open("orig.bin", "wb").write(a)
open("mod.bin", "wb").write(b)
# PMSR: one chunk a changed stretch.
pmsr = b"PMSR" + struct.pack(">I", len(changes))
for at, length in changes:
    pmsr += struct.pack(">II", at, length) + bytes(b[at:at + length])
open("p.pmsr", "wb").write(pmsr)
# The second pair: the changes in 8 blocks.
c = bytearray(a)
blocks = random.sample(range(n >> 16), 8)
for _ in range(20000):
    at = (random.choice(blocks) << 16) + random.randrange(65536 - 64)
    for i in range(at, at + random.randint(1, 40)):
        c[i] ^= random.randint(1, 255)
open("mod8.bin", "wb").write(c)
PY
echo '{"title": "bench", "author": "bench"}' >meta.json
"$ips" --create orig.bin mod.bin p.bps >/dev/null
"$ips" --create orig.bin mod.bin p.ups >/dev/null
"$ips" --create --metadata meta.json orig.bin mod.bin p.ebp >/dev/null
"$ips" --create --aps-gba orig.bin mod.bin gba.aps >/dev/null
"$ips" --create --aps-n64 orig.bin mod.bin n64.aps >/dev/null
"$ips" --create orig.bin mod.bin p.rup >/dev/null
"$ips" --create --ppf-validate --ppf-undo orig.bin mod.bin p.ppf >/dev/null
bsdiff orig.bin mod.bin p.bdf
"$ips" --create orig.bin mod8.bin few.bps >/dev/null
"$ips" --create --aps-gba orig.bin mod8.bin few.aps >/dev/null

bench_about
patches=(p.bps p.ups p.ebp gba.aps n64.aps p.rup p.ppf p.pmsr p.bdf)
for patch in "${patches[@]}"; do
  force=()
  [ "$patch" = p.pmsr ] && force=(--force)
  rm -f out.bin
  "$ips" "${force[@]}" -o out.bin orig.bin "$patch" >/dev/null 2>&1
  cmp -s out.bin mod.bin || { echo "bench: $patch does not give the modified file" >&2; exit 1; }
  echo "  $patch: $(stat -c %s "$patch") bytes"
done
for patch in few.bps few.aps; do
  rm -f out.bin
  "$ips" -o out.bin orig.bin "$patch" >/dev/null 2>&1
  cmp -s out.bin mod8.bin || { echo "bench: $patch does not give the modified file" >&2; exit 1; }
  echo "  $patch (changes in 8 blocks): $(stat -c %s "$patch") bytes"
done

args=(-N --warmup 3 --runs "$runs" --export-csv times.csv --prepare 'rm -f out.bin'
  -n cp "cp orig.bin out.bin")
for patch in "${patches[@]}"; do
  force=""
  [ "$patch" = p.pmsr ] && force="--force "
  args+=(-n "$patch" "$ips $force-o out.bin orig.bin $patch")
done
args+=(-n bspatch "bspatch orig.bin out.bin p.bdf")
args+=(-n few.bps "$ips -o out.bin orig.bin few.bps" -n few.aps "$ips -o out.bin orig.bin few.aps")
hyperfine "${args[@]}" >hyperfine.txt 2>&1 || { cat hyperfine.txt; exit 1; }
awk -F, 'NR > 1 { m[$1] = $4 * 1000; order[++k] = $1 }
  END {
    printf "16 MiB, medians: cp %.1f ms, BPS %.1f ms, bspatch %.1f ms\n", m["cp"], m["p.bps"],
           m["bspatch"]
    for (i = 1; i <= k; i++) {
      name = order[i]
      if (name == "cp" || name == "bspatch" || name == "p.bps" || name == "few.bps") continue
      if (name == "few.aps") {
        printf "  %-8s %7.1f ms  %.2fx BPS of its pair, %.1f ms (goal <= 1.00)\n", name, m[name],
               m[name] / m["few.bps"], m["few.bps"]
      } else if (name == "p.bdf") {
        printf "  %-8s %7.1f ms  %.2fx bspatch (goal <= 1.10)\n", name, m[name], m[name] / m["bspatch"]
      } else {
        printf "  %-8s %7.1f ms  %.2fx BPS (goal <= 1.00)\n", name, m[name], m[name] / m["p.bps"]
      }
    }
  }' times.csv
