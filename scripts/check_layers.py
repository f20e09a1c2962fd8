#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The layers of the suite, held against the sources and the build.

Calls go one way: tool -> frame and pack access -> link -> port/device ->
(hardware or the simulated bench). This checker reads every #include of
the sources and the build's own target graph (the file the build writes
with each target's folder and the libraries it links) and fails on any
include or link that the rules below forbid, on any cast to a link's
realisation or class derived from one that its rule does not allow, and on
protected hooks of a realisation that its rule does not list.

  check_layers.py SOURCE_DIR TARGET_GRAPH   check a tree and its build
  check_layers.py --self-test               plant each kind of violation in
                                            a tree of its own and check
                                            that it is found

The rules are data: for each folder of code, what it may include and
link at all. Test code (a file in a tests/ or testing/ folder, or a target
made there) has allowances of its own, written as rules too; a helper that
other folders' tests use lives in a testing/ folder.
"""

import fnmatch
import os
import re
import sys
import tempfile

# The folders whose code may reach only what their rule lists (besides
# itself). A rule holds for the files of its folder and of the folders in
# it; "X/*" holds for every folder directly in X, and the rule of the
# longest path wins. An entry of "may" is a folder or a file, or a pattern
# of files where "*" stands for one name (a folder's library may be linked
# when one of its files may be included), "link" any
# link, "LINK" the link's own folder (in the links' rule) and "TESTING" the
# helpers of any testing/ folder. Folders without a rule (dist/, sigrok/)
# hold only data and their tests.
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
    LINKS_DIR + "/*": {
        "may": {"LINK", "pack", "platform"},
        "why": "a link uses pack/ and platform/, never the other link, never sim/",
    },
    "frame": {
        "may": {"frame", "pack", "platform"},
        "why": "the frame knows no link and not sim/",
    },
    "copier": {
        "may": {"copier", "link", "sim", "frame", "pack", "platform"},
        "why": "the back ends sit on the links and the bench and never know a program",
    },
    "tools": {
        "may": {"tools", "copier", "frame", "pack", "platform", "link/*/*_texts.h"},
        "why": "the table of programs opens the copier through copier/ and knows a link "
               "only by its texts, never the bench",
    },
    "tools/*": {
        "may": {"tools", "frame", "pack", "platform"},
        "why": "a program works through the pack access and the frame: no link, no back "
               "end, never the bench",
    },
    "tools/mcframe": {
        "may": {"tools", "copier", "frame", "pack", "platform",
                "link/parallel/parallel_pack_access.h"},
        "why": "mcframe, the frame's demonstration, reaches the parallel link only to hold "
               "its voltage, never the bench",
    },
    "flash": {
        "may": {"flash", "copier", "frame", "pack", "platform",
                "link/parallel/parallel_pack_access.h", "link/parallel/parallel_port.h"},
        "why": "mcflash extends the parallel link through its hooks; it never reaches the "
               "serial link or the bench",
    },
    "rig": {
        "may": {"rig", "sim", "platform"},
        "why": "mcrig works on the bench alone: no pack access, no link, no frame",
    },
    "bench": {
        "may": {"bench", "tools", "flash", "copier", "link", "sim", "frame", "pack",
                "platform", "TESTING"},
        "why": "a benchmark runs the suite's code on the bench and shares test helpers "
               "only through testing/ folders",
    },
    "fuzz": {
        "may": {"fuzz", "tools", "flash", "link", "sim", "frame", "pack", "platform",
                "TESTING"},
        "why": "a fuzz target drives a reader of outside bytes, never a back end",
    },
}

# What test code may reach beyond its folder's rule, and where that
# allowance does not hold.
TEST_ALLOWANCE = {
    # A tests/ or testing/ folder may include and link the bench (sim/ and
    # sim/testing), any link, the copier back ends, the frame, the programs,
    # mcrig's and mcflash's code and every testing/ folder...
    "may": {"sim", "link", "copier", "frame", "pack", "platform", "tools", "rig", "flash",
            "TESTING"},
    # ...except where the layer under test must stay alone: the bench's
    # own tests stay within sim/ (the bench is the oracle and never sees
    # the driver), platform's within platform/, and a link's tests never
    # reach the other link.
    "none_for": {"sim", "platform"},
}

# A test helper that tests of other folders use lives in a testing/ folder.
TESTS_OF_ANOTHER = ("a helper that other folders use lives in a testing/ folder, never in "
                    "another folder's tests/")

# A realisation of the pack access that code above the links reaches
# itself: who may reach it behind a PackAccess by dynamic_cast, who may
# derive from it (test code may too), and the protected hooks it gives a
# derived class, which are exactly these.
REALISATIONS = {
    "ParallelPackAccess": {
        "cast": {"tools/mcframe", "frame/tests"},
        "derive": {"flash"},
        "header": "link/parallel/parallel_pack_access.h",
        "hooks": {"type_from_header_asked", "header_probe_type", "judge_header",
                  "type_from_header", "segmented"},
    },
}
# The pack access's own classes: the interface and the base of the defaults.
PACK_ACCESS_CLASSES = {"PackAccess", "PackAccessBase"}


def is_test_path(rel):
    parts = rel.split("/")
    return "tests" in parts[:-1] or "testing" in parts[:-1]


def rule_key(rel):
    """The key of the rule that holds for a path, or None."""
    parts = rel.split("/")
    best, score = None, 0
    for key in RULES:
        kp = key.split("/")
        if kp[-1] == "*":
            n = len(kp) - 1
            # a file inside a folder of the folder
            if len(parts) > n + 1 and parts[:n] == kp[:-1] and n + 0.5 > score:
                best, score = key, n + 0.5
        elif len(parts) > len(kp) and parts[:len(kp)] == kp and len(kp) > score:
            best, score = key, len(kp)
    return best


def link_of(rel):
    parts = rel.split("/")
    return parts[1] if parts[0] == LINKS_DIR and len(parts) > 2 else None


def reaches(src_rel, dst_rel, entry):
    """Whether one entry of a may list lets src reach dst."""
    parts = dst_rel.split("/")
    if entry == "LINK":
        return link_of(src_rel) is not None and link_of(dst_rel) == link_of(src_rel)
    if entry == "link":
        return link_of(dst_rel) is not None
    if entry == "TESTING":
        return "testing" in parts[:-1]
    if "*" in entry:
        # A pattern of files: each "*" stands for one name.
        return fnmatch.fnmatchcase(dst_rel, entry) and dst_rel.count("/") == entry.count("/")
    if dst_rel == entry or dst_rel.startswith(entry + "/"):
        return True
    # A folder's library, when one of its files may be included.
    return parts[-1] == "CMakeLists.txt" and os.path.dirname(entry) == os.path.dirname(dst_rel)


def forbidden(src_rel, dst_rel):
    """Why src may not reach dst, or None when it may."""
    parts = dst_rel.split("/")
    if "tests" in parts[:-1]:
        owner = "/".join(parts[:parts.index("tests")])
        if not src_rel.startswith(owner + "/"):
            return TESTS_OF_ANOTHER
    key = rule_key(src_rel)
    if key is None:
        return None
    if key.endswith("/*"):
        own = "/".join(src_rel.split("/")[:len(key.split("/"))])
    else:
        own = key
    may = set(RULES[key]["may"])
    if link_of(src_rel) is None:
        may.add(own)
    if is_test_path(src_rel) and key not in TEST_ALLOWANCE["none_for"]:
        allowance = set(TEST_ALLOWANCE["may"])
        if link_of(src_rel) is not None:
            # a link's tests never reach the other link
            allowance = (allowance - {"link"}) | {"LINK"}
        may |= allowance
    if any(reaches(src_rel, dst_rel, m) for m in may):
        return None
    return RULES[key]["why"]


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
        # Every library the target reaches, directly or through others, with
        # the direct one it is reached through. A library reached through
        # one whose folder may link it is that folder's business.
        seen, todo, via = set(), [(name, d) for d in graph[name][1]], {}
        reported = set()
        while todo:
            parent, dep = todo.pop()
            first = dep if parent == name else via[parent]
            why = forbidden(src, graph[dep][0] + "/CMakeLists.txt")
            if why and dep not in reported and (
                    parent == name or forbidden(graph[parent][0] + "/CMakeLists.txt",
                                                graph[dep][0] + "/CMakeLists.txt")):
                reported.add(dep)
                how = "" if first == dep else f" (through {first})"
                found.append(f"target {name} ({folder}) links {dep} ({graph[dep][0]}){how}: {why}")
            if dep in seen:
                continue
            seen.add(dep)
            via[dep] = first
            todo.extend((dep, nxt) for nxt in graph[dep][1])
    return sorted(found)


CAST = re.compile(r"dynamic_cast<\s*(?:const\s+)?(?:mc::)?(\w+)\s*[&*]")
DERIVE = re.compile(r"\b(?:class|struct)\s+\w+(?:\s+final)?\s*:\s*(?:public\s+)?(?:mc::)?(\w+)")
VIRTUAL = re.compile(r"\bvirtual\b[^;{(]*?\b(\w+)\s*\(")


def under(rel, folders):
    return any(rel == f or rel.startswith(f + "/") for f in folders)


def realisation_violations(root):
    """Casts to a realisation and classes derived from one where its rule
    does not allow them, and protected hooks that its rule does not list."""
    found = []
    for rel in sorted(source_files(root)):
        with open(os.path.join(root, rel), errors="replace") as f:
            text = f.read()
        for m in CAST.finditer(text):
            cls = m.group(1)
            if not cls.endswith("PackAccess") or cls in PACK_ACCESS_CLASSES:
                continue
            n = text.count("\n", 0, m.start()) + 1
            allowed = REALISATIONS.get(cls, {}).get("cast", set())
            if not under(rel, allowed):
                found.append(f"{rel}:{n}: casts to {cls}: only "
                             f"{', '.join(sorted(allowed)) or 'no code'} may reach it behind "
                             "a PackAccess")
        for m in DERIVE.finditer(text):
            cls = m.group(1)
            if not cls.endswith("PackAccess") or cls in PACK_ACCESS_CLASSES:
                continue
            n = text.count("\n", 0, m.start()) + 1
            rule = REALISATIONS.get(cls, {})
            home = os.path.dirname(rule.get("header", ""))
            if is_test_path(rel) or under(rel, rule.get("derive", set()) | {home}):
                continue
            found.append(f"{rel}:{n}: derives from {cls}: only "
                         f"{', '.join(sorted(rule.get('derive', set()))) or 'test code'} "
                         "extends it, through its protected hooks")
    for cls, rule in sorted(REALISATIONS.items()):
        path = os.path.join(root, rule["header"])
        if not os.path.exists(path):
            continue
        with open(path, errors="replace") as f:
            text = f.read()
        hooks, section = set(), None
        for line in text.splitlines():
            label = re.match(r"\s*(public|protected|private)\s*:", line)
            if label:
                section = label.group(1)
            elif section == "protected":
                hooks |= set(VIRTUAL.findall(line))
        if hooks != rule["hooks"]:
            found.append(f"{rule['header']}: the protected hooks of {cls} are "
                         f"{sorted(hooks)}, not {sorted(rule['hooks'])} as its rule says")
    return found


def check(root, graph_path):
    found = include_violations(root)
    found += realisation_violations(root)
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


# The parallel realisation's header with its protected hooks.
PARALLEL_HOOKS = """ protected:
  virtual bool type_from_header_asked(std::uint16_t type) const { return type != 0; }
  virtual std::uint16_t header_probe_type() const;
  virtual std::int16_t judge_header(SlotRecord& r,
                                    bool from_header) const;
  virtual std::uint16_t type_from_header(const SlotRecord& r) const;
  virtual bool segmented(std::uint16_t type) const;
