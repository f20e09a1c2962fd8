// SPDX-License-Identifier: GPL-2.0-or-later
// A bench that cannot be saved (a directory the user cannot write, a disk
// that is full: here the file-size limit) keeps nothing a run writes: the
// packs a batch wrote are failed writes in its table and its log, never
// GOOD, and the run ends with "Failed to write to pak". A serial copier
// changes the bench in every run, so its programs say so at once, before
// any work.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace tooltest {
namespace {

enum class Way { read_only, disk_full };

ProgramRun run_where_unsaved(const BenchDir& b, Way way, const std::string& program,
                             const std::vector<std::string>& args, const std::string& keys) {
  if (way == Way::read_only) {
    fs::permissions(b.work, fs::perms::all);
    fs::permissions(b.rig,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const ProgramRun r = b.run_unprivileged(program, args, keys);
    fs::permissions(b.rig, fs::perms::owner_write, fs::perm_options::add);
    return r;
  }
  // Room for the programs' own small files, none for a pack's.
  std::vector<std::string> a{"--fsize=4096", bin(program)};
  a.insert(a.end(), args.begin(), args.end());
  return run_program("/usr/bin/prlimit", a, b.work, keys, b.env(), b.root);
}

struct Case {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  Way way;
  std::function<void(const BenchDir&)> setup;
  std::string log;                  // the log file the run writes
  std::vector<std::string> logged;  // its results of slots 1 to 8 (none: no log)
  std::vector<std::string> absent;  // files a run stopped before its work never makes
};

TEST(UnsavedBench, WrittenPacksAreFailedWritesNeverGood) {
  const auto target = [](const BenchDir& b) {
    b.insert(1, fresh_pack());
    spit(b.work / "DATA.MCT", std::string("A;B\r\nC;D\r\n"));
  };
  const auto blank = [](const BenchDir& b) {
    b.insert_blank(1);
    const Bytes image = fresh_pack().bytes;
    spit(b.work / "IMG.MCI", image_file(image, static_cast<std::uint32_t>(image.size())));
  };
  const auto source = [](const BenchDir& b) {
    PackImage p;
    p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, "A\tB").end();
    b.insert(0, p);
    b.insert(1, p);
  };
  const std::vector<std::string> first_failed = {"-7", "-3", "-3", "-3", "-3", "-3", "-3", "-3"};
  // A run that ended before its packs were tested logs its own failure.
  const std::vector<std::string> run_failed = {"-7", "-7", "-7", "-7", "-7", "-7", "-7", "-7"};
  const Case cases[] = {
      {"mcput, disk full",
       "mcput",
       {"DATA", "-s", "-w1", "-lLOG"},
       Way::disk_full,
       target,
       "LOG.MPL",
       first_failed,
       {}},
      {"mcputs, disk full",
       "mcputs",
       {"DATA", "-s", "-w1", "-lLOG"},
       Way::disk_full,
       target,
       "LOG.MPL",
       first_failed,
       {}},
      {"mcburns, disk full",
       "mcburns",
       {"IMG", "-s", "-w1", "-lLOG"},
       Way::disk_full,
       blank,
       "LOG.MBL",
       first_failed,
       {}},
      {"mcput at its prompts, disk full",
       "mcput",
       {"DATA", "-w1", "-lLOG"},
       Way::disk_full,
       target,
       "LOG.MPL",
       first_failed,
       {}},
      {"mcput, read-only bench",
       "mcput",
       {"DATA", "-s", "-w1", "-lLOG"},
       Way::read_only,
       target,
       "LOG.MPL",
       first_failed,
       {}},
      // The serial programs stop before their work.
      {"mcputs, read-only bench",
       "mcputs",
       {"DATA", "-s", "-w1", "-lLOG"},
       Way::read_only,
       target,
       "LOG.MPL",
       run_failed,
       {"TEMPREC.MPT"}},
      {"mcburns, read-only bench",
       "mcburns",
       {"IMG", "-s", "-w1"},
       Way::read_only,
       blank,
       "",
       {},
       {}},
      {"mcgets, read-only bench",
       "mcgets",
       {"DATA", "-s", "-e"},
       Way::read_only,
       source,
       "",
       {},
       {"DATA.MCT"}},
      {"mcdumps, read-only bench",
       "mcdumps",
       {"M", "-s"},
       Way::read_only,
       source,
       "",
       {},
       {"M.MCI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    c.setup(b);
    const auto before = snapshot(b.rig);
    const ProgramRun r = run_where_unsaved(b, c.way, c.program, c.args, "  \x1b");
    EXPECT_EQ(r.status, 249) << r.out << r.err;
    // Said at the start ("cannot"), or when the save failed ("could not").
    const bool serial = c.program.back() == 's';
    const char* said = c.way == Way::read_only && serial ? "bench cannot be saved: "
                                                         : "bench could not be saved: ";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.program + ": Failed to write to pak"), std::string::npos) << r.err;
    if (!c.log.empty()) {
      EXPECT_EQ(logged_results(b.work / c.log), c.logged);
    }
    for (const std::string& file : c.absent) EXPECT_FALSE(fs::exists(b.work / file)) << file;
    // The last status table does not show the pack as written.
    std::string table;
    for (const Snapshot& shot : snapshots(r.out)) {
      for (const std::string& line : shot)
        if (line.find("STATUS") != std::string::npos) table = line;
    }
    EXPECT_EQ(table.find("GOOD"), std::string::npos) << table;
    // Nothing reached the bench (a save that failed leaves no file torn).
    const auto after = snapshot(b.rig);
    for (const auto& [name, bytes] : after) {
      if (name.find(".tmp") != std::string::npos) ADD_FAILURE() << "left behind: " << name;
    }
    if (c.way == Way::read_only) {
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
}  // namespace tooltest
