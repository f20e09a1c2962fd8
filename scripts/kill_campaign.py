#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Kill campaign: runs a writing program (mcput, its serial twin mcputs,
mcflash W, mcput and mcflash W also on an ECP card's port through MCLPT,
mcburns) on a simulated
bench of eight packs, interrupts each run at a random moment with SIGINT,
SIGTERM, SIGHUP or SIGKILL, and checks what the run left:

- the bench opens (mcrig show) and nobody holds it;
- each pack is as it was, as a run without interruption leaves it, or cut
  off at a byte boundary: the new bytes it holds are the first ones of its
  write, in address order, and every other byte is as it was (a flash pack:
  every byte as it was, zeroed, erased or new, as its write passes it
  through those);
- after a catchable signal the bench was saved with the packs switched off
  (never under programming voltage), and an ECP card's control register
  and extended control register as the run found them;
- no temporary record file and no bench temporary is left (a SIGKILL can
  leave what the program never had the chance to remove: counted apart);
- the log of mcput and mcputs agrees with each pack (0 and all records for
  a pack written whole, -13 for the one being written, -4 for the rest);
- the exit status is the documented one: the program's break status
  (mcput, mcputs and mcburns 243, mcflash 1, with "Unexpected break in program") when the
  signal ended the run, 0 when it came after the work was done, death by
  the signal only for SIGKILL or before the program could take signals.

The moments, signals and programs are drawn from a seeded generator, so a
campaign can be run again exactly. It prints a table of outcomes and ends
with status 1 when any run broke a rule.

    scripts/kill_campaign.py [--runs N] [--seed S] [--bin DIR] [--keep DIR]
