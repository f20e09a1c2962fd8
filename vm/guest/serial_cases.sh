# SPDX-License-Identifier: GPL-2.0-or-later
# The serial copier through the kernel's 8250 driver: mcrig serve runs on
# the host behind the guest's COM2 (/dev/ttyS1) and a second bench behind
# COM3 (/dev/ttyS2). The host runs the same jobs on copies of the benches
# in-process and compares. Set by the host before this script:
#   steps      runs the jobs, each with run NAME COMMAND...
#   BREAK_JOB  the mcputs broken off
#   BREAK_AT   seconds into it when SIGINT comes
export MCCOPIER=hw
export MCCOM1=/dev/ttyS1
steps
for f in *; do send "$f"; done

# A break in the middle of a write, on the second bench.
mkdir /work2
cp DATA.MCT /work2/
cd /work2
export MCCOM1=/dev/ttyS2
# shellcheck disable=SC2086
run puts_break guest_tool after "$BREAK_AT" INT $BREAK_JOB
