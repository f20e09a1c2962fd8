// SPDX-License-Identifier: GPL-2.0-or-later
// A break (Ctrl-C, a terminating signal) ends a run cleanly: packs powered
// off, the terminal restored, the bench saved whole, exit status 243. A
// stop (Ctrl-Z) leaves the terminal as it was found until the program is
// continued.
#include "platform/break.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "copier/backends.h"
#include "frame/program.h"
#include "frame/testing/program_pty.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_texts.h"
#include "pack/pack.h"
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

// How the break comes: a signal sent to the program (with kill, sigqueue
// or tgkill), or Ctrl-C typed on its terminal (the terminal raises SIGINT).
enum class Sent { kill, queue, thread };
struct BreakWay {
  int signal_number;  // 0: type Ctrl-C
  Sent sent = Sent::kill;
};

void send(pid_t pid, const BreakWay& way) {
  switch (way.sent) {
    case Sent::kill:
      kill(pid, way.signal_number);
      break;
    case Sent::queue: {
      sigval value{};
      sigqueue(pid, way.signal_number, value);
      break;
    }
    case Sent::thread:
      syscall(SYS_tgkill, pid, pid, way.signal_number);
      break;
  }
}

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
    send(p.pid(), GetParam());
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

// Every signal whose default action would end the program is a break.
INSTANTIATE_TEST_SUITE_P(Ways, BreakOnTerminal,
                         ::testing::Values(BreakWay{SIGINT}, BreakWay{SIGTERM}, BreakWay{0},
                                           BreakWay{SIGALRM}, BreakWay{SIGUSR1}, BreakWay{SIGUSR2},
                                           BreakWay{SIGPWR}, BreakWay{SIGVTALRM},
                                           BreakWay{SIGRTMIN + 3}));

// The signals of a fault, sent by another process, are breaks too.
INSTANTIATE_TEST_SUITE_P(SentFaults, BreakOnTerminal,
                         ::testing::Values(BreakWay{SIGSEGV}, BreakWay{SIGBUS}, BreakWay{SIGFPE},
                                           BreakWay{SIGILL}, BreakWay{SIGTRAP}, BreakWay{SIGSYS},
                                           BreakWay{SIGABRT}, BreakWay{SIGSEGV, Sent::queue},
                                           BreakWay{SIGABRT, Sent::queue},
                                           BreakWay{SIGSEGV, Sent::thread},
                                           BreakWay{SIGABRT, Sent::thread},
                                           BreakWay{SIGBUS, Sent::thread}));

// A signal the program's parent ignored stays ignored, a fault's as any
// other: sent at the prompt it changes nothing, and the key ends the run.
TEST(IgnoredSignals, StayIgnoredWhenSent) {
  for (const int sig : {SIGTRAP, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    KnownBench kb;
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(sig, &ignore, &before);
    PtyProgram p({std::string(MC_BIN_DIR) + "/mcframe"},
                 {{"MCCOPIER", "sim:" + kb.dir}, {"MCTRACE", std::nullopt}});
    sigaction(sig, &before, nullptr);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.read_until("PRESS ANY KEY")) << p.output();
    kill(p.pid(), sig);
    p.send("x");
    const int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status)) << p.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.output();
    EXPECT_TRUE(test::same_mode(p.mode(), p.initial_mode()));
  }
}

// A fault of the program's own: it cannot go on, and the run is not a
// break. The terminal is put back as it was found before the signal takes
// its action (death by the signal; under the sanitizers, their report).
struct OwnFault {
  const char* kind;  // mcframe's -k
  int signal_number;
};

class FaultOfItsOwn : public ::testing::TestWithParam<OwnFault> {};

