#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The hardware back ends under a real Linux kernel: the suite's programs
in a QEMU guest (the host's Debian kernel, busybox, an initramfs made here
from the build tree), in two machines run side by side:

- serial: `mcrig serve` on the host behind the guest's COM2 and COM3
  (16550 UARTs, /dev/ttyS1 and /dev/ttyS2); mcdumps, mcgets, mcburns and
  mcputs with MCCOPIER=hw must leave the same files, statuses and packs as
  the same jobs on copies of the benches in-process; an mcputs broken off
  by SIGINT must leave its bench as the kill campaign allows;
- parallel: the kernel's port at 0x378, with no copier behind it: found in
  /proc/ioports, claimed through /dev/parport0 and refused to a second
  program, the messages without ppdev and with lp, "Copier not present"
  from every parallel program and mcflash, the port's registers as before
  every run, also after SIGINT and SIGTERM at seeded moments; and COM2 with
  nothing on its line.

    vm/vm_test.py [--bin DIR] [--seed S] [--keep DIR] [--timeout S]

TCG by default; MC_VM_KVM=1 uses KVM. A guest that does not power off in
time is ended, and the case fails with its console. Prints one line per
check and "N passed, N failed"; exit status 1 when any check failed.
"""

import argparse
import base64
import binascii
import functools
import glob
import importlib.util
import json
import lzma
import gzip
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NOT_PRESENT = "Copier not present"
NOT_DETECTED = "Copier not detected"
R_NOCOP = 241
R_BREAK = 243
BREAK_TEXT = "Unexpected break in program"
NO_REALTIME = "running without"
MODULES = ["parport", "parport_pc", "ppdev", "lp"]
PARALLEL_PROGRAMS = ["dump", "get", "put", "flash"]
SERIAL_STEPS = [
    ("dumps", ["mcdumps", "master", "-s"]),
    ("gets", ["mcgets", "PHONES", "-s", "-wX1"]),
    ("burns", ["mcburns", "MASTER", "-s", "-wX8"]),
    ("puts", ["mcputs", "DATA", "-s", "-wX10"]),
]
BREAK_JOB = ["mcputs", "DATA", "-s", "-b0", "-wX11"]
DATA = b"".join(b"VM LINE %02d\r\n" % i for i in range(3))


def kill_campaign():
    """The kill campaign's module, for its rules of what a broken-off write
    may leave."""
    spec = importlib.util.spec_from_file_location(
        "kill_campaign", os.path.join(ROOT, "scripts", "kill_campaign.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


# --- the guest ---------------------------------------------------------


def find_kernel():
    """The newest /boot/vmlinuz-* with its modules directory, or exit with
    what is missing."""
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    if not kernels:
        raise SystemExit("no /boot/vmlinuz-*: install linux-image-amd64")
    kernel = kernels[-1]
    if not os.access(kernel, os.R_OK):
        raise SystemExit("%s is not readable by this user" % kernel)
    version = os.path.basename(kernel)[len("vmlinuz-"):]
    moddir = os.path.join("/lib/modules", version)
    if not os.path.isdir(moddir):
        raise SystemExit("no %s for kernel %s" % (moddir, kernel))
    return kernel, moddir


def module_bytes(moddir, name):
    """A module's object as insmod takes it (decompressed)."""
    for ext, opener in ((".ko", open), (".ko.xz", lzma.open), (".ko.gz", gzip.open)):
        found = glob.glob(os.path.join(moddir, "kernel", "**", name + ext), recursive=True)
        if found:
            with opener(found[0], "rb") as f:
                return f.read()
    raise SystemExit("module %s is not in %s (or is compressed in a way not read here)" %
                     (name, moddir))


class Cpio:
    """An initramfs: a cpio archive in the kernel's "newc" format."""

    def __init__(self):
        self.out = bytearray()
        self.ino = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b""):
        self.ino += 1
        fields = [self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0]
        self.out += b"070701" + b"".join(b"%08X" % v for v in fields)
        self.out += name.encode() + b"\0"
        self.out += b"\0" * (-len(self.out) % 4)
        self.out += data
        self.out += b"\0" * (-len(self.out) % 4)

    def dir(self, path):
        path = path.strip("/")
        if not path or path in self.dirs:
            return
        self.dir(os.path.dirname(path))
        self.dirs.add(path)
        self._entry(path, stat.S_IFDIR | 0o755)

    def file(self, path, data, mode=0o644):
        path = path.strip("/")
        self.dir(os.path.dirname(path))
        self._entry(path, stat.S_IFREG | mode, data)

    def symlink(self, path, target):
        path = path.strip("/")
        self.dir(os.path.dirname(path))
        self._entry(path, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.out)


