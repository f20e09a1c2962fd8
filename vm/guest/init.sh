#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The guest's first process: busybox's tools on PATH, the kernel's file
# systems mounted, the parallel port's modules loaded, then the case script
# /cases.sh run with the helpers below; the machine powers off at the end
# (also when the script fails), so QEMU exits.
#
# What the host reads off the console, one line each:
#   @@VM:RESULT name status ms out err   a case: its exit status, its time
#                                        in milliseconds, standard output
#                                        and standard error in base64
#   @@VM:FILE path data                  a file's bytes in base64
#   @@VM:DONE                            the case script ended
/bin/busybox mkdir -p /proc /sys /dev /tmp /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin:/mc/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
# Only the cases' own lines on the console.
dmesg -n 1

# insmod NAME: the module from /modules (no dependency search).
load() { insmod "/modules/$1.ko"; }

b64() { base64 -w 0 "$1"; }

ms_now() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

# run NAME COMMAND...: the command with standard input from /dev/null.
run() {
  name=$1
  shift
  t0=$(ms_now)
  "$@" </dev/null >/tmp/case.out 2>/tmp/case.err
  rc=$?
  t1=$(ms_now)
  echo "@@VM:RESULT $name $rc $((t1 - t0)) $(b64 /tmp/case.out) $(b64 /tmp/case.err)"
}

# send PATH: a file's bytes to the host.
send() { echo "@@VM:FILE $1 $(b64 "$1")"; }

for m in parport parport_pc ppdev; do load $m; done
# ppdev makes /dev/parport0 through devtmpfs; give it a moment.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -e /dev/parport0 ] && break
  sleep 0.1
done

cd /work
. /cases.sh
echo "@@VM:DONE"
sync
poweroff -f