#ifdef MC_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_P(FaultOfItsOwn, PutsTheTerminalBackAndDiesOfIt) {
  // No core files from the faults.
  rlimit no_core{0, 0};
  rlimit before{};
  getrlimit(RLIMIT_CORE, &before);
  setrlimit(RLIMIT_CORE, &no_core);
  KnownBench kb;
  PtyProgram p({std::string(MC_BIN_DIR) + "/mcframe", "-h", std::string("-k") + GetParam().kind},
               {{"MCCOPIER", "sim:" + kb.dir}, {"MCTRACE", std::nullopt}});
  setrlimit(RLIMIT_CORE, &before);
  ASSERT_TRUE(p.started());
  const int status = p.wait();
  if (kSanitized && WIFEXITED(status)) {
    // The sanitizers' runtime saw the fault first (a null store, a
    // division by zero) and ended the program with its report.
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 243);
    return;
  }
  if (kSanitized && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT &&
      GetParam().signal_number != SIGABRT) {
    // The same report, ended by an abort (ASAN_OPTIONS=abort_on_error=1).
    EXPECT_NE(p.output().find("Sanitizer"), std::string::npos) << p.output();
    return;
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << status << p.output();
  EXPECT_EQ(WTERMSIG(status), GetParam().signal_number);
  Terminal t;
  t.feed(p.output());
  EXPECT_NE(t.dump().find("PROGRAMMING VOLTAGE ON"), std::string::npos) << t.dump();
  EXPECT_EQ(t.dump().find("Unexpected break"), std::string::npos) << t.dump();
  EXPECT_TRUE(test::same_mode(p.mode(), p.initial_mode()));
  // The bench is as last saved, and nobody holds it.
  kb.expect_whole();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultOfItsOwn,
                         ::testing::Values(OwnFault{"SEGV", SIGSEGV}, OwnFault{"BUS", SIGBUS},
                                           OwnFault{"FPE", SIGFPE}, OwnFault{"ILL", SIGILL},
                                           OwnFault{"TRAP", SIGTRAP}, OwnFault{"ABRT", SIGABRT}),
                         [](const ::testing::TestParamInfo<OwnFault>& kind) {
                           return std::string(kind.param.kind);
                         });

// The state letter of a process ('T' stopped, 'S' sleeping, ...).
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool becomes(pid_t pid, char state) {
  for (int i = 0; i < 3000; ++i) {
    if (process_state(pid) == state) return true;
    usleep(10000);
  }
  return false;
}

bool raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }

// How the program is stopped: Ctrl-Z typed on its terminal, or a signal.
struct StopWay {
  int signal_number;  // 0: type Ctrl-Z
  bool restores;      // the terminal is as found while stopped
};

class StopAndContinue : public ::testing::TestWithParam<StopWay> {};

TEST_P(StopAndContinue, TerminalAsFoundWhileStoppedAndRawKeysAfterwards) {
  KnownBench kb;
  PtyProgram p({std::string(MC_BIN_DIR) + "/mcframe", "-h"},
               {{"MCCOPIER", "sim:" + kb.dir}, {"MCTRACE", std::nullopt}}, PtyProgram::Start::job);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.read_until("PRESS ANY KEY")) << p.output();
  const pid_t job = p.foreground();
  ASSERT_GT(job, 0);
  ASSERT_TRUE(raw(p.mode()));

  if (GetParam().signal_number == 0) {
    p.send("\x1a");
  } else {
    kill(job, GetParam().signal_number);
  }
  ASSERT_TRUE(becomes(job, 'T')) << process_state(job);
  if (GetParam().restores) {
    EXPECT_TRUE(test::same_mode(p.mode(), p.initial_mode()));
  }

  // The shell takes the terminal back with its own mode and writes over
  // the screen; then `fg` continues the job in the foreground.
  p.set_mode(p.initial_mode());
  p.show("\x1b[2J\x1b[H[1]+  Stopped                 mcframe -h\r\n$ fg\r\n");
  const std::size_t resumed = p.output().size();
  kill(job, SIGCONT);
  ASSERT_TRUE(becomes(job, 'S')) << process_state(job);
  ASSERT_NE(p.find("PRESS ANY KEY", resumed), std::string::npos) << "the screen is drawn anew";
  EXPECT_TRUE(raw(p.mode())) << "keys act at once again";
  Terminal t;
  t.feed(p.output());
  EXPECT_EQ(t.dump().find("Stopped"), std::string::npos) << t.dump();
  EXPECT_NE(t.dump().find("COPIER TOOL FRAME DEMONSTRATION"), std::string::npos) << t.dump();

  p.send("x");  // no Enter: a terminal left in line mode would hold it back
  const int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status)) << p.output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << p.output();
  EXPECT_TRUE(test::same_mode(p.mode(), p.initial_mode()));
  EXPECT_EQ(saved_power(kb.dir), 0);
  kb.expect_whole();
}

