#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs every example of README.md and of the manual pages, as written.

    doc_examples_test.py SOURCE_DIR BIN_DIR

An example is an indented block of README.md or a .EX/.EE block of a page
in man/. The examples of one section (a README heading, a page) are run in
order in a directory of their own, as a reader follows them in one shell:
each block by bash with errexit, in that directory, which is also HOME,
with the built programs first on PATH, MCCOPIER set to a fresh demo bench
beside it (so an example that names no bench has one) and TMPDIR beside it
too, and sigrok pointed at the decoder of the source tree (where the
package puts it, sigrok finds it by itself). A block passes when bash ends with status 0, nothing was written on
standard error, no screen shows an ERROR line, no file the block made is
empty, and the checks this file has for it hold.

A block that cannot run here (a synopsis, a command that needs hardware,
root, a second terminal, a desktop, or that is the test suite itself) is
listed in SKIPPED by its document and first line, with the reason. A
listed block that is not found fails the test, so the list stays true.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE, BIN = sys.argv[1], sys.argv[2]

# (document, first line of the block) -> why it does not run here.
SYNOPSIS = "a synopsis of the command line, not a command"
SKIPPED = {
    ("README.md", "scripts/demo.sh"): "builds the source tree in build/; its steps are the "
        "mcdump and mcget examples, run here",
    ("README.md", "cmake -S . -B build -G Ninja && cmake --build build"):
        "builds and installs the source tree; install_test installs this build the same way",
    ("README.md", "cd build && cpack -G DEB          # makes memcart_1.4.0_amd64.deb"):
        "installs a package into the system (root); install_test makes and checks the package",
    ("README.md", "cp -r /usr/share/doc/memcart/examples/rig ~/rig"):
        "needs the package installed under /usr; install_test runs it on the installed "
        "example bench",
    ("README.md", "scripts/test.sh"):
        "installs Debian packages, builds the source tree and runs the suite this test is in",
    ("README.md", "scripts/setup.sh                 # the Debian packages the build needs"):
        "installs Debian packages (root) and builds the source tree; the test runs this build",
    ("README.md", "pulseview &"):
        "starts PulseView, a desktop program",
    ("README.md", "# terminal 1                          # terminal 2, in the same directory"):
        "needs two terminals and a key pressed between them; "
        "tools/testing's bench-sharing tests swap packs at a prompt",
    ("README.md", "mcdump NAME [-e] [-l<name>] [-p<port>[b]] [-s[cc,rr]] [-t] [-u] [-a] [-d] [-f<ch>] [-o] [-r<name>]"): SYNOPSIS,
    ("README.md", "mcget NAME [-a] [-c] [-d] [-e] [-f<ch>] [-l<name>] [-p<port>[b]] [-s[cc,rr]] [-t] [-v] [-w<n>] [-x]"): SYNOPSIS,
    ("README.md", "mcput NAME [-a] [-b<kb>] [-e] [-f<ch>] [-l<name>] [-m] [-p<port>[b]] [-s[cc,rr]] [-t] [-w<n>]"): SYNOPSIS,
    ("README.md", "mcdumps NAME [flags of mcdump, -p<port>]"): SYNOPSIS,
    ("README.md", "mcburns NAME [-b<kb>] [-e] [-l<name>] [-m] [-p<port>] [-s[cc,rr]] [-t] [-w<n>]"): SYNOPSIS,
    ("README.md", "mcflash W <pack number> <filename>"): SYNOPSIS,
    ("README.md", "mcrig init DIR [--number N] [--type T] [--model B] [--com1 W] [--com2 W] [--loop N]"): SYNOPSIS,
    ("README.md", "mcimage info IMAGE"): SYNOPSIS,
    ("mcdumps.1", "mcrig serve rig &    # prints the terminal, e.g. /dev/pts/5"):
        "the terminal's name is known only when mcrig serve prints it; "
        "the serial programs' tests run them against mcrig serve",
}

