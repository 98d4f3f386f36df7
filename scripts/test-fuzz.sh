#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang), replays the committed seed corpus, then
# fuzzes for a short bounded time. Inputs found on the way and the log go to a new directory
# under build-fuzz/, not into the committed corpus; it is removed when the run passes and
# kept, with the failing input, when it fails. IPS_FUZZ_SECONDS sets the fuzzing time
# (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

fuzzer=build-fuzz/ips/fuzz/ips_fuzz
corpus=ips/fuzz/corpus

echo "== fuzz: replay the seed corpus ($(ls "$corpus" | wc -l) inputs)"
if ! replay="$("$fuzzer" "$corpus"/* 2>&1)"; then
  echo "$replay" | tail -n 40
  echo "== fuzz: FAILED on the seed corpus" >&2
  exit 1
fi
echo "$replay" | grep -c '^Executed' | sed 's/^/replayed: /'

seconds="${IPS_FUZZ_SECONDS:-30}"
echo "== fuzz: ${seconds} s of fuzzing"
work="$(mktemp -d build-fuzz/fuzz-run.XXXXXX)"
mkdir "$work/corpus"
# Crashes are written into $work and the run fails; print the reproducer's name.
if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$corpus" >"$work/log" 2>&1; then
  tail -n 40 "$work/log"
  echo "== fuzz: FAILED; the failing input and the log are kept in $work:" >&2
  ls "$work" >&2
  exit 1
fi
grep -E "^stat::number_of_executed_units|^Done" "$work/log" || true
rm -rf "$work"
echo "== fuzz: passed"
