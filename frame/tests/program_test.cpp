// SPDX-License-Identifier: GPL-2.0-or-later
// The program harness end to end: the copier MCCOPIER names, the trace,
// and the frame demo on a real pseudo-terminal with its screen read back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "copier/backends.h"
#include "frame/testing/program_pty.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

namespace fs = std::filesystem;
using test::EnvChanges;
using test::PtyProgram;
using test::TempDir;
using test::Terminal;

// The build must define MC_BIN_DIR as a string literal naming the directory that holds mcframe.
const std::string kFrame = std::string(MC_BIN_DIR) + "/mcframe";

// No value removes the variable, which is not the same as setting it to an empty text; the cases
// below need both.
void set_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// Puts the variables a test changes back as they were.
class SavedEnv {
 public:
  explicit SavedEnv(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // The text is copied at once, because a later setenv() may invalidate the pointer getenv()
      // returned. A variable that was unset is remembered as such and unset again at the end.
      saved_.emplace_back(n, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~SavedEnv() {
    for (const auto& [n, v] : saved_) set_env(n.c_str(), v);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ChooseCopier, ReadsTheEnvironment) {
  // Restores all three variables even when an ASSERT leaves the test early.
  const SavedEnv keep{"MCCOPIER", "XDG_DATA_HOME", "HOME"};
  struct Case {
    std::optional<std::string> mccopier, xdg, home;
    bool ok;
    CopierChoice::Kind kind;
    std::string dir;
    bool demo;
  };
  using K = CopierChoice::Kind;
  // An empty or relative XDG_DATA_HOME is passed over in favour of HOME. Only the default
  // directory may be filled with a demo bench; one named after "sim:" may not. The words are
  // matched with regard to case.
  const Case cases[] = {
      {std::nullopt, "/x", "/h", true, K::sim, "/x/memcart/rig", true},
      {"", std::nullopt, "/h", true, K::sim, "/h/.local/share/memcart/rig", true},
      {"sim", "", "/h", true, K::sim, "/h/.local/share/memcart/rig", true},
      {"sim", "rel", "/h", true, K::sim, "/h/.local/share/memcart/rig", true},
      {"sim:/b/rig", "/x", "/h", true, K::sim, "/b/rig", false},
      {"sim:rig", "/x", "/h", true, K::sim, "rig", false},
      {"hw", "/x", "/h", true, K::hw, "", false},
      {"sim:", "/x", "/h", false, K::sim, "", false},
      {"SIM", "/x", "/h", false, K::sim, "", false},
      {"hardware", "/x", "/h", false, K::sim, "", false},
      {"sim", std::nullopt, std::nullopt, false, K::sim, "", false},
  };
  for (const Case& c : cases) {
    set_env("MCCOPIER", c.mccopier);
    set_env("XDG_DATA_HOME", c.xdg);
    set_env("HOME", c.home);
    CopierChoice choice;
    std::string error;
    const bool ok = choose_copier(choice, error);
    SCOPED_TRACE(c.mccopier.value_or("(unset)"));
    ASSERT_EQ(ok, c.ok) << error;
    // On a refusal there must be a message, and the choice is not looked at; kind and dir in those
    // rows are only fillers.
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.dir, c.dir);
    EXPECT_EQ(choice.create_demo, c.demo);
  }
}

// Runs mcframe to its end on a pty, pressing keys at every prompt.
struct FrameRun {
  // Stays -1 if the program could not be started, which WIFEXITED does not take for a normal exit,
  // so the callers' first check fails.
  int status = -1;
  std::string out;
  Terminal screen;
};
FrameRun run_frame(const std::vector<std::string>& args, const EnvChanges& env) {
  std::vector<std::string> argv{kFrame};
  argv.insert(argv.end(), args.begin(), args.end());
  EnvChanges e = env;
  // emplace() leaves an entry the caller gave alone; otherwise a trace setting from the
  // developer's shell is removed for the child.
  e.emplace("MCTRACE", std::nullopt);
  PtyProgram p(argv, e);
  FrameRun r;
  if (!p.started()) return r;
  // Stepping one past each hit keeps the same prompt from being answered twice. The loop ends when
  // no further prompt is found.
  for (std::size_t at = 0; (at = p.find("PRESS ANY KEY", at)) != std::string::npos; ++at)
    p.send("x");
  r.status = p.wait();
  r.out = p.output();
  r.screen.feed(r.out);
  return r;
}

// A saved bench in its own temporary directory. The members depend on their order: dir is made
// from tmp and guard from dir, and they are destroyed in reverse, so the directory goes last.
struct BenchDir {
  TempDir tmp;
  std::string dir = tmp / "rig";
  explicit BenchDir(sim::BenchConfig config = {}) { sim::Bench::create(dir, config)->save(); }
  // Although declared below the constructor, the guard is initialised before the constructor's
  // body runs, so it exists before the bench is created.
  test::BenchGuard guard{dir};
};

TEST(Program, ABenchDirectoryThatHoldsNoBenchIsNamed) {
  TempDir tmp;
  const std::string missing = tmp / "nowhere";
  const FrameRun r = run_frame({"-s"}, {{"MCCOPIER", "sim:" + missing}});
  ASSERT_TRUE(WIFEXITED(r.status));
  // Exit statuses are the negative result codes modulo 256: -15 gives 256 - 15 = 241.
  EXPECT_EQ(WEXITSTATUS(r.status), 241);
  EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
  // A directory named by the user is not created when it is missing, unlike the default one.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(Program, AnUnknownCopierIsRefused) {
  const FrameRun r = run_frame({"-s"}, {{"MCCOPIER", "parallel"}});
  ASSERT_TRUE(WIFEXITED(r.status));
  // 232 is 256 - 24, the same status that invalid parameters give.
  EXPECT_EQ(WEXITSTATUS(r.status), 232);
  EXPECT_NE(r.out.find("MCCOPIER=parallel"), std::string::npos) << r.out;
}

TEST(Program, TheDefaultBenchIsMadeAsTheDemoBenchWhenMissing) {
  TempDir tmp;
  const std::string home = tmp / "data";
  const FrameRun r = run_frame({"-s"}, {{"MCCOPIER", std::nullopt}, {"XDG_DATA_HOME", home}});
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  auto bench = sim::Bench::open(home + "/memcart/rig");
  test::BenchGuard guard(*bench);
  EXPECT_TRUE(bench->occupied(0)) << "the demo bench has a master pack";
}

TEST(Program, ACopierThatDoesNotAnswer) {
  sim::BenchConfig none;
  // Type 0 makes a bench with no copier that answers. The bench itself opens, so the failure comes
  // from the copier and is shown on the screen, -s not being given.
  none.type = 0;
  BenchDir b(none);
  const FrameRun r = run_frame({}, {{"MCCOPIER", "sim:" + b.dir}});
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 241);
  EXPECT_NE(r.screen.dump().find("ERROR: Copier not present"), std::string::npos)
      << r.screen.dump();
}

TEST(Program, TraceOfThePortLines) {
  BenchDir b;
  const std::string vcd = b.tmp / "port.vcd";
  std::vector<std::string> argv{kFrame, "-s"};
  PtyProgram p(argv, {{"MCCOPIER", "sim:" + b.dir}, {"MCTRACE", vcd}});
  // The trace file is read only after the program has ended, when it is complete.
  const int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << p.output();
  std::ifstream in(vcd);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("$timescale"), std::string::npos);
  EXPECT_NE(text.find("strobe"), std::string::npos);
  EXPECT_EQ(p.output().find("trace"), std::string::npos) << p.output();
}