# Keys for blocks that wait at a prompt (standard input is not a
# terminal: one byte a key, the end of input is Escape): the first line
# of the block's program run -> the keys a reader would press.
KEYS = {
    "MCCOPIER=sim:$PWD/rig mcburns master -w8 -lburn": b" ",
    "MCCOPIER=sim:$HOME/demo mcburns MASTER -w8": b" ",
}


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def log_codes(path):
    """The result codes of a tool's log, slot by slot."""
    lines = read(path).splitlines()[1:-1]
    return [int(line.split("\t")[0]) for line in lines]


def slot_bytes(home, bench, slot):
    out = os.path.join(home, ".slot%d.bin" % slot)
    subprocess.run(["mcrig", "read", bench, str(slot), out], check=True, env=ENV)
    data = read(out, "rb")
    os.remove(out)
    return data


def check_pull(home, out):
    codes = log_codes(os.path.join(home, "PUT.MPL"))
    assert codes[:3] == [0, 0, -7], "slots 1 to 3 logged %s, not GOOD, GOOD, FWRIT" % codes[:3]
    # Some of the new bytes reached the pack before it left, not all: the
    # pack left while it was written.
    subprocess.run(["mcrig", "demo", os.path.join(home, ".fresh")], check=True,
                   stdout=subprocess.DEVNULL, env=ENV)
    before = slot_bytes(home, os.path.join(home, ".fresh"), 3)
    written = slot_bytes(home, os.path.join(home, "rig"), 1)
    pulled = slot_bytes(home, os.path.join(home, "rig"), 3)
    assert pulled != before, "slot 3 left before mcput wrote any of its bytes"
    assert pulled != written, "slot 3 left after mcput wrote all of its bytes"


def check_extract(name):
    def check(home, out):
        text = read(os.path.join(home, name), "rb")
        assert text.count(b"\r\n") >= 4 and b";" in text, \
            "%s holds not the demo's records: %r" % (name, text[:200])
    return check


def check_burn(home, out):
    codes = log_codes(os.path.join(home, "BURN.MBL"))
    assert codes[3] == 0, "slot 4 logged %d, not GOOD" % codes[3]


def check_put(home, out):
    codes = log_codes(os.path.join(home, "PUT.MPL"))
    assert codes[:3] == [0, 0, 0], "slots 1 to 3 logged %s, not GOOD" % codes[:3]


def check_flash(home, out):
    lines = [l for l in out.splitlines() if l.startswith("Status of Pack")]
    assert lines == ["Status of Pack 3 Write: GOOD", "Status of Pack 3 Read: GOOD"], lines
    assert read(os.path.join(home, "BACK.MCI"), "rb")[:3] == b"MCI"


def check_output(pattern):
    def check(home, out):
        assert re.search(pattern, out, re.M), "the output shows no %r" % pattern
    return check


def check_status_zero(home, out):
    assert out.splitlines()[-1] == "0", "the copier test ended %r" % out.splitlines()[-1:]


def check_quick_start(home, out):
    assert read(os.path.join(home, "MASTER.MCI"), "rb")[:3] == b"MCI", "no image MASTER.MCI"
    assert "PHONES    0x91        4        0" in out, "mcimage ls did not list PHONES: %r" % out
    assert "mcget: 2 of 5 packs failed: slot 4 Pak is blank, slot 5 File not on pak\n" \
        "exit status 1" in out, \
        "mcget did not say that slot 4 failed: %r" % out
    for name in ["PHONES.MCT", "PHONES1.MCT", "PHONES2.MCT"]:
        text = read(os.path.join(home, name), "rb")
        assert text.count(b"\r\n") == 4 and b"Ada Lovelace\t" in text, \
            "%s holds not the demo's records: %r" % (name, text[:200])
    bench = os.path.join(os.path.dirname(home), "bench")  # the section's MCCOPIER
    for slot in (1, 2, 3, 5):
        assert b"NOTES   " in slot_bytes(home, bench, slot), "slot %d holds no NOTES" % slot
    image = read(os.path.join(home, "MASTER.MCI"), "rb")
    burnt = slot_bytes(home, bench, 4)
    assert burnt[10:len(image) - 6] == image[16:], "slot 4 does not hold the master's records"