"""

import argparse
import collections
import json
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL]
# The signals of a fault, sent from outside: breaks like the others
# (--fault-signals draws them too).
FAULT_SIGNALS = [signal.SIGABRT, signal.SIGSYS, signal.SIGTRAP, signal.SIGSEGV, signal.SIGBUS,
                 signal.SIGFPE, signal.SIGILL]
PACKS = 8
BREAK_TEXT = b"Unexpected break in program"


def header(flags, units):
    h = [flags, units, 0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D]
    s = 0
    for i in range(0, 8, 2):
        s = (s + (h[i] << 8) + h[i + 1]) & 0xFFFF
    return bytes(h + [s >> 8, s & 0xFF])


def entry(name, rtype):
    return bytes([9, 0x81]) + name.ljust(8).encode() + bytes([rtype])


def fresh_pack(flags):
    return header(flags, 1) + entry("MAIN", 0x90) + b"\xff\xff"


class Program:
    """A program of the campaign: how its bench and files are made and how
    it is started. Another writing program joins with another instance."""

    def __init__(self, name, packs, files, args, keys, break_status, logs):
        self.name = name
        self.packs = packs  # slot -> (kind, image bytes)
        self.files = files  # work file name -> bytes
        self.args = args
        self.keys = keys
        self.break_status = break_status
        self.logs = logs  # files a run writes on purpose
        # What a run may leave in the work directory only when it had no
        # chance to remove it (SIGKILL).
        self.temporary = lambda name: False
        # Slots whose write passes every byte through 0x00 and 0xFF, and
        # addresses a write draws anew each time.
        self.flash = set()
        self.drawn = {}
        # Slots whose write first sizes the pack, which leaves the sizing
        # marker at an address before the write itself reaches it:
        # slot -> (address, marker).
        self.marker = {}
        # The program run (name is the campaign's label), the bench's
        # mcrig init options and the run's own environment.
        self.binary = name
        self.init = []
        self.env = {}
        # The ECP chip's extended control register and the port's control
        # register must be back as found after every catchable signal.
        self.ecr = None
        self.control = None
        # The log a run writes, one line per slot ("result TAB records"),
        # checked against the packs (None: not checked), and the records a
        # pack written whole holds.
        self.slot_log = None
        self.records = 0


def flash_image():
    return bytes(((i * 37 + i // 251) & 0xFF) for i in range(48 * 1024))


def mcput(name="mcput"):
    packs = {}
    for slot in range(1, PACKS + 1):
        ram = slot > 6
        packs[slot] = ("ram:8k" if ram else "eprom:8k", fresh_pack(0x5C if ram else 0x5E))
    lines = b"".join(b"LINE %03d OF THE KILL CAMPAIGN\r\n" % i for i in range(80))
    p = Program(name, packs, {"DATA.MCT": lines}, ["DATA", "-b0", "-t", "-lLOG"], b" ", 243,
                {"LOG.MPL"})
    # The record file, under its own name or one of the run's own.
    p.temporary = lambda name: name.startswith("TEMP") and name.endswith(".MPT")
    p.slot_log = "LOG.MPL"
    p.records = 80
    return p


def mcputs():
    # The same job over the serial link: the copier's controller writes and
    # compares the packs, the program breaks with the same status.
    return mcput("mcputs")


def mcflash():
    packs = {slot: ("eprom:8k", fresh_pack(0x5E)) for slot in range(1, PACKS + 1)}
    packs[3] = ("flash:89b4x2", b"")
    p = Program("mcflash", packs, {"IMAGE.DAT": flash_image()}, ["W", "3", "IMAGE.DAT"], b"", 1,
                set())
    p.flash = {3}
    p.drawn = {3: (8, 9)}  # the flash header's bytes drawn from the clock
    return p


def mcflash_ecp():
    # The same job on a PCI card's ECP port at 0xDC00 reached through MCLPT:
    # the card's extended control register goes to the byte mode for the run
    # and must be back as found (0x15) after every catchable signal.
    p = mcflash()
    p.name = "mcflash@ecp"
    p.init = ["--port", "ecp:0xDC00,0xD880"]
    p.env = {"MCLPT": "0xDC00,0xD880"}
    p.ecr = 0x15
    p.control = 0x0C  # as the kernel's driver leaves a card's
    return p


def mcput_ecp():
    # mcput on the same card, its ECP block found in the port list that
    # the bench's PC shows (MCLPT gives only the base).
    p = mcput()
    p.name = "mcput@ecp"
    p.init = ["--port", "ecp:0xDC00,0xD880"]
    p.env = {"MCLPT": "0xDC00"}
    p.ecr = 0x15
    p.control = 0x0C
    return p


def mcburns():
    packs = {slot: ("eprom:8k", b"") for slot in range(1, PACKS + 1)}
    body = entry("MAIN", 0x90) + bytes(((i * 29 + 5) % 0xFF) for i in range(6000)) + b"\xff\xff"
    pack = header(0x5E, 1) + body
    image = b"MCI" + len(pack).to_bytes(3, "big") + pack
    p = Program("mcburns", packs, {"IMAGE.MCI": image}, ["IMAGE", "-t", "-lLOG"], b" ", 243,
                {"LOG.MBL"})
    # The copier sizes the blank packs by the marker 0x7F at address 0.
    p.marker = {slot: (0, 0x7F) for slot in packs}
    return p


PROGRAMS = [mcput, mcput_ecp, mcputs, mcflash, mcflash_ecp, mcburns]


class Campaign:
    def __init__(self, bindir, root):
        self.bin = bindir
        self.root = root
        # The programs' temporary directory (TMPDIR), watched for leftovers.
        self.tmpdir = os.path.join(root, "tmp")
        os.makedirs(self.tmpdir, exist_ok=True)

    def run(self, args, **kw):
        return subprocess.run(args, capture_output=True, **kw)

    def mcrig(self, *args):
        # A bench still held is an error at once, not a wait.
        env = dict(os.environ, MCLOCKWAIT="0")
        return self.run([os.path.join(self.bin, "mcrig")] + list(args), env=env)

    def make_template(self, prog):
        tdir = os.path.join(self.root, "template-" + prog.name)
        rig = os.path.join(tdir, "rig")
        os.makedirs(tdir)
        if self.mcrig("init", rig, *prog.init).returncode != 0:
            raise SystemExit("mcrig init failed")
        for slot, (kind, image) in prog.packs.items():
            img = os.path.join(tdir, "image%d" % slot)
            with open(img, "wb") as f:
                f.write(image)
            extra = ["--image", img] if image else []
            r = self.mcrig("insert", rig, str(slot), kind, *extra)
            if r.returncode != 0:
                raise SystemExit("mcrig insert: " + r.stderr.decode())
        return rig

    def fresh(self, template, prog, tag):
        d = os.path.join(self.root, tag)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(os.path.join(d, "work"))
        shutil.copytree(template, os.path.join(d, "rig"))
        for name, data in prog.files.items():
            with open(os.path.join(d, "work", name), "wb") as f:
                f.write(data)
        return d

    def start(self, prog, d):
        env = dict(os.environ)
        env["MCCOPIER"] = "sim:" + os.path.join(d, "rig")
        env["TMPDIR"] = self.tmpdir
        env.pop("MCTRACE", None)
        env.update(prog.env)
        keys = os.path.join(d, "keys")
        with open(keys, "wb") as f:
            f.write(prog.keys)
        stdin = open(keys, "rb")
        out = open(os.path.join(d, "out"), "wb")
        p = subprocess.Popen([os.path.join(self.bin, prog.binary)] + prog.args,
                             cwd=os.path.join(d, "work"), env=env, stdin=stdin, stdout=out,
                             stderr=subprocess.STDOUT)
        stdin.close()
        out.close()
        return p

    def packs(self, rig):
        """The bytes of slots 1-8 as the bench's files hold them."""
        got = {}
        for slot in range(1, PACKS + 1):
            f = os.path.join(self.root, "readback")
            r = self.mcrig("read", rig, str(slot), f)
            if r.returncode != 0:
                return None
            with open(f, "rb") as fh:
                got[slot] = fh.read()
        return got