@functools.lru_cache(maxsize=None)
def shared_libraries(binary):
    """The shared objects a dynamically linked program loads, as ldd finds
    them (the loader included)."""
    r = subprocess.run(["ldd", binary], capture_output=True, text=True)
    if r.returncode != 0:
        return []  # a static program
    libs = []
    for line in r.stdout.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


@functools.lru_cache(maxsize=None)
def stripped(binary, scratch):
    """The program without its debugging sections, so the guest's memory
    holds less."""
    out = os.path.join(scratch, os.path.basename(binary))
    r = subprocess.run(["objcopy", "--strip-debug", binary, out], capture_output=True)
    if r.returncode != 0:
        shutil.copy(binary, out)
    with open(out, "rb") as f:
        return f.read()


def initramfs(programs, moddir, cases, files, scratch):
    """The guest's root: busybox, the init script, the programs with their
    libraries in /mc/bin, the modules, the case script and the work
    directory's files."""
    c = Cpio()
    busybox = shutil.which("busybox") or "/bin/busybox"
    with open(busybox, "rb") as f:
        c.file("bin/busybox", f.read(), 0o755)
    c.symlink("bin/sh", "busybox")
    with open(os.path.join(HERE, "guest", "init.sh"), "rb") as f:
        c.file("init", f.read(), 0o755)
    libs = set()
    for p in programs:
        c.file("mc/bin/" + os.path.basename(p), stripped(p, scratch), 0o755)
        libs.update(shared_libraries(p))
    for lib in sorted(libs):
        with open(lib, "rb") as f:  # under the name the program asks for
            c.file(lib, f.read(), 0o755)
    for m in MODULES:
        c.file("modules/%s.ko" % m, module_bytes(moddir, m))
    c.file("cases.sh", cases.encode())
    c.dir("work")
    for name, data in files.items():
        c.file("work/" + name, data)
    return c.finish()


def build_probe(scratch):
    """The guest's port reader and holder, linked statically."""
    out = os.path.join(scratch, "guest_tool")
    cxx = os.environ.get("CXX", "c++")
    r = subprocess.run([cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-static", "-o",
                        out, os.path.join(HERE, "guest_tool.cpp")], capture_output=True,
                       text=True)
    if r.returncode != 0:
        raise SystemExit("guest_tool does not build:\n" + r.stderr)
    return out


class Guest:
    """One boot of the guest: its console, each case's result and the files
    it sent back."""

    def __init__(self, name):
        self.name = name
        self.console = ""
        self.timed_out = False
        self.results = {}
        self.files = {}
        self.done = False

    def boot(self, initrd, serials, timeout, scratch):
        console = os.path.join(scratch, self.name + ".console")
        rd = os.path.join(scratch, self.name + ".cpio")
        with open(rd, "wb") as f:
            f.write(initrd)
        kernel, _ = find_kernel()
        kvm = os.environ.get("MC_VM_KVM", "") not in ("", "0")
        accel = ["-accel", "kvm", "-cpu", "host"] if kvm else ["-accel", "tcg", "-cpu", "max"]
        cmd = ["qemu-system-x86_64", "-nodefaults", "-no-reboot", "-display", "none",
               "-machine", "pc", "-m", "512M", "-smp", "1"] + accel + [
                   "-kernel", kernel, "-initrd", rd, "-append",
                   "console=ttyS0 loglevel=1 panic=-1 rdinit=/init",
                   "-serial", "file:" + console]
        for s in serials:
            cmd += ["-serial", s]
        cmd += ["-parallel", "null"]
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
            self.timed_out = True
        with open(console, "rb") as f:
            self.console = f.read().decode(errors="replace")
        if out:
            self.console += "\n[qemu] " + out.decode(errors="replace")
        self.parse()

    def parse(self):
        for line in self.console.splitlines():
            try:
                self.parse_line(line.strip("\r").split(" "))
            except (ValueError, binascii.Error):
                pass  # a line cut up by the kernel's messages: its case is missing

    def parse_line(self, parts):
        if parts[0] == "@@VM:RESULT" and len(parts) >= 4:
            out = base64.b64decode(parts[4], validate=True) if len(parts) > 4 else b""
            err = base64.b64decode(parts[5], validate=True) if len(parts) > 5 else b""
            self.results[parts[1]] = Result(int(parts[2]), int(parts[3]), out, err)
        elif parts[0] == "@@VM:FILE" and len(parts) >= 2:
            data = base64.b64decode(parts[2], validate=True) if len(parts) > 2 else b""
            self.files[parts[1]] = data
        elif parts[0] == "@@VM:DONE":
            self.done = True