# (document, a line of the block) -> what must hold after it ran.
CHECKS = {
    ("README.md", "mcdump master -s                          # the master pack into MASTER.MCI"):
        check_quick_start,
    ("README.md", "mcrig fault rig pull=3:20000       # slot 3 leaves while mcput writes it"):
        check_pull,
    ("README.md", "MCCOPIER=sim:$HOME/demo mcburns MASTER -w8"):
        check_output(r"FINISHED WRITING TO PAK"),
    ("README.md", "MCCOPIER=sim:$PWD/rig mcflash W 3 MASTER.MCI"): check_flash,
    ("README.md", "sigrok-cli -I vcd -i dump.vcd -P memcart -A memcart=latch:reads:segments"):
        check_output(r"^memcart-1: segment 0"),
    ("mcburns.1", "MCCOPIER=sim:$PWD/rig mcburns master -w8 -lburn"): check_burn,
    ("mcdump.1", "sigrok-cli -I vcd -i dump.vcd -P memcart \\"): check_output(r"^memcart-1: "),
    ("mcflash.1", "MCCOPIER=sim:$PWD/rig mcflash W 3 MASTER.MCI"): check_flash,
    ("mcget.1", "MCCOPIER=sim:$PWD/rig mcget phones -c '-f;' -wXF7 -s -lget"):
        check_extract("PHONES.MCT"),
    ("mcget.1", "MCCOPIER=sim:$PWD/rig mcget -x -s; echo $?"): check_status_zero,
    ("mcgets.1", "MCCOPIER=sim:$PWD/rig mcgets phones -c '-f;' -wXF7 -s -lget"):
        check_extract("PHONES.MCT"),
    ("mcgets.1", "MCCOPIER=sim:$PWD/rig mcgets -x -s; echo $?"): check_status_zero,
    ("mcput.1", "MCCOPIER=sim:$PWD/rig mcput phone '-f;' -wX07 -s -lput"): check_put,
    ("mcput.1", "sigrok-cli -I vcd -i put.vcd -P memcart -A memcart=programming"):
        check_output(r"^memcart-1: programming pulse"),
    ("mcputs.1", "MCCOPIER=sim:$PWD/rig mcputs phone '-f;' -wX07 -s -lput"): check_put,
    ("mcputs.1", "head put.trc"): check_output(r"^\d+\.\d{3} > "),
}


def readme_sections(text):
    """(section title, [block lines]) of README.md's indented blocks."""
    sections, title, lines = [], "", text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#"):
            title = line.lstrip("#").strip()
        if line.startswith("    ") and (i == 0 or lines[i - 1].strip() == ""):
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or (
                    lines[i].strip() == "" and i + 1 < len(lines)
                    and lines[i + 1].startswith("    "))):
                block.append(lines[i][4:])
                i += 1
            sections.append((title, block))
            continue
        i += 1
    return sections


def roff_text(line):
    """An .EX line as man shows it."""
    line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\&", "")
    return line.replace("\\e", "\\")


def page_blocks(text):
    blocks, block = [], None
    for line in text.split("\n"):
        if line == ".EX":
            block = []
        elif line == ".EE":
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(roff_text(line))
    return blocks


def documents():
    """(document, [(section, [blocks])])."""
    docs = []
    sections = {}
    order = []
    for title, block in readme_sections(read(os.path.join(SOURCE, "README.md"))):
        if title not in sections:
            sections[title] = []
            order.append(title)
        sections[title].append(block)
    docs.append(("README.md", [(t, sections[t]) for t in order]))
    man = os.path.join(SOURCE, "man")
    for page in sorted(os.listdir(man)):
        if page.endswith((".1", ".5")):
            docs.append((page, [(page, page_blocks(read(os.path.join(man, page))))]))
    return docs