def held(before, after, now, flash=False, drawn=(), marker=None):
    """old, new, cut (a prefix of the changed bytes, in address order, is
    new and the rest old; on a flash pack every byte old, 0x00, 0xFF or
    new; a sized pack may hold the sizing marker where nothing new is yet),
    or torn."""
    if now == before:
        return "old"
    if len(now) != len(before):
        return "torn"
    if marker is not None and now[marker[0]] == marker[1]:
        now = bytearray(now)
        now[marker[0]] = before[marker[0]]
        now = bytes(now)
        if now == before:
            return "cut"
    if drawn:
        now, after = bytearray(now), bytearray(after)
        for i in drawn:
            now[i] = after[i]
        now, after = bytes(now), bytes(after)
    if now == after:
        return "new"
    if flash:
        ok = all(v in (before[i], 0x00, 0xFF, after[i]) for i, v in enumerate(now))
        return "cut" if ok else "torn"
    changed = [i for i in range(len(before)) if before[i] != after[i]]
    k = 0
    while k < len(changed) and now[changed[k]] == after[changed[k]]:
        k += 1
    if any(now[i] != before[i] for i in changed[k:]):
        return "torn"
    if any(now[i] != before[i] for i in range(len(now)) if i not in set(changed)):
        return "torn"
    return "cut"


