#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the installed examples with the built programs:
#   examples.sh BIN_DIR OUT_DIR
# OUT_DIR/rig          the demo bench, after one mcdump of its master pack
# OUT_DIR/MASTER.MCI   the image mcdump saved
# OUT_DIR/MASTER.vcd   the port trace of that run
set -euo pipefail
bin=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
"$bin/mcrig" demo "$out/rig" >/dev/null
cd "$out"
MCCOPIER="sim:$out/rig" MCTRACE="$out/MASTER.vcd" "$bin/mcdump" MASTER -s </dev/null
rm -f "$out/rig/bench.lock"  # the lock belongs to a running program, not to the example
