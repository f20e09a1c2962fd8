#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the programs it runs (mcrig, mcdump, mcget; not the tests) and
# runs them on the demo bench: mcdump saves the master pack as MASTER.MCI,
# then mcget extracts the sample database file PHONES from every pack into
# PHONES.MCT, PHONES1.MCT, ... (one line per record).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DMC_WERROR=ON >/dev/null
cmake --build build --target mcrig mcdump mcget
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
[ "$status" -eq 0 ] || exit "$status"
echo "its first bytes: the lead MCI, the 24-bit length, the pack's 10-byte header:"
od -A x -t x1z -N 48 MASTER.MCI

# Slot 4 holds a blank pack: -e goes on with the others, and the run ends
# with status 1, standard error naming the pack that failed.
"$bin/mcget" PHONES -e -s -lGET </dev/null || status=$?
echo
echo "mcget exit status: $status (1: slot 4's blank pack failed; the others were read)"
echo "log:    $work/GET.MGL (start time, then per slot: result, TAB, records read; end time):"
tr -d '\r' <GET.MGL | sed 's/^/    /'
for f in PHONES*.MCT; do
  [ -e "$f" ] || continue
  n=$(wc -l <"$f")
  if [ "$n" -eq 0 ]; then
    echo "$work/$f: no records (the pack holds no file PHONES)"
    continue
  fi
  echo "$work/$f ($n records), first lines:"
  head -n 3 "$f" | tr -d '\r' | sed 's/^/    /'
done
# The blank pack's failure is what the demo bench shows; anything else is
# the demo's failure.
[ "$status" -le 1 ] || exit "$status"