class Result:
    def __init__(self, status, ms, out, err):
        self.status = status
        self.ms = ms
        self.out = out.decode(errors="replace")
        self.err = err.decode(errors="replace")

    def __repr__(self):
        return "status %d after %d ms, stdout %r, stderr %r" % (self.status, self.ms, self.out,
                                                                 self.err)


# --- the host's side ---------------------------------------------------


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = []

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok   %s" % name)
        else:
            self.failed.append(name)
            print("FAIL %s%s" % (name, (": " + detail) if detail else ""))
        sys.stdout.flush()
        return ok


class Host:
    def __init__(self, bindir, root):
        self.bin = bindir
        self.root = root

    def tool(self, name):
        return os.path.join(self.bin, name)

    def mcrig(self, *args):
        r = subprocess.run([self.tool("mcrig")] + list(args), capture_output=True,
                           env=dict(os.environ, MCLOCKWAIT="5"))
        if r.returncode != 0:
            raise SystemExit("mcrig %s: %s" % (" ".join(args), r.stderr.decode()))
        return r

    def serial_bench(self, rig):
        """The demo bench with fewer packs, so that the jobs on the line
        stay short: the master and slot 1 hold PHONES, slot 4 a blank
        EPROM, slot 5 a RAM pack."""
        self.mcrig("demo", rig)
        for slot in (2, 3):
            self.mcrig("remove", rig, str(slot))

    def packs(self, rig):
        got = {}
        for slot in range(0, 10):  # the sockets and the internal RAM (9)
            f = os.path.join(self.root, "readback")
            r = subprocess.run([self.tool("mcrig"), "read", rig, str(slot), f],
                               capture_output=True)
            got[slot] = open(f, "rb").read() if r.returncode == 0 else None
        return got

    def run(self, args, rig, cwd):
        env = dict(os.environ, MCCOPIER="sim:" + rig)
        env.pop("MCTRACE", None)
        r = subprocess.run([self.tool(args[0])] + args[1:], cwd=cwd, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True)
        return Result(r.returncode, 0, r.stdout, r.stderr)


class Serve:
    """mcrig serve on a bench: the terminal it offers."""

    def __init__(self, host, rig, log):
        self.log = open(log, "wb")
        self.p = subprocess.Popen([host.tool("mcrig"), "serve", rig], stdout=subprocess.PIPE,
                                  stderr=self.log, stdin=subprocess.DEVNULL)
        self.path = self.p.stdout.readline().decode().strip()
        if not self.path.startswith("/dev/"):
            self.p.kill()
            raise SystemExit("mcrig serve printed no terminal: %r" % self.path)

    def stop(self):
        self.p.send_signal(signal.SIGINT)
        try:
            return self.p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.p.kill()
            return self.p.wait()
        finally:
            self.log.close()


def files_of(d):
    return {n: open(os.path.join(d, n), "rb").read() for n in sorted(os.listdir(d))}


