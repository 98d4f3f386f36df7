#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang); for each, replays its committed seed
# corpus, then fuzzes for a short bounded time. Inputs found on the way and the log go to a
# new directory under build-fuzz/, not into the committed corpus; it is removed when the run
# passes and kept, with the failing input, when it fails. IPS_FUZZ_SECONDS sets each
# target's fuzzing time
# (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== fuzz: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# fuzz TARGET CORPUS [FLAG...]: replays the corpus, then fuzzes, with libFuzzer's FLAGs.
fuzz() {
  local name="$1" fuzzer="build-fuzz/ips/fuzz/$1" corpus="$2"
  shift 2
  local flags=("$@")
  echo "== fuzz $name: replay the seed corpus ($(ls "$corpus" | wc -l) inputs)"
  local replay
  if ! replay="$("$fuzzer" "${flags[@]}" "$corpus"/* 2>&1)"; then
    echo "$replay" | tail -n 40
    echo "== fuzz $name: FAILED on the seed corpus" >&2
    exit 1
  fi
  echo "$replay" | grep -c '^Executed' | sed 's/^/replayed: /'

  local seconds="${IPS_FUZZ_SECONDS:-30}"
  echo "== fuzz $name: ${seconds} s of fuzzing"
  local work
  work="$(mktemp -d build-fuzz/fuzz-run.XXXXXX)"
  mkdir "$work/corpus"
  # Crashes are written into $work and the run fails; print the reproducer's name.
  if ! "$fuzzer" "${flags[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$corpus" >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    echo "== fuzz $name: FAILED; the failing input and the log are kept in $work:" >&2
    ls "$work" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$work/log" || true
  rm -rf "$work"
  echo "== fuzz $name: passed"
}

fuzz ips_fuzz ips/fuzz/corpus
fuzz create_fuzz ips/fuzz/create_corpus
# Whole runs write the patcher's report to standard output and error: closed for the target.
# Its seeds: the stored corpus, and each seed of ips_fuzz under the sets of options it is
# stored without (make_run_corpus.py --variants).
run_seeds="$(mktemp -d build-fuzz/run-seeds.XXXXXX)"
cp ips/fuzz/run_corpus/* "$run_seeds"
python3 ips/fuzz/make_run_corpus.py --variants "$run_seeds"
fuzz run_fuzz "$run_seeds" -close_fd_mask=3
rm -rf "$run_seeds"
# DATs are text: a dictionary of their words gets the fuzzer past the syntax sooner.
fuzz dat_fuzz ips/fuzz/dat_corpus -dict=ips/fuzz/dat.dict