ENV = dict(os.environ)
ENV.pop("MCTRACE", None)
ENV.pop("XDG_DATA_HOME", None)
ENV["PATH"] = BIN + os.pathsep + ENV.get("PATH", "")
ENV["MCLOCKWAIT"] = "0"
ENV["LC_ALL"] = "C"
ENV["TERM"] = "dumb"
# The pages' sigrok examples find the decoder where the package installs
# it; here, in the source tree. README's block says where sigrok finds it
# itself: in each README section's home the decoder lies where an install
# under ~/.local puts it, and SIGROKDECODE_DIR is not set.
ENV.pop("SIGROKDECODE_DIR", None)
PAGE_SIGROKDECODE_DIR = os.path.join(SOURCE, "sigrok")


def files_in(top):
    found = set()
    for root, dirs, files in os.walk(top):
        for f in files:
            found.add(os.path.join(root, f))
    return found


def run_block(home, env, doc, block):
    text = "\n".join(block) + "\n"
    keys = b""
    for line in block:
        keys = KEYS.get(line.strip(), keys)
    before = files_in(home)
    r = subprocess.run(["bash", "-e", "-c", text], cwd=home, env=env, input=keys,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    out = r.stdout.decode("latin-1")
    err = r.stderr.decode("latin-1")
    problems = []
    if r.returncode != 0:
        problems.append("bash ended with status %d" % r.returncode)
    if err.strip():
        problems.append("standard error: " + err.strip())
    for line in out.splitlines():
        if re.search(r"\bERROR\b", line):
            problems.append("the screen shows " + line.strip())
    for f in sorted(files_in(home) - before):
        if os.path.basename(f) != "bench.lock" and os.path.getsize(f) == 0:
            problems.append("made the empty file " + os.path.relpath(f, home))
    if not problems:
        for line in block:
            check = CHECKS.get((doc, line.strip()))
            if check is not None:
                CHECKED.add((doc, line.strip()))
                try:
                    check(home, out)
                except AssertionError as e:
                    problems.append("check of %r: %s" % (line.strip(), e))
    if problems:
        print("FAIL %s: the example\n%s" % (doc, text.rstrip()), file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        print("  its output:\n" + out[-3000:], file=sys.stderr)
        return False
    return True


CHECKED = set()


def main():
    ok = True
    used = set()
    ran = 0
    top = tempfile.mkdtemp(prefix="doc_examples.")
    try:
        for doc, sections in documents():
            for n, (title, blocks) in enumerate(sections):
                section = os.path.join(top, "%s.%d" % (doc, n))
                home = os.path.join(section, "home")
                os.makedirs(home)
                os.makedirs(os.path.join(section, "tmp"))
                env = dict(ENV)
                env["HOME"] = home
                env["TMPDIR"] = os.path.join(section, "tmp")
                env["MCCOPIER"] = "sim:" + os.path.join(section, "bench")
                if doc == "README.md":
                    shutil.copytree(os.path.join(SOURCE, "sigrok", "memcart"),
                                    os.path.join(home, ".local", "share", "libsigrokdecode",
                                                 "decoders", "memcart"),
                                    ignore=shutil.ignore_patterns("__pycache__"))
                else:
                    env["SIGROKDECODE_DIR"] = PAGE_SIGROKDECODE_DIR
                subprocess.run(["mcrig", "demo", os.path.join(section, "bench")], check=True,
                               stdout=subprocess.DEVNULL, env=env)
                for block in blocks:
                    key = (doc, block[0].rstrip() if block else "")
                    if key in SKIPPED:
                        used.add(key)
                        continue
                    ran += 1
                    ok = run_block(home, env, doc, block) and ok
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for key in sorted(set(SKIPPED) - used):
        print("FAIL: no example of %s begins %r any more: drop it from SKIPPED" % key,
              file=sys.stderr)
        ok = False
    if ok:
        for key in sorted(set(CHECKS) - CHECKED):
            print("FAIL: no example of %s holds the checked line %r any more" % key,
                  file=sys.stderr)
            ok = False
    print("%d examples run, %d skipped with their reasons" % (ran, len(used)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