def serial_checks(ck, host, guest, rigs, refs, break_at, kc):
    if not ck.check("serial: the guest ran every case", guest.done and not guest.timed_out,
                    "timed out" if guest.timed_out else "no end marker"):
        print(guest.console)
    # The same jobs on the in-process bench.
    work = os.path.join(host.root, "serial-host")
    os.makedirs(work)
    with open(os.path.join(work, "DATA.MCT"), "wb") as f:
        f.write(DATA)
    for name, args in SERIAL_STEPS:
        want = host.run(args, refs[0], work)
        got = guest.results.get(name)
        ck.check("serial: %s ends as in-process (%d)" % (" ".join(args), want.status),
                 got is not None and got.status == want.status == 0 and got.out == want.out,
                 "guest %r, in-process %r" % (got, want))
        if got is not None:
            ck.check("serial: %s takes real-time priority and locked memory" % args[0],
                     NO_REALTIME not in got.err, got.err)
    want_files = files_of(work)
    diff = sorted(n for n in set(want_files) | set(guest.files)
                  if want_files.get(n) != guest.files.get(n))
    ck.check("serial: the files made are byte for byte the in-process ones (%s)" %
             ", ".join(sorted(want_files)), not diff, "differ: %s" % diff)
    served, local = host.packs(rigs[0]), host.packs(refs[0])
    diff = [s for s in served if served[s] != local[s]]
    ck.check("serial: the served bench's packs are the in-process bench's", not diff,
             "sockets %s differ" % diff)

    # The break: what the campaign allows of the second bench.
    before = host.packs(refs[1])
    whole = os.path.join(host.root, "break-host")
    os.makedirs(whole)
    with open(os.path.join(whole, "DATA.MCT"), "wb") as f:
        f.write(DATA)
    after_rig = os.path.join(host.root, "break-whole")
    shutil.copytree(refs[1], after_rig)
    r = host.run(BREAK_JOB, after_rig, whole)
    if r.status != 0:
        raise SystemExit("the uninterrupted mcputs ended with %r" % r)
    after = host.packs(after_rig)
    now = host.packs(rigs[1])
    got = guest.results.get("puts_break")
    broke = got is not None and got.status == R_BREAK and BREAK_TEXT in (got.out + got.err)
    ck.check("serial: SIGINT %.2f s into mcputs ends it with the break (%d)" %
             (break_at, R_BREAK), broke, repr(got))
    # The sockets, as the campaign judges them (the internal RAM is the
    # copier's scratch space).
    states = {s: kc.held(before[s], after[s], now[s]) if before[s] is not None else
              ("old" if now[s] is None else "torn") for s in range(0, 9)}
    ck.check("serial: after the break every pack is old, new or cut (%s)" %
             ", ".join("%d %s" % (s, states[s]) for s in sorted(states) if before[s]),
             "torn" not in states.values(), repr(states))
    written = [s for s in states if before[s] != after[s]]
    ck.check("serial: the break came in the middle of the write",
             any(states[s] != "old" for s in written) and
             any(states[s] != "new" for s in written), repr(states))
    with open(os.path.join(rigs[1], "bench.json")) as f:
        saved = json.load(f)
    ck.check("serial: the broken-off bench is saved with the packs off", saved.get("power") == 0,
             "power %s" % saved.get("power"))
    left = [x for x in os.listdir(rigs[1]) if x.endswith(".tmp")]
    ck.check("serial: the broken-off bench holds no temporary", not left, repr(left))
    r = subprocess.run([host.tool("mcrig"), "show", rigs[1]], capture_output=True,
                       env=dict(os.environ, MCLOCKWAIT="0"))
    ck.check("serial: the broken-off bench opens and nobody holds it", r.returncode == 0,
             r.stderr.decode())


