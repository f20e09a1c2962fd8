// SPDX-License-Identifier: GPL-2.0-or-later
// Every program from a current directory of 200 characters and more: the
// names a user types keep their limits, the directory in front of them
// may be as long as the host's, the files land there, and the screen
// shows a name too long for its place shortened visibly, never wrapped.
// A current directory outside drive C is said once on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::Bytes;
using tooltest::PackImage;
using tooltest::ProgramRun;
namespace fs = std::filesystem;

PackImage data_pack() {
  PackImage p;
  p.dir("MAIN", 0x90).rec(0x90, "main record").dir("DATA", 0x91).rec(0x91, "A\tB");
  p.rec(0x91, "second\tline").end();
  return p;
}

// A directory below work/ whose path has at least 200 characters, made of
// components of 40 (a DOS user could never stand there).
fs::path long_dir(const BenchDir& b) {
  fs::path dir = b.work;
  for (int i = 0; dir.string().size() < 200; ++i) dir /= std::string(39, 'a' + i) + "x";
  fs::create_directories(dir);
  return dir;
}

struct Case {
  const char* program;
  std::vector<std::string> args;
  std::string keys;
  std::function<void(const BenchDir&, const fs::path& cwd)> setup;
  std::vector<std::string> files;  // what the run leaves in the directory
  int status;
  const char* shown;  // the start of the screen row that shows the name
};

TEST(LongCurrentDirectory, EveryProgramWorksThereAndShowsNamesCut) {
  const auto master = [](const BenchDir& b, const fs::path&) {
    b.insert(0, data_pack(), "eprom:16k");
  };
  const auto packs = [](const BenchDir& b, const fs::path&) {
    b.insert(1, data_pack(), "eprom:16k");
  };
  const auto targets = [](const BenchDir& b, const fs::path& cwd) {
    b.insert(1, tooltest::fresh_pack(2), "eprom:16k");
    tooltest::spit(cwd / "DATA.MCT", std::string("one\tline\r\ntwo\tlines\r\n"));
  };
  const auto image = [](const BenchDir& b, const fs::path& cwd) {
    b.insert_blank(1, "eprom:16k");
    const PackImage p = data_pack();
    tooltest::spit(cwd / "IMG.MCI",
                   tooltest::image_file(p.bytes, static_cast<std::uint32_t>(p.bytes.size())));
  };
  const Case cases[] = {
      {"mcdump", {"IMG", "-lLOG"}, " ", master, {"IMG.MCI", "LOG.MDL"}, 0, "SAVING TO C:\\..."},
      {"mcdumps", {"IMG", "-lLOG"}, " ", master, {"IMG.MCI", "LOG.MDL"}, 0, "SAVING TO C:\\..."},
      {"mcget", {"DATA", "-lLOG"}, " ", packs, {"DATA.MCT", "LOG.MGL"}, 0, "SAVING TO C:\\..."},
      {"mcgets", {"DATA", "-lLOG"}, " ", packs, {"DATA.MCT", "LOG.MGL"}, 0, "SAVING TO C:\\..."},
      {"mcput",
       {"DATA", "-b0", "-lLOG", "-e"},
       " ",
       targets,
       {"DATA.MCT", "LOG.MPL"},
       0,
       "READING FROM C:\\..."},
      {"mcputs",
       {"DATA", "-b0", "-lLOG", "-e"},
       " ",
       targets,
       {"DATA.MCT", "LOG.MPL"},
       0,
       "READING FROM C:\\..."},
      {"mcburns", {"IMG", "-lLOG"}, " ", image, {"IMG.MCI", "LOG.MBL"}, 0, "READING FROM C:\\..."},
      {"mcflash", {"R", "1", "OUT"}, "", packs, {"OUT.BIN"}, 0, nullptr},
      // A name that cannot be opened: the message's line keeps its width.
      {"mcburns", {"NONE"}, " ", image, {"IMG.MCI"}, 240, "ERROR: Cannot open file C:\\..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    BenchDir b;
    const fs::path cwd = long_dir(b);
    c.setup(b, cwd);
    b.work = cwd;
    const ProgramRun r = b.run(c.program, c.args, c.keys);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cwd)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.files);
    if (c.shown == nullptr) continue;
    bool found = false;
    for (const auto& shot : tooltest::snapshots(r.out)) {
      std::string joined;  // a message may go on in the next row
      for (const std::string& row : shot) {
        EXPECT_LE(row.size(), 80u) << row;
        joined += row;
      }
      const std::size_t at = joined.find(c.shown);
      if (at == std::string::npos) continue;
      found = true;
      // The end of the name is there, up to its last directory.
      const std::string last = tooltest::upper(cwd.filename().string());
      EXPECT_NE(joined.find("\\" + last + "\\", at), std::string::npos) << joined;
    }
    EXPECT_TRUE(found) << r.out;
  }
}

