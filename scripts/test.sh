#!/usr/bin/env bash
# Sets everything up, builds the suite and runs all tests.
#   scripts/test.sh            build in build/ and test
#   scripts/test.sh --sanitize build in build-asan/ with AddressSanitizer
#                              and UndefinedBehaviorSanitizer, and test
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DMC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build" --output-on-failure -j "$jobs"