def log_faults(prog, log, states, finished):
    """What is wrong with a slot log against what the packs hold (states:
    slot -> old, new, cut): a pack written whole logs 0 and all its
    records, the pack being written when the break came -13 and no more
    records than a whole write, a pack not reached -4 and none, and a run
    that finished 0 everywhere. Before any pack is written every pack logs
    -13 and is as before."""
    lines = log.replace(b"\r", b"").decode(errors="replace").split("\n")
    slots = [l.split("\t") for l in lines[1:1 + PACKS]]
    if len(slots) != PACKS or any(len(f) != 2 for f in slots):
        return ["the log does not hold a line for each slot: %r" % log]
    out = []
    results = [f[0] for f in slots]
    for slot, (result, count) in enumerate(slots, 1):
        state = states[slot]
        count = int(count) if count.isdigit() else -1
        if result == "0":
            ok = state == "new" and count == prog.records
        elif result == "-13":
            ok = not finished and 0 <= count <= prog.records
            ok = ok and (state != "old" or count == 0)
        elif result == "-4":
            ok = not finished and state == "old" and count == 0
        else:
            ok = False
        if not ok:
            out.append("slot %d is %s but logs %s with %d records" % (slot, state, result, count))
    begun = [r for r in results if r != "-13"]
    if begun and results.count("-13") > 1:
        out.append("more than one pack logs -13: %s" % " ".join(results))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    ap.add_argument("--keep", help="keep the runs' directories here (default: removed)")
    ap.add_argument("--fault-signals", action="store_true",
                    help="also send SIGABRT, SIGSYS, SIGTRAP, SIGSEGV, SIGBUS, SIGFPE, SIGILL")
    a = ap.parse_args()
    signals = SIGNALS + FAULT_SIGNALS if a.fault_signals else SIGNALS
    # A fault signal that comes before the program takes signals dumps no
    # core into the runs' directories.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    bindir = os.path.abspath(a.bin)
    for p in PROGRAMS:
        if not os.access(os.path.join(bindir, p().binary), os.X_OK):
            raise SystemExit("no %s in %s: build first" % (p().binary, bindir))

    root = a.keep or tempfile.mkdtemp(prefix="mckill")
    os.makedirs(root, exist_ok=True)
    c = Campaign(bindir, root)
    rng = random.Random(a.seed)
    progs = [p() for p in PROGRAMS]
    reference = {}
    for prog in progs:
        template = c.make_template(prog)
        # The run without interruption, three times: its bytes, and how long
        # it takes at the quickest (the moments are drawn over that time).
        took = None
        for _ in range(3):
            d = c.fresh(template, prog, "reference-" + prog.name)
            t0 = time.monotonic()
            status = c.start(prog, d).wait()
            t = time.monotonic() - t0
            took = t if took is None else min(took, t)
            if status != 0:
                raise SystemExit("%s without interruption ended with %d" % (prog.name, status))
        reference[prog.name] = (template, c.packs(template), c.packs(os.path.join(d, "rig")), took)

    rows = collections.Counter()
    packs = collections.Counter()
    left = collections.Counter()
    unlogged = collections.Counter()
    faults = []
    for n in range(a.runs):
        prog = rng.choice(progs)
        template, before, after, took = reference[prog.name]
        sig = rng.choice(signals)
        delay = rng.uniform(0, took * 1.2)
        d = c.fresh(template, prog, "run")
        p = c.start(prog, d)
        time.sleep(delay)
        try:
            p.send_signal(sig)
        except ProcessLookupError:
            pass
        try:
            code = p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            code = p.wait()
            faults.append("run %d: %s after %s did not end" % (n, prog.name, sig.name))
        catchable = sig != signal.SIGKILL
        with open(os.path.join(d, "out"), "rb") as f:
            said_break = BREAK_TEXT in f.read()
        if code == prog.break_status and said_break:
            outcome = "break (%d)" % code
        elif code == 0:
            outcome = "finished (0)"
        elif code == -sig:
            outcome = "ended by the signal"
        else:
            outcome = "status %d" % code
        rows[(prog.name, sig.name, outcome)] += 1

        def fault(text):
            faults.append("run %d (%s, %s after %.1f ms): %s" %
                          (n, prog.name, sig.name, delay * 1000, text))

        rig = os.path.join(d, "rig")
        if outcome.startswith("status"):
            fault("exit status %d" % code)
        shown = c.mcrig("show", rig)
        if shown.returncode != 0:
            fault("the bench does not open or is held: " + shown.stderr.decode().strip())
        now = c.packs(rig)
        states = collections.Counter()
        if now is None:
            fault("the packs cannot be read")
        else:
            for slot in range(1, PACKS + 1):
                h = held(before[slot], after[slot], now[slot], slot in prog.flash,
                         prog.drawn.get(slot, ()), prog.marker.get(slot))
                states[h] += 1
                packs[(prog.name, sig.name, h)] += 1
                if h == "torn":
                    fault("slot %d is torn" % slot)
        log = os.path.join(d, "work", prog.slot_log) if prog.slot_log else None
        if now is not None and log and catchable and code in (0, prog.break_status):
            slot_states = {slot: held(before[slot], after[slot], now[slot]) for slot in now}
            if not os.path.exists(log):
                # A break before the run could take its log file: counted
                # apart, the log lines are checked where there are some.
                unlogged[prog.name] += 1
            else:
                with open(log, "rb") as f:
                    for text in log_faults(prog, f.read(), slot_states, code == 0):
                        fault(text)
        if code == -sig and catchable and states["old"] != PACKS:
            fault("ended by %s before its handlers, yet packs changed" % sig.name)
        with open(os.path.join(rig, "bench.json")) as f:
            saved = json.load(f)
        power = saved.get("power")
        if catchable and power != 0:
            fault("saved with the packs in power state %s" % power)
        if catchable and prog.ecr is not None and saved.get("ecr") != prog.ecr:
            fault("the extended control register was left at %s" % saved.get("ecr"))
        if catchable and prog.control is not None and saved.get("control") != prog.control:
            fault("the control register was left at %s" % saved.get("control"))
        work_left = sorted(set(os.listdir(os.path.join(d, "work"))) - set(prog.files) -
                           prog.logs)
        rig_left = sorted(x for x in os.listdir(rig) if x.endswith(".tmp"))
        tmp_left = sorted(x for x in os.listdir(c.tmpdir))
        for x in work_left + rig_left + tmp_left:
            if not catchable and (prog.temporary(x) or x.endswith(".tmp")):
                left[(sig.name, "the record file" if prog.temporary(x) else "a bench temporary")] += 1
            else:
                fault("left behind: " + x)
        for x in tmp_left:
            os.remove(os.path.join(c.tmpdir, x))

    print("Kill campaign: %d runs, seed %d" % (a.runs, a.seed))
    print()
    print("%-8s %-8s %-22s %5s" % ("program", "signal", "outcome", "runs"))
    for (prog, sig, outcome), k in sorted(rows.items()):
        print("%-8s %-8s %-22s %5d" % (prog, sig, outcome, k))
    print()
    print("%-8s %-8s %6s %6s %6s %6s" % ("program", "signal", "old", "new", "cut", "torn"))
    for prog in progs:
        for sig in signals:
            k = [packs[(prog.name, sig.name, h)] for h in ("old", "new", "cut", "torn")]
            if sum(k):
                print("%-8s %-8s %6d %6d %6d %6d" % tuple([prog.name, sig.name] + k))
    print("(packs: as before, as after a whole run, cut off at a byte boundary, torn)")
    for name, k in sorted(unlogged.items()):
        print("%s wrote no log in %d runs (a signal before it took its log file)" % (name, k))
    if left:
        print()
        for (sig, what), k in sorted(left.items()):
            print("left by %s, which no program can catch: %s in %d runs" % (sig, what, k))
    print()
    if faults:
        print("%d faults:" % len(faults))
        for f in faults:
            print("  " + f)
    else:
        print("no faults")
    if not a.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
