# SPDX-License-Identifier: GPL-2.0-or-later
# The parallel back end on the kernel's own port at 0x378, which has no
# copier behind it, and the serial back end with nothing on COM2's line.
# Set by the host before this script:
#   SIGNAL_RUNS  "case:signal:fraction ..." runs broken off by a signal at
#                that fraction of the case's own time
export MCCOPIER=hw
regs() { run "$1" guest_tool regs 0x378; }

run ioports cat /proc/ioports
# The registers as a claim of the port leaves them (the kernel's own
# control register value), which every run must leave as it found.
guest_tool claim /dev/parport0
regs regs_before
run dump mcdump master -s
regs regs_dump
run get mcget PHONES -s
regs regs_get
run put mcput DATA -s
regs regs_put
run flash mcflash R 1 OUT
regs regs_flash

# The port claimed by another program, exclusively or not: the suite's
# program is refused, at once (a claim that is not exclusive would wait
# for the other's; it is ended after 5 s).
for how in excl shared; do
  : >/tmp/hold.out
  guest_tool hold /dev/parport0 ${how#excl} >/tmp/hold.out 2>&1 &
  holder=$!
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    grep -q held /tmp/hold.out && break
    sleep 0.1
  done
  run "held_$how" cat /tmp/hold.out
  run "claimed_$how" guest_tool after 5 TERM mcdump master -s
  kill -TERM $holder
  wait $holder
  regs "regs_claimed_$how"
done

# Breaks at drawn moments.
command_of() {
  case $1 in
    dump) echo "mcdump master -s" ;;
    get) echo "mcget PHONES -s" ;;
    put) echo "mcput DATA -s" ;;
    flash) echo "mcflash R 1 OUT" ;;
  esac
}
time_of() { sed -n "s/^$1 //p" /tmp/times; }
: >/tmp/times
i=0
for r in $SIGNAL_RUNS; do
  c=${r%%:*}
  rest=${r#*:}
  sig=${rest%%:*}
  frac=${rest#*:}
  i=$((i + 1))
  # The case's own time, measured once without a signal.
  if [ -z "$(time_of "$c")" ]; then
    t0=$(ms_now)
    $(command_of "$c") </dev/null >/dev/null 2>&1
    echo "$c $(($(ms_now) - t0))" >>/tmp/times
  fi
  delay=$(awk -v f="$frac" -v t="$(time_of "$c")" 'BEGIN { printf "%.3f", f * t / 1000 }')
  # shellcheck disable=SC2046
  run "signal_${i}_${c}_${sig}_${delay}" guest_tool after "$delay" "$sig" $(command_of "$c")
  regs "signal_regs_$i"
done

# Nothing on COM2's line.
run serial_gone env MCCOM1=/dev/ttyS1 mcdumps master -s

# Without ppdev: the port is listed but has no device.
rmmod ppdev
run no_ppdev mcdump master -s
regs regs_no_ppdev

# The printer driver holds the port.
load lp
load ppdev
run lp_loaded mcdump master -s
regs regs_lp
