#!/usr/bin/env bash
# Builds the suite and runs the main job on the demo bench.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
bin=$PWD/build/bin
work=${DEMO_DIR:-$(mktemp -d)}
export MCCOPIER="sim:$work/rig"
[ -d "$work/rig" ] || "$bin/mcrig" demo "$work/rig"
"$bin/mcrig" show "$work/rig"