INSTANTIATE_TEST_SUITE_P(Ways, StopAndContinue,
                         ::testing::Values(StopWay{0, true}, StopWay{SIGTSTP, true},
                                           StopWay{SIGSTOP, false}));

// The harness in this process: a signal raised while a tool works is
// noticed by the next port cycle.
constexpr ProgramDescriptor kProgram{
    "MCTEST",
    "TEST",
    " ",
    "MCTEST",
    "1.4",
    nullptr,
    LinkTexts{kParallelPortUsage, kParallelPortError, kParallelDefaultPort}};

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
  const int status = run_copier_program(
      kProgram, kParallelBackends, 1, argv, [&](Frame& f, PackAccess& zz, int, char**) {
        f.ut_init();
        f.argv_s[0] = "";  // silence: nothing on this test's output
        EXPECT_EQ(f.ut_zzinit(nullptr), 0);
        dynamic_cast<ParallelPackAccess&>(zz.realisation()).port().zz_pset(3);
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
    const int status = run_copier_program(
        kProgram, kParallelBackends, 1, argv, [&](Frame& f, PackAccess& zz, int, char**) {
          f.ut_init();
          f.argv_s[0] = "";
          EXPECT_EQ(f.ut_zzinit(nullptr), 0);
          dynamic_cast<ParallelPackAccess&>(zz.realisation()).port().zz_pset(3);
          if (c.throws) throw std::runtime_error("tool failed");
          if (c.powers_off) zz.zz_poff();
          return c.result;
        });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(saved_power(kb.dir), 0) << "never saved under programming voltage";
  }
  kb.expect_whole();
}

// A tool of the run sequence that only logs: what its log step is told.
class LoggingTool : public Tool {
 public:
  explicit LoggingTool(Frame& f) : f_(f) {
    pos_.argm = 1;
    pos_.argp = argv_pos_;
  }
  const char* flag_list() const override { return "S*,L*"; }
  std::span<void* const> flag_targets() override { return targets_; }
  const char* positional() const override { return argv_pos_[0]; }
  const char* port() const override { return nullptr; }
  int check_flags(int result) override { return result; }
  void help() override {}
  int work() override {
    worked = true;
    return 0;
  }
  int write_log() override {
    logged = true;
    logged_result = f_.log_result;
    return 0;
  }
  bool worked = false, logged = false;
  int logged_result = 0;

 private:
  Frame& f_;
  FlagRecord pos_;
  const char* argv_pos_[1] = {nullptr};
  void* const targets_[3] = {&f_.arg_s, &f_.arg_l, &pos_};
};

// A break that comes before the work, while the copier is being opened
// (the first moments of a run), still ends with the run's log.
TEST_F(Harness, ABreakWhileTheCopierOpensStillWritesTheLog) {
  char a0[] = "mctest", a1[] = "X", a2[] = "-lLOG", a3[] = "-s";
  char* args[] = {a0, a1, a2, a3, nullptr};
  bool logged = false, worked = false;
  int logged_result = 0;
  const int status = run_copier_program(
      kProgram, kParallelBackends, 4, args, [&](Frame& f, PackAccess& zz, int n, char** given) {
        LoggingTool tool(f);
        std::raise(SIGTERM);  // noticed by the first wait of the opening
        const int result = run_tool(f, zz, tool, n, given);
        logged = tool.logged;
        worked = tool.worked;
        logged_result = tool.logged_result;
        return result;
      });
  EXPECT_EQ(status, 243);
  EXPECT_FALSE(worked);
  EXPECT_TRUE(logged);
  EXPECT_EQ(logged_result, R_BREAK);
  EXPECT_EQ(g_break_signal, 0);
  kb.expect_whole();
}

TEST_F(Harness, BreakBeforeThePortIsOpenedStillEndsCleanly) {
  const int status = run_copier_program(kProgram, kParallelBackends, 1, argv,
                                        [&](Frame& f, PackAccess&, int, char**) {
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