"""
PARALLEL_HEADER = ('#include "pack/pack.h"\nclass ParallelPackAccess : public PackAccessBase {\n'
                   ' public:\n  virtual ~ParallelPackAccess();\n' + PARALLEL_HOOKS +
                   ' private:\n  virtual void advance_read();\n};\n')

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
    "tools/programs.h": '#include "copier/backends.h"\n#include "link/serial/serial_texts.h"\n',
    "tools/programs.cpp": '#include "tools/programs.h"\n#include "tools/mcget/mcget.h"\n',
    "tools/mcget/mcget.h": '#include "frame/frame.h"\n#include "pack/pack.h"\n'
                           '#include "tools/image/image_file.h"\n',
    "tools/image/image_file.h": '#include "pack/pack.h"\n',
    "tools/mcget/tests/mcget_test.cpp": '#include "tools/mcget/mcget.h"\n#include "sim/bench.h"\n'
                                        '#include "link/a/testing/script.h"\n',
    "tools/mcput/tests/mcput_test.cpp": '#include "link/parallel/parallel_pack_access.h"\n'
                                        'class Decaying : public mc::ParallelPackAccess {};\n',
    "tools/mcframe/mcframe.cpp": '#include "copier/backends.h"\n#include "tools/programs.h"\n'
                                 '#include "link/parallel/parallel_pack_access.h"\n'
                                 'void hold(PackAccess& zz) {\n'
                                 '  if (auto* p = dynamic_cast<ParallelPackAccess*>(&zz)) p->hold();\n'
                                 '}\n',
    "frame/tests/break_test.cpp": '#include "link/parallel/parallel_pack_access.h"\n'
                                  'auto& p = dynamic_cast<ParallelPackAccess&>(zz.realisation());\n',
    "link/parallel/parallel_pack_access.h": PARALLEL_HEADER,
    "link/parallel/parallel_port.h": '#include "platform/clock.h"\n',
    "link/parallel/parallel_texts.h": "",
    "link/serial/serial_texts.h": "",
    "link/a/testing/script.h": '#include "link/a/a.h"\n',
    "flash/flash_access.h": '#include "link/parallel/parallel_pack_access.h"\n'
                            '#include "link/parallel/parallel_port.h"\n#include "copier/backends.h"\n'
                            'class FlashPackAccess final : public ParallelPackAccess {};\n',
    "rig/rig.cpp": '#include "sim/bench.h"\n#include "platform/clock.h"\n',
    "bench/read_bench.cpp": '#include "tools/mcget/mcget.h"\n#include "copier/backends.h"\n'
                            '#include "sim/testing/guard.h"\n#include "flash/flash_access.h"\n',
    "fuzz/walk_fuzz.cpp": '#include "tools/mcget/mcget.h"\n#include "link/a/testing/script.h"\n'
                          '#include "sim/bench.h"\n',
    "copier/connection.h": '#include "pack/pack.h"\n'
                           'class ConnectionPackAccess final : public PackAccess {};\n',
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
    ("mc_link_parallel", "link/parallel", "mc_pack"),
    ("mc_mcget", "tools/mcget", "mc_frame;mc_pack"),
    ("mc_programs", "tools", "mc_mcget;mc_copier"),
    ("mcget", "tools", "mc_programs"),
    ("mcframe", "tools/mcframe", "mc_frame;mc_copier;mc_link_parallel"),
    ("mc_flash", "flash", "mc_copier;mc_frame;mc_link_parallel"),
    ("mc_rig", "rig", "mc_sim;mc_platform"),
    ("read_bench", "bench", "mc_mcget;mc_flash;mc_copier;mc_sim"),
    ("replay_walk", "fuzz", "mc_mcget;mc_link_a;mc_sim"),
    ("mcget_test", "tools/mcget/tests", "mc_mcget;mc_copier;mc_sim;mc_rig"),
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
    # The programs, mcframe, mcflash, mcrig, the benchmarks, the fuzz
    # targets and the back ends.
    ("a program includes the bench", {"tools/mcget/mcget.cpp": '#include "sim/bench.h"\n'}, [],
     "tools/mcget/mcget.cpp:1: includes sim/bench.h"),
    ("a program includes a link", {"tools/mcget/mcget.cpp": '#include "link/a/a.h"\n'}, [],
     "tools/mcget/mcget.cpp:1: includes link/a/a.h"),
    ("a program includes a link's texts",
     {"tools/mcput/mcput.cpp": '#include "link/parallel/parallel_texts.h"\n'}, [],
     "tools/mcput/mcput.cpp:1: includes link/parallel/parallel_texts.h"),
    ("a program includes a back end", {"tools/mcput/mcput.cpp": '#include "copier/backends.h"\n'},
     [], "tools/mcput/mcput.cpp:1: includes copier/backends.h"),
    ("the table of programs includes the bench",
     {"tools/program_main.cpp": '#include "sim/bench.h"\n'}, [],
     "tools/program_main.cpp:1: includes sim/bench.h"),
    ("the table of programs includes a link beyond its texts",
     {"tools/programs.cpp": '#include "link/parallel/parallel_port.h"\n'}, [],
     "tools/programs.cpp:1: includes link/parallel/parallel_port.h"),
    ("mcframe includes the bench", {"tools/mcframe/hold.cpp": '#include "sim/bench.h"\n'}, [],
     "tools/mcframe/hold.cpp:1: includes sim/bench.h"),
    ("mcframe includes the serial link",
     {"tools/mcframe/hold.cpp": '#include "link/serial/serial_texts.h"\n'}, [],
     "tools/mcframe/hold.cpp:1: includes link/serial/serial_texts.h"),
    ("mcflash includes the bench", {"flash/mcflash.cpp": '#include "sim/bench.h"\n'}, [],
     "flash/mcflash.cpp:1: includes sim/bench.h"),
    ("mcflash includes the serial link",
     {"flash/mcflash.cpp": '#include "link/serial/serial_texts.h"\n'}, [],
     "flash/mcflash.cpp:1: includes link/serial/serial_texts.h"),
    ("mcflash includes more of the parallel link than its hooks",
     {"flash/mcflash.cpp": '#include "link/parallel/parallel_texts.h"\n'}, [],
     "flash/mcflash.cpp:1: includes link/parallel/parallel_texts.h"),
    ("the back ends include a program", {"copier/backends.cpp": '#include "tools/programs.h"\n'},
     [], "copier/backends.cpp:1: includes tools/programs.h"),
    ("mcrig includes pack", {"rig/rig.cpp": '#include "pack/pack.h"\n'}, [],
     "rig/rig.cpp:1: includes pack/pack.h"),
    ("mcrig includes a link", {"rig/main.cpp": '#include "link/a/a.h"\n'}, [],
     "rig/main.cpp:1: includes link/a/a.h"),
    ("a fuzz target includes a back end", {"fuzz/open_fuzz.cpp": '#include "copier/backends.h"\n'},
     [], "fuzz/open_fuzz.cpp:1: includes copier/backends.h"),
    ("a benchmark includes another folder's tests",
     {"bench/line_bench.cpp": '#include "sim/tests/peer.h"\n', "sim/tests/peer.h": ""}, [],
     "bench/line_bench.cpp:1: includes sim/tests/peer.h"),
    ("a test includes another folder's tests",
     {"pack/tests/walk_test.cpp": '#include "link/a/tests/rig.h"\n', "link/a/tests/rig.h": ""}, [],
     "pack/tests/walk_test.cpp:1: includes link/a/tests/rig.h"),
    ("a program's test includes another program's tests",
     {"tools/mcget/tests/put_test.cpp": '#include "tools/mcput/tests/lines.h"\n',
      "tools/mcput/tests/lines.h": ""}, [],
     "tools/mcget/tests/put_test.cpp:1: includes tools/mcput/tests/lines.h"),
    ("a program casts to the parallel link",
     {"tools/mcget/mcget.cpp": 'auto* p = dynamic_cast<ParallelPackAccess*>(&zz);\n'}, [],
     "tools/mcget/mcget.cpp:1: casts to ParallelPackAccess"),
    ("the frame casts to the parallel link",
     {"frame/run.cpp": '\nauto& p = dynamic_cast<const mc::ParallelPackAccess&>(zz);\n'}, [],
     "frame/run.cpp:2: casts to ParallelPackAccess"),
    ("mcframe casts to the serial link",
     {"tools/mcframe/hold.cpp": 'auto& s = dynamic_cast<SerialPackAccess&>(zz);\n'}, [],
     "tools/mcframe/hold.cpp:1: casts to SerialPackAccess"),
    ("a program derives from the parallel link",
     {"tools/mcput/mcput.cpp": 'class Held final : public ParallelPackAccess {};\n'}, [],
     "tools/mcput/mcput.cpp:1: derives from ParallelPackAccess"),
    ("the back ends derive from the serial link",
     {"copier/backends.cpp": 'struct Quiet : mc::SerialPackAccess {};\n'}, [],
     "copier/backends.cpp:1: derives from SerialPackAccess"),
    ("a sixth protected hook",
     {"link/parallel/parallel_pack_access.h": PARALLEL_HEADER.replace(
         " private:", "  virtual void advance_read();\n private:")}, [],
     "link/parallel/parallel_pack_access.h: the protected hooks of ParallelPackAccess"),
    ("a hook made private",
     {"link/parallel/parallel_pack_access.h": PARALLEL_HEADER.replace(
         "  virtual bool segmented", " private:\n  virtual bool segmented")}, [],
     "link/parallel/parallel_pack_access.h: the protected hooks of ParallelPackAccess"),
    ("a program links the bench", {}, [("mc_mcget", "tools/mcget", "mc_frame;mc_pack;mc_sim")],
     ["target mc_mcget (tools/mcget) links mc_sim (sim)",
      "target mc_programs (tools) links mc_sim (sim) (through mc_mcget)",
      "target mcget (tools) links mc_sim (sim) (through mc_programs)"]),
    ("a program links a link", {}, [("mc_mcget", "tools/mcget", "mc_frame;mc_pack;mc_link_b")],
     ["target mc_mcget (tools/mcget) links mc_link_b (link/b)",
      "target mc_programs (tools) links mc_link_b (link/b) (through mc_mcget)",
      "target mcget (tools) links mc_link_b (link/b) (through mc_programs)"]),
    ("mcrig links pack", {}, [("mc_rig", "rig", "mc_sim;mc_pack")],
     "target mc_rig (rig) links mc_pack (pack)"),
    ("mcflash links the other link", {}, [("mc_flash", "flash", "mc_copier;mc_link_b")],
     "target mc_flash (flash) links mc_link_b (link/b)"),
    ("the back ends link a program", {}, [("mc_copier", "copier",
                                           "mc_frame;mc_link_a;mc_link_b;mc_sim;mc_mcget")],
     "target mc_copier (copier) links mc_mcget (tools/mcget)"),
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
        # Nothing else is found, but the targets above that reach the
        # planted link through the library that breaks the rule.
        linked = {re.sub(r" \(through .*", "", w).split(" links ")[-1]
                  for w in wanted if w.startswith("target ")}
        extra = [f for f in found if not any(f.startswith(w) for w in wanted)
                 and not (" (through " in f and f.split(" links ")[1].split(" (through ")[0]
                          in linked)]
        if extra:
            failures.append(f"{what}: found besides: {extra}")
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
