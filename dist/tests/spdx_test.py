#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Every source file says its licence in its first lines.

    spdx_test.py SOURCE_DIR

The files of the repository (those git tracks; in a tree that is no git
checkout, every file outside the build directories) that are C++ sources
and headers, Python and shell scripts, CMake files, CI's script and
manual pages must carry, within their first five lines, the line

    // SPDX-License-Identifier: GPL-2.0-or-later     (C++)
    # SPDX-License-Identifier: GPL-2.0-or-later      (scripts, CMake)
    .\\" SPDX-License-Identifier: GPL-2.0-or-later    (manual pages)

with a shebang line, if any, before it. A file that lacks it is named.
"""

import os
import subprocess
import sys

ROOT = sys.argv[1]
LICENCE = "SPDX-License-Identifier: GPL-2.0-or-later"


def comment(path):
    """The comment that starts the line in this file, or None: no source."""
    base = os.path.basename(path)
    if path.endswith((".cpp", ".h")):
        return "// "
    if path.endswith((".py", ".sh", ".cmake")) or base == "CMakeLists.txt" or path == ".ci/run":
        return "# "
    if path.startswith("man/") and path.endswith(".1"):
        return '.\\" '
    return None


def tracked():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True,
                             check=True).stdout.decode()
        files = [f for f in out.split("\0") if f]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for top, dirs, names in os.walk(ROOT):
        dirs[:] = [d for d in dirs if not d.startswith(("build", ".git"))]
        for n in names:
            files.append(os.path.relpath(os.path.join(top, n), ROOT))
    return files


def main():
    missing = []
    checked = 0
    for f in sorted(tracked()):
        start = comment(f)
        if start is None or not os.path.isfile(os.path.join(ROOT, f)):
            continue
        checked += 1
        with open(os.path.join(ROOT, f), encoding="utf-8", errors="replace") as fh:
            head = [fh.readline().rstrip("\n") for _ in range(5)]
        if start + LICENCE not in head:
            missing.append(f)
    for f in missing:
        print("FAIL: %s does not begin with the line %r" % (f, comment(f) + LICENCE),
              file=sys.stderr)
    print("%d source files checked, %d without the licence line" % (checked, len(missing)))
    return 1 if missing or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
