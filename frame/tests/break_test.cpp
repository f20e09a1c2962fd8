// A break (Ctrl-C, a terminating signal) ends a run cleanly: packs powered
// off, the terminal restored, the bench saved whole, exit status 243.
#include "platform/break.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "copier/backends.h"
#include "frame/program.h"
#include "frame/tests/program_pty.h"
#include "pack/pack.h"
#include "pack/parallel_pack_access.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

using test::PtyProgram;
using test::TempDir;
using test::Terminal;

// The power state the bench recorded when it was last saved.
int saved_power(const std::string& dir) {
  std::ifstream in(dir + "/bench.json");
  const auto j = nlohmann::json::parse(in);
  return j.at("power").get<int>();
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// A bench with packs whose bytes the test knows.
struct KnownBench {
  TempDir tmp;
  std::string dir = tmp / "rig";
  std::vector<std::uint8_t> slot1, slot3;
  test::BenchGuard guard{dir};
  KnownBench() {
    auto bench = sim::Bench::create(dir, sim::BenchConfig{});
    sim::PackOptions a, b;
    a.image = pattern(300, 0x11);
    b.image = pattern(100, 0x5A);
    bench->insert(1, sim::PackKind::parse("eprom:32k"), a);
    bench->insert(3, sim::PackKind::parse("ram:8k"), b);
    bench->save();
    slot1 = bench->bytes(1);
    slot3 = bench->bytes(3);
  }
  void expect_whole() const {
    auto bench = sim::Bench::open(dir);
    EXPECT_EQ(bench->bytes(1), slot1);
    EXPECT_EQ(bench->bytes(3), slot3);
    EXPECT_FALSE(bench->occupied(2));
  }
};

// How the break comes: a signal sent to the program, or Ctrl-C typed on
// its terminal (the terminal raises SIGINT).
struct BreakWay {
  int signal_number;  // 0: type Ctrl-C
};

class BreakOnTerminal : public ::testing::TestWithParam<BreakWay> {};

TEST_P(BreakOnTerminal, UnderProgrammingVoltageEndsPoweredOffAndRestored) {
  KnownBench kb;
  PtyProgram p({std::string(MC_BIN_DIR) + "/mcframe", "-h"},
               {{"MCCOPIER", "sim:" + kb.dir}, {"MCTRACE", std::nullopt}});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.read_until("PRESS ANY KEY")) << p.output();

  // Holding: programming voltage on, as saved by the program, and the
  // terminal in its raw key mode.
  EXPECT_EQ(saved_power(kb.dir), 3);
  EXPECT_EQ(p.mode().c_lflag & ICANON, 0u);

  if (GetParam().signal_number != 0) {
    kill(p.pid(), GetParam().signal_number);
  } else {
    p.send("\x03");
  }
  const int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status)) << p.output();
  EXPECT_EQ(WEXITSTATUS(status), 243);

  Terminal t;
  t.feed(p.output());
  EXPECT_NE(t.dump().find("ERROR: Unexpected break in program"), std::string::npos) << t.dump();
  EXPECT_TRUE(test::same_mode(p.mode(), p.initial_mode()));
  EXPECT_EQ(saved_power(kb.dir), 0);
  kb.expect_whole();
}

INSTANTIATE_TEST_SUITE_P(Ways, BreakOnTerminal,
                         ::testing::Values(BreakWay{SIGINT}, BreakWay{SIGTERM}, BreakWay{0}));

// The harness in this process: a signal raised while a tool works is
// noticed by the next port cycle.
constexpr ProgramDescriptor kProgram{"MCTEST",           "TEST", " ",     "MCTEST",
                                     kParallelPortUsage, "1.4",  nullptr, Link::parallel};

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MCCOPIER", ("sim:" + kb.dir).c_str(), 1);
    unsetenv("MCTRACE");
  }
  KnownBench kb;
  char name[8] = "mctest";
  char* argv[2] = {name, nullptr};
};

TEST_F(Harness, SignalDuringPortWorkBecomesABreak) {
  bool after_signal = false;
  const int status =
      run_copier_program(kProgram, 1, argv, [&](Frame& f, PackAccess& zz, int, char**) {
        f.ut_init();
        f.argv_s[0] = "";  // silence: nothing on this test's output
        EXPECT_EQ(f.ut_zzinit(nullptr), 0);
        dynamic_cast<ParallelPackAccess&>(zz).port().zz_pset(3);
        std::raise(SIGINT);
        zz.zz_rsel(1);
        after_signal = true;
        return 0;
      });
  EXPECT_EQ(status, 243);
  EXPECT_FALSE(after_signal);
  EXPECT_EQ(g_break_signal, 0);
  EXPECT_EQ(saved_power(kb.dir), 0);
  kb.expect_whole();
}

TEST_F(Harness, OtherEndsOfATool) {
  struct Case {
    int result;
    bool throws;
    bool powers_off;
    int status;
  };
  for (const Case& c :
       {Case{0, false, true, 0}, Case{R_BPARM, false, true, 232}, Case{R_NOCOP, false, true, 241},
        Case{0, false, false, 0}, Case{0, true, false, 255}}) {
    const int status =
        run_copier_program(kProgram, 1, argv, [&](Frame& f, PackAccess& zz, int, char**) {
          f.ut_init();
          f.argv_s[0] = "";
          EXPECT_EQ(f.ut_zzinit(nullptr), 0);
          dynamic_cast<ParallelPackAccess&>(zz).port().zz_pset(3);
          if (c.throws) throw std::runtime_error("tool failed");
          if (c.powers_off) zz.zz_poff();
          return c.result;
        });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(saved_power(kb.dir), 0) << "never saved under programming voltage";
  }
  kb.expect_whole();
}

TEST_F(Harness, BreakBeforeThePortIsOpenedStillEndsCleanly) {
  const int status = run_copier_program(kProgram, 1, argv, [&](Frame& f, PackAccess&, int, char**) {
    f.ut_init();
    f.argv_s[0] = "";
    throw BreakSignal{SIGINT};
    return 0;
  });
  EXPECT_EQ(status, 243);
  kb.expect_whole();
}

}  // namespace
}  // namespace mc
