#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Sets everything up, builds the suite and runs all tests. A compiler
# warning fails the build here (a plain CMake build only reports it).
#   scripts/test.sh            build in build/ and test
#   scripts/test.sh --sanitize build in build-asan/ with AddressSanitizer
#                              and UndefinedBehaviorSanitizer, and test
#   scripts/test.sh --release  build in build-release/ with GCC, optimised
#                              (Release), and test
#   scripts/test.sh --clang    build in build-clang/ with Clang, optimised
#                              (Release), and test
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=build
flags=(-DMC_WERROR=ON)
case "${1:-}" in
  --sanitize)
    build=build-asan
    flags+=(-DMC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    ;;
  --release)
    build=build-release
    flags+=(-DCMAKE_BUILD_TYPE=Release)
    ;;
  --clang)
    build=build-clang
    flags+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release)
    ;;
  "") ;;
  *)
    echo "usage: scripts/test.sh [--sanitize | --release | --clang]" >&2
    exit 2
    ;;
esac
cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build" --output-on-failure -j "$jobs"
