#!/usr/bin/env bash
# Builds the suite and runs the main job on the demo bench: mcdump saves the
# demo bench's master pack as MASTER.MCI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
bin=$PWD/build/bin
work=${DEMO_DIR:-$(mktemp -d)}
mkdir -p "$work"
export MCCOPIER="sim:$work/rig"
[ -d "$work/rig" ] || "$bin/mcrig" demo "$work/rig"
"$bin/mcrig" show "$work/rig"
cd "$work"
status=0
"$bin/mcdump" MASTER -s -lDUMP </dev/null || status=$?
echo
echo "mcdump exit status: $status"
echo "image:  $work/MASTER.MCI ($(stat -c %s MASTER.MCI 2>/dev/null || echo 0) bytes)"
echo "log:    $work/DUMP.MDL"
echo "look at it with:  xxd $work/MASTER.MCI | head"
exit "$status"
