#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The layers of the suite, held against the sources and the build.

Calls go one way: tool -> frame and pack access -> link -> port/device ->
(hardware or the simulated bench). This checker reads every #include of
the sources and the build's own target graph (the file the build writes
with each target's folder and the libraries it links) and fails on any
include or link that the rules below forbid.

  check_layers.py SOURCE_DIR TARGET_GRAPH   check a tree and its build
  check_layers.py --self-test               plant each kind of violation in
                                            a tree of its own and check
                                            that it is found

The rules are data: for each constrained folder, what it may include and
link at all. Test code (a file in a tests/ or testing/ folder, or a target
made there) has allowances of its own, written as rules too.
"""

import os
import re
import sys
import tempfile

# The folders whose code may reach only the folders listed (besides
# itself). "LINK" stands for the folder's own link, "OTHER_LINK" for any
# other link. Folders not listed here (copier/, tools/, flash/, rig/ and
# the programs around them) sit on top and may use any layer.
LINKS_DIR = "link"

RULES = {
    "platform": {
        "may": {"platform"},
        "why": "platform/ never includes or links anything above it",
    },
    "sim": {
        "may": {"sim", "platform"},
        "why": "the bench sees only the port, the tty and the clock: sim/ never knows "
               "pack/, a link or frame/",
    },
    "pack": {
        "may": {"pack", "platform"},
        "why": "pack/ knows no link (and never that the copier is simulated)",
    },
    LINKS_DIR: {
        "may": {"LINK", "pack", "platform"},
        "why": "a link uses pack/ and platform/, never the other link, never sim/",
    },
    "frame": {
        "may": {"frame", "pack", "platform"},
        "why": "the frame knows no link and not sim/",
    },
}

# What test code may reach beyond its folder's rule, and where that
# allowance does not hold.
TEST_ALLOWANCE = {
    # A tests/ or testing/ folder may include and link the bench (sim/ and
    # sim/testing), any link, the copier back ends, the frame and the
    # helpers of any other tests/ or testing/ folder...
    "may": {"sim", "LINK", "OTHER_LINK", "copier", "frame", "pack", "platform", "tools"},
    # ...except where the layer under test must stay alone: the bench's
    # own tests stay within sim/ (the bench is the oracle and never sees
    # the driver), platform's within platform/, and a link's tests never
    # reach the other link.
    "none_for": {"sim", "platform"},
    "never_for_links": {"OTHER_LINK"},
}


def is_test_path(rel):
    parts = rel.split("/")
    return "tests" in parts[:-1] or "testing" in parts[:-1]


def layer_of(rel):
    """The constrained folder of a path ("link" for any link), or None."""
    parts = rel.split("/")
    if parts[0] == LINKS_DIR:
        return LINKS_DIR if len(parts) > 2 else None
    return parts[0] if parts[0] in RULES else None


def link_of(rel):
    parts = rel.split("/")
    return parts[1] if parts[0] == LINKS_DIR and len(parts) > 2 else None


def reach(src_rel, dst_rel):
    """The name a rule gives to dst as seen from src."""
    layer = layer_of(dst_rel)
    if layer == LINKS_DIR:
        return "LINK" if link_of(dst_rel) == link_of(src_rel) else "OTHER_LINK"
    if layer is not None:
        return layer
    return dst_rel.split("/")[0]


def forbidden(src_rel, dst_rel):
    """Why src may not reach dst, or None when it may."""
    layer = layer_of(src_rel)
    if layer is None:
        return None
    name = reach(src_rel, dst_rel)
    may = set(RULES[layer]["may"])
    if layer == LINKS_DIR:
        may.discard(LINKS_DIR)
    else:
        may.add(layer)
    if is_test_path(src_rel) and layer not in TEST_ALLOWANCE["none_for"]:
        allowance = set(TEST_ALLOWANCE["may"])
        if layer == LINKS_DIR:
            allowance -= TEST_ALLOWANCE["never_for_links"]
        may |= allowance
    if name in may:
        return None
    return RULES[layer]["why"]


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def source_files(root):
    for d, dirs, files in os.walk(root):
        dirs[:] = [x for x in dirs if not x.startswith(".") and x != "build"
                   and not os.path.exists(os.path.join(d, x, "CMakeCache.txt"))]
        for f in files:
            if f.endswith((".h", ".hpp", ".cpp", ".cc")):
                yield os.path.relpath(os.path.join(d, f), root)


def include_violations(root):
    found = []
    for rel in sorted(source_files(root)):
        with open(os.path.join(root, rel), errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                inc = m.group(1)
                if os.path.exists(os.path.join(root, inc)):
                    target = os.path.normpath(inc)
                elif os.path.exists(os.path.join(root, os.path.dirname(rel), inc)):
                    target = os.path.normpath(os.path.join(os.path.dirname(rel), inc))
                else:
                    continue  # a system or third-party header
                why = forbidden(rel, target)
                if why:
                    found.append(f"{rel}:{n}: includes {inc}: {why}")
    return found


def read_graph(path, root):
    """target -> (folder relative to the source root, [direct link libraries])."""
    graph = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, folder, libs = (line.split("\t") + ["", ""])[:3]
            folder = os.path.relpath(folder, root) if os.path.isabs(folder) else folder
            graph[name] = (folder.replace(os.sep, "/"), libs)
    names = set(graph)
    token = re.compile(r"[A-Za-z0-9_.+:-]+")
    for name, (folder, libs) in graph.items():
        deps = [t for t in token.findall(libs) if t in names and t != name]
        graph[name] = (folder, deps)
    return graph


def link_violations(graph):
    found = []
    for name in sorted(graph):
        folder, _ = graph[name]
        src = folder + "/CMakeLists.txt"
        # Every library the target reaches, directly or through others.
        seen, todo, via = set(), list(graph[name][1]), {}
        for d in todo:
            via.setdefault(d, d)
        while todo:
            dep = todo.pop()
            if dep in seen:
                continue
            seen.add(dep)
            for nxt in graph[dep][1]:
                if nxt not in via:
                    via[nxt] = via[dep]
                todo.append(nxt)
        for dep in sorted(seen):
            why = forbidden(src, graph[dep][0] + "/CMakeLists.txt")
            if why:
                how = "" if via[dep] == dep else f" (through {via[dep]})"
                found.append(f"target {name} ({folder}) links {dep} ({graph[dep][0]}){how}: {why}")
    return found


def check(root, graph_path):
    found = include_violations(root)
    found += link_violations(read_graph(graph_path, root))
    return found


# ------------------------------------------------------------- self-test

def plant(files, graph, top):
    """Writes a tree of files and its target graph in a new folder of top."""
    root = tempfile.mkdtemp(prefix="tree", dir=top)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    graph_path = os.path.join(root, "target_graph.txt")
    with open(graph_path, "w") as f:
        for name, folder, libs in graph:
            f.write(f"{name}\t{os.path.join(root, folder)}\t{libs}\n")
    return root, graph_path


# A tree that keeps every rule, test code's allowances included.
CLEAN_FILES = {
    "platform/clock.h": "",
    "sim/bench.h": '#include "platform/clock.h"\n',
    "sim/testing/guard.h": '#include "sim/bench.h"\n',
    "sim/tests/bench_test.cpp": '#include "sim/bench.h"\n#include "gtest/gtest.h"\n',
    "pack/pack.h": '#include "platform/clock.h"\n#include <vector>\n',
    "pack/tests/contract_test.cpp": '#include "pack/pack.h"\n#include "link/a/a.h"\n'
                                    '#include "link/b/b.h"\n#include "sim/testing/guard.h"\n'
                                    '#include "copier/backends.h"\n',
    "link/a/a.h": '#include "pack/pack.h"\n#include "a_port.h"\n',
    "link/a/a_port.h": '#include "platform/clock.h"\n',
    "link/a/tests/a_test.cpp": '#include "link/a/a.h"\n#include "sim/bench.h"\n',
    "link/b/b.h": '#include "pack/pack.h"\n',
    "frame/frame.h": '#include "pack/pack.h"\n',
    "frame/tests/frame_test.cpp": '#include "frame/frame.h"\n#include "link/a/a.h"\n'
                                  '#include "sim/bench.h"\n',
    "copier/backends.h": '#include "frame/frame.h"\n#include "link/a/a.h"\n'
                         '#include "link/b/b.h"\n#include "sim/bench.h"\n',
    "tools/programs.h": '#include "copier/backends.h"\n#include "link/b/b.h"\n',
}
CLEAN_GRAPH = [
    ("mc_platform", "platform", ""),
    ("mc_sim", "sim", "mc_platform"),
    ("mc_pack", "pack", "mc_platform"),
    ("mc_link_a", "link/a", "mc_pack;mc_platform"),
    ("mc_link_b", "link/b", "$<LINK_ONLY:mc_pack>"),
    ("mc_frame", "frame", "mc_pack"),
    ("mc_copier", "copier", "mc_frame;mc_link_a;mc_link_b;mc_sim"),
    ("contract_test", "pack/tests", "mc_link_a;mc_link_b;mc_sim;GTest::gtest"),
    ("frame_test", "frame/tests", "mc_frame;mc_copier"),
    ("a_test", "link/a/tests", "mc_link_a;mc_sim"),
]

# Each planted violation: the files and targets changed, and what the
# report must say.
PLANTED = [
    ("pack includes a link", {"pack/pack.h": '#include "link/a/a.h"\n'}, [],
     "pack/pack.h:1: includes link/a/a.h"),
    ("pack includes the bench", {"pack/copy.cpp": '#include "sim/bench.h"\n'}, [],
     "pack/copy.cpp:1: includes sim/bench.h"),
    ("a link includes the bench", {"link/a/a.cpp": '#include "sim/bench.h"\n'}, [],
     "link/a/a.cpp:1: includes sim/bench.h"),
    ("a link includes the other", {"link/b/b.cpp": '#include "link/a/a.h"\n'}, [],
     "link/b/b.cpp:1: includes link/a/a.h"),
    ("a link includes the frame", {"link/b/b.cpp": '#include "frame/frame.h"\n'}, [],
     "link/b/b.cpp:1: includes frame/frame.h"),
    ("a link's tests include the other link",
     {"link/a/tests/a_test.cpp": '#include "link/b/b.h"\n'}, [],
     "link/a/tests/a_test.cpp:1: includes link/b/b.h"),
    ("the frame includes a link", {"frame/status.cpp": '\n#include "link/b/b.h"\n'}, [],
     "frame/status.cpp:2: includes link/b/b.h"),
    ("the frame includes the bench", {"frame/frame.h": '#include "sim/bench.h"\n'}, [],
     "frame/frame.h:1: includes sim/bench.h"),
    ("the bench includes pack", {"sim/model.cpp": '#include "pack/pack.h"\n'}, [],
     "sim/model.cpp:1: includes pack/pack.h"),
    ("the bench includes a link", {"sim/front.cpp": '#include "link/a/a_port.h"\n'}, [],
     "sim/front.cpp:1: includes link/a/a_port.h"),
    ("the bench includes the frame", {"sim/serial.cpp": '#include "frame/frame.h"\n'}, [],
     "sim/serial.cpp:1: includes frame/frame.h"),
    ("the bench's tests include a link",
     {"sim/tests/bench_test.cpp": '#include "link/a/a.h"\n'}, [],
     "sim/tests/bench_test.cpp:1: includes link/a/a.h"),
    ("platform includes the bench", {"platform/clock.h": '#include "sim/bench.h"\n'}, [],
     "platform/clock.h:1: includes sim/bench.h"),
    ("a relative include into the other link",
     {"link/b/b.cpp": '#include "../a/a.h"\n'}, [],
     "link/b/b.cpp:1: includes ../a/a.h"),
    # A library that reaches a link through another is found too.
    ("pack links a link", {}, [("mc_pack", "pack", "mc_platform;mc_link_a")],
     ["target mc_pack (pack) links mc_link_a (link/a)",
      "target mc_frame (frame) links mc_link_a (link/a) (through mc_pack)"]),
    ("a link links the other", {}, [("mc_link_b", "link/b", "mc_pack;mc_link_a")],
     "target mc_link_b (link/b) links mc_link_a (link/a)"),
    ("a link links the bench", {}, [("mc_link_a", "link/a", "mc_pack;mc_sim")],
     "target mc_link_a (link/a) links mc_sim (sim)"),
    ("the bench links pack", {}, [("mc_sim", "sim", "mc_platform;mc_pack")],
     "target mc_sim (sim) links mc_pack (pack)"),
    ("the frame links the bench", {}, [("mc_frame", "frame", "mc_pack;mc_sim")],
     "target mc_frame (frame) links mc_sim (sim)"),
    ("a link's test links the other link", {},
     [("a_test", "link/a/tests", "mc_link_a;mc_sim;mc_link_b")],
     "target a_test (link/a/tests) links mc_link_b (link/b)"),
]


def self_test():
    # Every planted tree goes with the folder that holds them all.
    with tempfile.TemporaryDirectory(prefix="layers") as top:
        return planted_trees(top)


def planted_trees(top):
    failures = []
    root, graph = plant(CLEAN_FILES, CLEAN_GRAPH, top)
    clean = check(root, graph)
    if clean:
        failures.append("the clean tree is reported: " + "; ".join(clean))
    for what, files, targets, expected in PLANTED:
        changed = dict(CLEAN_FILES)
        changed.update(files)
        by_name = {t[0]: t for t in CLEAN_GRAPH}
        for t in targets:
            by_name[t[0]] = t
        root, graph = plant(changed, list(by_name.values()), top)
        found = check(root, graph)
        wanted = [expected] if isinstance(expected, str) else expected
        for w in wanted:
            if not any(f.startswith(w) for f in found):
                failures.append(f"{what}: {w!r} not found (reported: {found})")
        if len(found) != len(wanted):
            failures.append(f"{what}: {len(found)} violations, not {len(wanted)}: {found}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(PLANTED)} planted violations, {len(failures)} failures")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    found = check(argv[1], argv[2])
    for f in found:
        print(f)
    if found:
        print(f"{len(found)} include or link pairs break the layers")
        return 1
    print("the includes and the target graph keep the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
