#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs each of them.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#     runs each TARGET (default: all) for SECONDS (default 60) on its seed
#     corpus; new inputs that reach further go to build-fuzz/corpus/TARGET,
#     findings to build-fuzz/findings/TARGET/ (crash-*, timeout-*, ...).
#   scripts/fuzz.sh --ci
#     what CI runs: every target for 10 seconds.
# The targets work in a scratch directory of their own, so every path
# handed to them is absolute.
# JOBS: parallel jobs of the build (default: every processor).
# Exits non-zero when a target finds an input that breaks a property; the
# input's file name is in the target's output.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
if [ "${1:-}" = "--ci" ]; then
  seconds=10
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
scripts/setup.sh
build=build-fuzz
CXX=clang++ cmake -S . -B "$build" -G Ninja -DMC_FUZZ=ON -DMC_SANITIZE=ON -DMC_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzzers -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  seeds=$PWD/fuzz/corpus/$t
  [ -d "$seeds" ] || { echo "no fuzz target $t (no $seeds)"; exit 2; }
  grown=$PWD/$build/corpus/$t
  findings=$PWD/$build/findings/$t
  mkdir -p "$grown" "$findings"
  echo "== $t: ${seconds}s"
  # The first corpus directory takes the new inputs; the seeds stay as
  # they are in the repository.
  if ! "$build/fuzz/fuzz_$t" "$grown" "$seeds" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" 2>"$build/fuzz-$t.log"; then
    tail -n 40 "$build/fuzz-$t.log"
    failed+=("$t")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz-$t.log" | tr '\n' ' '
    echo
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran ${seconds}s each, nothing found"
