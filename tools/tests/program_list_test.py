#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Every program of tools/programs.list has what a program of the suite has.

    program_list_test.py SOURCE_DIR BIN_DIR

For each program of the list: the build made it; it has a section of its
own (a heading that names it) in the README when it is installed, in the
developer's pages (docs/development.md) when it is the build's own; when
it is installed, its manual page man/<name>.1 and its --help, which ends
with status 0 and names it; when it writes packs, a run of its own in the kill campaign
(scripts/kill_campaign.py). And the other way: every row of the table of
programs (tools/programs.cpp) and every page of man/ is a program of the
list.
"""

import os
import re
import subprocess
import sys
import tempfile


def read_list(path):
    programs = []
    with open(path) as f:
        for line in f:
            if not re.match(r"[a-z]", line):
                continue
            name, built, installed, writes = line.split()
            programs.append({"name": name, "built": built, "installed": installed == "yes",
                             "writes": writes == "yes"})
    return programs


def sections(path):
    """The names each heading of a page gives its section."""
    names = set()
    with open(path) as f:
        for line in f:
            m = re.match(r"#+ (.*)", line)
            if m:
                title = m.group(1).split(" \u2014 ")[0]
                names |= {n.strip() for n in title.split(",")}
    return names


def kill_campaign_programs(source):
    sys.path.insert(0, os.path.join(source, "scripts"))
    import kill_campaign  # noqa: E402 (the campaign's own list of runs)
    return {run().name.split("@")[0] for run in kill_campaign.PROGRAMS}


def table_rows(source):
    with open(os.path.join(source, "tools", "programs.cpp")) as f:
        return set(re.findall(r'ProgramEntry\{\s*(?:\.command\s*=\s*)?"(\w+)"', f.read()))


def help_of(bindir, name, scratch):
    env = dict(os.environ, HOME=scratch, MCCOPIER="sim:" + os.path.join(scratch, "none"))
    return subprocess.run([os.path.join(bindir, name), "--help"], cwd=scratch, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    source, bindir = argv[1], os.path.abspath(argv[2])
    programs = read_list(os.path.join(source, "tools", "programs.list"))
    names = {p["name"] for p in programs}
    readme = sections(os.path.join(source, "README.md"))
    developers = sections(os.path.join(source, "docs", "development.md"))
    campaign = kill_campaign_programs(source)
    failures = []
    with tempfile.TemporaryDirectory(prefix="mcprograms") as scratch:
        for p in programs:
            name = p["name"]
            exe = os.path.join(bindir, name)
            if not os.access(exe, os.X_OK):
                failures.append(f"{name}: not built ({exe})")
                continue
            if p["installed"] and name not in readme:
                failures.append(f"{name}: no README section names it")
            if not p["installed"] and name not in developers:
                failures.append(f"{name}: no section of docs/development.md names it")
            if p["installed"]:
                if not os.path.exists(os.path.join(source, "man", name + ".1")):
                    failures.append(f"{name}: installed without its page man/{name}.1")
                r = help_of(bindir, name, scratch)
                out = (r.stdout + r.stderr).decode(errors="replace")
                if r.returncode != 0 or name.upper() not in out.upper():
                    failures.append(f"{name}: --help ends with {r.returncode}: {out[:200]!r}")
            if p["writes"] and name not in campaign:
                failures.append(f"{name}: writes packs but has no run in the kill campaign")
    for row in sorted(table_rows(source)):
        if not any(p["name"] == row and p["built"] == "table" for p in programs):
            failures.append(f"{row}: a row of tools/programs.cpp that the list does not build "
                            "as the table's")
    for page in sorted(os.listdir(os.path.join(source, "man"))):
        if page.endswith(".1") and page[:-2] not in names:
            failures.append(f"man/{page}: the page of no program of the list")
    for n in sorted(campaign - names):
        failures.append(f"{n}: a kill-campaign run of no program of the list")
    for f in failures:
        print("FAIL", f)
    print(f"{len(programs)} programs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