// A trace is a look at the lines, not the job: one that cannot be written
// is named on standard error at the end, and the run's result stands.
TEST(Program, ATraceThatCannotBeWrittenIsNamedAndTheRunStands) {
  BenchDir b;
  PtyProgram p({kFrame, "-s"}, {{"MCCOPIER", "sim:" + b.dir}, {"MCTRACE", "/dev/full"}});
  const int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << p.output();
  // The line ends in \r\n because the pseudo-terminal turns each newline into that pair. The exit
  // status above stays 0 in spite of the lost trace.
  EXPECT_NE(p.output().find("mcframe: trace file /dev/full: No space left on device; the trace is "
                            "incomplete\r\n"),
            std::string::npos)
      << p.output();
}

// The status table as the terminal shows it.
struct TableCase {
  std::vector<std::string> args;
  std::vector<std::string> labels;  // slots 1-8
  // At most one bell for the whole table, however many slots failed: 0 if all eight are good, 1 in
  // the other cases.
  int bells;
};

class StatusOnTerminal : public ::testing::TestWithParam<TableCase> {};

TEST_P(StatusOnTerminal, DigitsAndLabelsStandInTheirColumns) {
  const TableCase& c = GetParam();
  BenchDir b;
  std::vector<std::string> argv{kFrame};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  PtyProgram p(argv, {{"MCCOPIER", "sim:" + b.dir}, {"MCTRACE", std::nullopt}});
  // The prompt comes after the table, so once it has arrived the table is complete in the output.
  ASSERT_TRUE(p.read_until("PRESS ANY KEY")) << p.output();
  Terminal t;
  t.feed(p.output());

  EXPECT_EQ(t.span(6, 9, 11), "PAK") << t.dump();
  EXPECT_EQ(t.span(7, 7, 12), "STATUS") << t.dump();
  for (int k = 1; k <= 8; ++k) {
    // Digits stand seven columns apart: slot 1 at column 18 and slot 8 at 67. Each label takes the
    // seven columns around its digit, for slot 1 columns 15 to 21, both ends included.
    EXPECT_EQ(t.at(6, 11 + 7 * k), static_cast<char>('0' + k)) << t.dump();
    EXPECT_EQ(t.span(7, 8 + 7 * k, 14 + 7 * k), c.labels[k - 1]) << "slot " << k;
  }
  EXPECT_EQ(t.bells(), c.bells);

  p.send("x");
  const int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The program must put the terminal mode back as it found it, or the user's shell would be left
  // with the changed one.
  EXPECT_TRUE(test::same_mode(p.mode(), p.initial_mode()));
}