// A current directory of 4091 characters: every host path to a file in it
// is longer than the host takes whole, but the names relative to it work,
// for reading, writing, appending and deleting alike.
TEST(LongCurrentDirectory, NearlyTheLongestPathStillWorks) {
  BenchDir b;
  b.insert(0, data_pack(), "eprom:16k");
  b.insert(1, data_pack(), "eprom:16k");
  b.insert_blank(2, "eprom:16k");
  fs::path dir = b.work;
  while (dir.string().size() + 201 < 4091) dir /= std::string(200, 'd');
  dir /= std::string(4091 - dir.string().size() - 1, 'e');
  ASSERT_EQ(dir.string().size(), 4091u);
  fs::create_directories(dir);
  b.work = dir;
  // The test too names the files there relative to the directory.
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  tooltest::spit("PUT.MCT", std::string("one\tline\r\n"));
  const PackImage p = data_pack();
  tooltest::spit("IMG.MCI",
                 tooltest::image_file(p.bytes, static_cast<std::uint32_t>(p.bytes.size())));
  fs::current_path(back);
  struct Run {
    const char* program;
    std::vector<std::string> args;
  };
  const Run runs[] = {
      {"mcput", {"PUT", "-s", "-w1", "-lPUTLOG"}},
      {"mcputs", {"PUT", "-s", "-w1"}},
      {"mcget", {"DATA", "-s", "-w1", "-lGETLOG"}},
      {"mcgets", {"DATA", "-s", "-w1", "-a"}},
      {"mcdump", {"M", "-s"}},
      {"mcburns", {"IMG", "-s", "-w2"}},
      {"mcflash", {"R", "1", "OUT"}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.program);
    const ProgramRun run = b.run(r.program, r.args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> made = {"DATA.MCT", "GETLOG.MGL", "IMG.MCI",   "M.MCI",
                                         "OUT.BIN",  "PUT.MCT",    "PUTLOG.MPL"};
  EXPECT_EQ(names, made) << "the record file is gone";
  fs::current_path(dir);
  const std::string appended = tooltest::slurp("DATA.MCT");
  fs::current_path(back);
  EXPECT_EQ(tooltest::split_dos_lines(appended).size(), 4u) << appended;
}

TEST(LongCurrentDirectory, TypedNamesKeepTheirLimits) {
  BenchDir b;
  b.insert(0, data_pack(), "eprom:16k");
  b.work = long_dir(b);
  // A path of 51 characters typed is still too long; 50 are not (the
  // directory does not exist there: the file cannot be opened).
  const std::string path50 = std::string(49, 'P') + "\\";
  const ProgramRun too_long = b.run("mcdump", {path50 + "P\\IMG"}, " ");
  EXPECT_EQ(too_long.status, 242) << too_long.out;
  const ProgramRun fits = b.run("mcdump", {path50 + "IMG"}, " ");
  EXPECT_EQ(fits.status, 240) << fits.out;
  const ProgramRun name = b.run("mcdump", {"ABCDEFGHI"}, " ");
  EXPECT_EQ(name.status, 242) << name.out;
}

TEST(LongCurrentDirectory, LongBenchTraceAndDrivePaths) {
  for (const char* program : {"mcget", "mcgets"}) {
    SCOPED_TRACE(program);
    BenchDir b;
    b.insert(1, data_pack(), "eprom:16k");
    const fs::path deep = long_dir(b);
    const fs::path rig = deep / "rig", drive = deep / "drive";
    fs::copy(b.rig, rig, fs::copy_options::recursive);
    fs::create_directories(drive);
    const fs::path trace = deep / "trace.vcd";
    const ProgramRun r = b.run(program, {"D:DATA", "-lD:LOG"}, " ",
                               {"MCCOPIER=sim:" + rig.string(), "MCTRACE=" + trace.string(),
                                "MCDRIVE_D=" + drive.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(drive / "DATA.MCT"));
    EXPECT_TRUE(fs::exists(drive / "LOG.MGL"));
    EXPECT_GT(fs::file_size(trace), 0u);
  }
}

TEST(LongCurrentDirectory, OutsideDriveCIsSaidOnceWithWhereFilesGo) {
  BenchDir b;
  b.insert(1, data_pack(), "eprom:16k");
  const fs::path drive = b.root / "drive";
  fs::create_directories(drive);
  const ProgramRun r = b.run("mcget", {"DATA", "-lLOG"}, " ", {"MCDRIVE_C=" + drive.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string said = "the current directory " + b.work.string() +
                           " is outside drive C: (MCDRIVE_C=" + drive.string() +
                           "); files named without a path are in " + drive.string() + "\n";
  const std::size_t at = r.err.find(said);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("outside drive C", at + said.size()), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(drive / "DATA.MCT"));
  EXPECT_TRUE(fs::exists(drive / "LOG.MGL"));
  EXPECT_FALSE(fs::exists(b.work / "DATA.MCT"));

  // Standing inside it, nothing is said.
  b.work = drive;
  const ProgramRun inside = b.run("mcget", {"DATA"}, " ", {"MCDRIVE_C=" + drive.string()});
  EXPECT_EQ(inside.err.find("outside drive C"), std::string::npos) << inside.err;
}

}  // namespace