def parallel_checks(ck, guest, runs):
    if not ck.check("parallel: the guest ran every case", guest.done and not guest.timed_out,
                    "timed out" if guest.timed_out else "no end marker"):
        print(guest.console)
    res = guest.results
    io = res.get("ioports")
    ck.check("parallel: the kernel lists the port at 0x378 as parport0",
             io is not None and re.search(r"^\s*0378-037a : parport0$", io.out, re.M),
             repr(io))
    regs0 = res.get("regs_before")
    ck.check("parallel: the port's registers read in the guest",
             regs0 is not None and regs0.status == 0 and re.match(r"^([0-9a-f]{2} ){2}[0-9a-f]{2}\n$", regs0.out),
             repr(regs0))
    # The data and control registers; the status register holds the lines'
    # levels (QEMU's port answers strobes as a printer would), which no
    # program sets.
    before = regs0.out.split()[0::2] if regs0 else None

    def same_regs(case):
        r = res.get(case)
        return r is not None and r.status == 0 and r.out.split()[0::2] == before, repr(r)

    for name in PARALLEL_PROGRAMS:
        r = res.get(name)
        shown = (r.out + r.err) if r else ""
        prog = "mcflash" if name == "flash" else "mc" + name
        if name == "flash":
            # mcflash's own end for a port with nothing answering: its status line.
            ck.check("parallel: mcflash on a port without a copier: \"%s\" in its status line "
                     "(1)" % NOT_DETECTED, r is not None and r.status == 1 and
                     re.search(r"Status of Pack 1 Read: ERROR - %s" % NOT_DETECTED, r.out),
                     repr(r))
        else:
            ck.check("parallel: %s on a port without a copier: \"%s\" (%d)" %
                     (prog, NOT_PRESENT, R_NOCOP),
                     r is not None and r.status == R_NOCOP and NOT_PRESENT in shown, repr(r))
        ck.check("parallel: %s is granted the port and takes real-time priority and locked "
                 "memory without a notice" % prog,
                 r is not None and NO_REALTIME not in r.err and "port access" not in r.err,
                 repr(r))
        ok, detail = same_regs("regs_" + name)
        ck.check("parallel: the port's data and control registers after %s are as before (%s)" %
                 (prog, " ".join(before) if before else "?"), ok, detail)

    for how, holder in (("excl", "exclusively"), ("shared", "not exclusively")):
        held = res.get("held_" + how)
        r = res.get("claimed_" + how)
        ck.check("parallel: with the port claimed %s by another program, a program is refused "
                 "at once, saying why" % holder,
                 held is not None and "held" in held.out and r is not None and
                 r.status not in (0, R_NOCOP, 128 + signal.SIGTERM) and r.ms < 4000 and
                 "/dev/parport0" in r.err and "another program" in r.err and
                 not re.search(r"\blp\b", r.err),
                 "holder %r, program %r" % (held, r))
        ok, detail = same_regs("regs_claimed_" + how)
        ck.check("parallel: the port's data and control registers after that refusal are as before", ok, detail)

    outcomes = {}
    bad = []
    for i, (case, sig, _) in enumerate(runs, 1):
        key = [k for k in res if k.startswith("signal_%d_" % i)]
        r = res.get(key[0]) if key else None
        signum = getattr(signal, sig)
        if r is None:
            bad.append("run %d (%s %s) missing" % (i, case, sig))
            continue
        if r.status == R_NOCOP and NOT_PRESENT in r.out + r.err:
            outcome = "not present"
        elif r.status == R_BREAK and BREAK_TEXT in r.out + r.err:
            outcome = "break"
        elif case == "flash" and r.status == 1 and BREAK_TEXT in r.out + r.err:
            outcome = "break"
        elif case == "flash" and r.status == 1 and NOT_DETECTED in r.out:
            outcome = "not present"
        elif r.status == 128 + signum:
            outcome = "ended by the signal"
        else:
            bad.append("run %d (%s %s): %r" % (i, case, sig, r))
            continue
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        ok, detail = same_regs("signal_regs_%d" % i)
        if not ok:
            bad.append("run %d (%s %s after %s s): registers %s" %
                       (i, case, sig, key[0].rsplit("_", 1)[1], detail))
    ck.check("parallel: %d runs broken off by SIGINT or SIGTERM leave the data and control registers as before "
             "(%s)" % (len(runs), ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))),
             not bad, "; ".join(bad))

    r = res.get("serial_gone")
    ck.check("serial: nothing on /dev/ttyS1: \"%s\" (%d) naming the device, within the "
             "copier-gone time" % (NOT_PRESENT, R_NOCOP),
             r is not None and r.status == R_NOCOP and NOT_PRESENT in r.out + r.err and
             "/dev/ttyS1" in r.err and 10000 <= r.ms <= 16000, repr(r))

    r = res.get("no_ppdev")
    ck.check("parallel: without ppdev the port is used unclaimed, with one line saying so",
             r is not None and r.status == R_NOCOP and r.err.count("modprobe ppdev") == 1 and
             NOT_PRESENT in r.err, repr(r))
    ok, detail = same_regs("regs_no_ppdev")
    ck.check("parallel: the port's data and control registers without ppdev are as before", ok, detail)
    r = res.get("lp_loaded")
    ck.check("parallel: with lp holding the port the refusal names lp and how to unload it",
             r is not None and r.status not in (0, R_NOCOP) and re.search(r"\blp\b", r.err) and
             ("rmmod lp" in r.err or "modprobe -r lp" in r.err), repr(r))
    ok, detail = same_regs("regs_lp")
    ck.check("parallel: the port's data and control registers with lp loaded are as before", ok, detail)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="keep the scratch directory here")
    ap.add_argument("--timeout", type=float, default=100,
                    help="seconds a guest may run before it is ended (default 100)")
    ap.add_argument("--only", choices=["serial", "parallel"], help="boot one guest only")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bin)
    for p in ("mcrig", "mcdump", "mcdumps"):
        if not os.access(os.path.join(bindir, p), os.X_OK):
            raise SystemExit("no %s in %s: build first" % (p, bindir))
    if shutil.which("qemu-system-x86_64") is None:
        raise SystemExit("no qemu-system-x86_64: install qemu-system-x86")
    _, moddir = find_kernel()
    kc = kill_campaign()

    root = a.keep or tempfile.mkdtemp(prefix="mcvm")
    os.makedirs(root, exist_ok=True)
    scratch = os.path.join(root, "scratch")
    os.makedirs(scratch, exist_ok=True)
    host = Host(bindir, root)
    rng = random.Random(a.seed)
    probe = build_probe(scratch)
    progs = [os.path.join(bindir, p) for p in
             ("mcdump", "mcget", "mcput", "mcflash", "mcdumps", "mcgets", "mcputs", "mcburns")]
    progs.append(probe)
    t0 = time.monotonic()
    ck = Checks()
    guests = []
    serves = []

    if a.only in (None, "serial"):
        rigs = [os.path.join(root, "served%d" % i) for i in (1, 2)]
        refs = [os.path.join(root, "inprocess%d" % i) for i in (1, 2)]
        for rig, ref in zip(rigs, refs):
            host.serial_bench(rig)
            shutil.copytree(rig, ref)
        serves = [Serve(host, rig, os.path.join(root, "serve%d.log" % i))
                  for i, rig in enumerate(rigs, 1)]
        # Slot 1 is written by about 6 s into the job, slot 5 from about
        # 9.3 s on (the line's time, which TCG hardly stretches): a moment
        # well between them, so the bench is neither as before nor as after.
        break_at = round(rng.uniform(6.8, 8.4), 2)
        cases = "steps() {\n%s}\n" % "".join("  run %s %s\n" % (n, " ".join(a))
                                             for n, a in SERIAL_STEPS)
        cases += "BREAK_JOB='%s'\nBREAK_AT=%s\n" % (" ".join(BREAK_JOB), break_at)
        cases += open(os.path.join(HERE, "guest", "serial_cases.sh")).read()
        sg = Guest("serial")
        rd = initramfs(progs, moddir, cases, {"DATA.MCT": DATA}, scratch)
        guests.append((sg, rd, [s.path for s in serves]))
    if a.only in (None, "parallel"):
        runs = []
        for _ in range(12):
            runs.append((rng.choice(PARALLEL_PROGRAMS), rng.choice(["SIGINT", "SIGTERM"]),
                         round(rng.uniform(0.0, 1.2), 3)))
        cases = "SIGNAL_RUNS='%s'\n" % " ".join("%s:%s:%s" % (c, s[3:], f) for c, s, f in runs)
        cases += open(os.path.join(HERE, "guest", "parallel_cases.sh")).read()
        pg = Guest("parallel")
        rd = initramfs(progs, moddir, cases, {"DATA.MCT": DATA}, scratch)
        guests.append((pg, rd, ["null"]))

    threads = [threading.Thread(target=g.boot, args=(rd, serials, a.timeout, scratch))
               for g, rd, serials in guests]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s in serves:
        status = s.stop()
        ck.check("serial: mcrig serve ends with 0 on SIGINT", status == 0, "status %s" % status)
    for g, _, _ in guests:
        if g.name == "serial":
            serial_checks(ck, host, g, rigs, refs, break_at, kc)
        else:
            parallel_checks(ck, g, runs)
    print("(%.0f s; scratch in %s)" % (time.monotonic() - t0, root if a.keep else "a temporary"))
    print("%d passed, %d failed" % (ck.passed, len(ck.failed)))
    if not a.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if ck.failed else 0


if __name__ == "__main__":
    sys.exit(main())