// Each label is padded to the full seven columns, so the comparison also catches text left or
// shifted beside it.
const std::string G = "  GOOD ", E = " ----- ", B = "  BAD  ";
// Without -t a failed code shows as BAD; with it, codes that have a label of their own show that,
// and the rest, such as -4 or 1, stay BAD. Slots without a code show dashes, and so does -3.
// Option letters work in either case and order.
INSTANTIATE_TEST_SUITE_P(
    Tables, StatusOnTerminal,
    ::testing::Values(
        TableCase{{"-r-3"}, {E, E, E, E, E, E, E, E}, 1},
        TableCase{{"-r0,-1"}, {G, B, E, E, E, E, E, E}, 1},
        TableCase{{"-t", "-r0,-1"}, {G, " BLANK ", E, E, E, E, E, E}, 1},
        TableCase{{"-r0,0,0,0,0,0,0,0"}, {G, G, G, G, G, G, G, G}, 0},
        TableCase{{"-T", "-R0,-2,-5,-7,-8,-9,-11,-28"},
                  {G, " BSIZE ", " NBLNK ", " FWRIT ", " BHEAD ", " TSMAL ", " FVERY ", " NFILE "},
                  1},
        TableCase{{"-r-4,-6,-12,-99,1,-28", "-t"}, {B, B, B, B, B, " NFILE ", E, E}, 1},
        TableCase{{"-r-4,-6,-12,-99,1,-28"}, {B, B, B, B, B, B, E, E}, 1}));

TEST(Program, WithoutCodesThePacksOnTheCopierAreTested) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  {
    // The bench is saved and closed at the end of this block, before the guard and the program
    // turn to the same directory.
    auto bench = sim::Bench::create(dir, sim::BenchConfig{});
    bench->insert(2, sim::PackKind::parse("eprom:32k"));  // blank
    sim::PackOptions junk;
    // Not a valid pack header, so slot 5 must show BHEAD, while the untouched pack in slot 2 shows
    // BLANK and the empty slot 1 dashes.
    junk.image = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    bench->insert(5, sim::PackKind::parse("eprom:16k"), junk);
    bench->save();
  }
  test::BenchGuard guard(dir);
  PtyProgram p({kFrame, "-t"}, {{"MCCOPIER", "sim:" + dir}, {"MCTRACE", std::nullopt}});
  ASSERT_TRUE(p.read_until("PRESS ANY KEY")) << p.output();
  Terminal t;
  t.feed(p.output());
  EXPECT_EQ(t.span(7, 8 + 7 * 1, 14 + 7 * 1), E);
  EXPECT_EQ(t.span(7, 8 + 7 * 2, 14 + 7 * 2), " BLANK ") << t.dump();
  EXPECT_EQ(t.span(7, 8 + 7 * 5, 14 + 7 * 5), " BHEAD ") << t.dump();
  p.send("x");
  EXPECT_EQ(WEXITSTATUS(p.wait()), 0);
}

// The message the run ends with, and its exit status.
TEST(Program, TheFinalMessageAndExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    int status;
  };
  BenchDir b;
  // The code after -m becomes the exit status modulo 256: -16 gives 240, -28 gives 228 and -13
  // gives 243. The name after -n is completed with .MCT for the message. Nine codes after -r are
  // one more than there are slots, hence the refusal.
  const Case cases[] = {
      {{"-m-16", "-nC:\\X\\DATA"}, "ERROR: Cannot open file C:\\X\\DATA.MCT", 240},
      {{"-m-28"}, "ERROR: unknown error [-28]", 228},
      {{"-m-13"}, "ERROR: Unexpected break in program", 243},
      {{"-z"}, "ERROR: Invalid parameters", 232},
      {{"-r0,1,2,3,4,5,6,7,8"}, "ERROR: Invalid parameters", 232},
      {{"-m0"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const FrameRun r = run_frame(c.args, {{"MCCOPIER", "sim:" + b.dir}});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), c.status);
    if (c.text.empty()) {
      // A run that ends well must show no error at all, so here the absence of the word is what
      // counts.
      EXPECT_EQ(r.screen.dump().find("ERROR:"), std::string::npos) << r.screen.dump();
    } else {
      EXPECT_NE(r.screen.dump().find(c.text), std::string::npos) << r.screen.dump();
    }
  }
}

}  // namespace
}  // namespace mc
