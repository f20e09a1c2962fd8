// SPDX-License-Identifier: GPL-2.0-or-later
// The run sequence of the frame, driven by a tool's steps and a program's
// descriptor, over the parallel pack access on the simulated bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/program.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "link/parallel/parallel_texts.h"
#include "link/serial/serial_texts.h"
#include "pack/pack.h"
#include "platform/screen.h"
#include "platform/testing/capture_file.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

// The texts of each link, as the program table hands them to the frame.
constexpr LinkTexts kParallelTexts{kParallelPortUsage, kParallelPortError, kParallelDefaultPort};
constexpr LinkTexts kSerialTexts{kSerialPortUsage, kSerialPortError, kSerialDefaultPort};

constexpr ProgramDescriptor kParallel{
    "MCTEST", "TEST UTILITY (IBM PARALLEL)", "  ", "MCTEST", "2.0", nullptr, kParallelTexts};
// The sixth value is the one that changes a run beyond its texts: the string reaches zz_disp once
// a connection is made, while the nullptr in kParallel leaves the copier display alone. The second
// test checks both.
constexpr ProgramDescriptor kSerial{
    "MCTESTS", "TEST UTILITY (IBM SERIAL)", "  ", "MCTESTS", "2.0", "TEST  UTILITY", kSerialTexts};

// The parallel pack access that notes what reaches the copier display.
struct DisplayAccess final : ParallelPackAccess {
  using ParallelPackAccess::ParallelPackAccess;
  // Records the text instead of passing it to the base class; the string is a copy, so the
  // caller's buffer need not outlive the call.
  void zz_disp(const char* text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

// A tool that notes its steps; -p, a file name and -k (a key wait).
struct StepTool final : Tool {
  // The records point at arrays inside this object, with room for one value each. A copied tool
  // would still point into the original, so pass it by reference.
  explicit StepTool(Frame& frame, int work_result) : f(frame), result(work_result) {
    arg_p.argp = argv_p;
    arg_pos.argp = argv_pos;
  }
  // The order must match targets: S, L, P, K, then the record for positional values last. The
  // targets are untyped pointers, so a swapped pair would write a switch's 16-bit value into a
  // record.
  const char* flag_list() const override { return "S*,L*,P*,K!"; }
  std::span<void* const> flag_targets() override { return targets; }
  const char* positional() const override { return arg_pos.argc > 0 ? argv_pos[0] : nullptr; }
  const char* port() const override { return argv_p[0]; }
  // A missing file name replaces whatever result came in, which is how the run with no arguments
  // ends as "flags message(-24) " without reaching work.
  int check_flags(int r) override {
    steps += "flags ";
    return positional() == nullptr ? R_BPARM : r;
  }
  void help() override {
    steps += "help ";
    f.ut_disp(0, "%p", 0, 3);
    f.show_usage_line();
    f.show_port_usage();
  }
  int work() override {
    steps += "work ";
    // Waits only with -k, so the other runs need no typed input.
    if (kflag != 0) f.ut_preskey();
    return result;
  }
  int after_work(int r) override {
    steps += "after ";
    return r;
  }
  // Returns success even after failed work; the case that expects -15 with a log thereby shows
  // that the log's 0 does not replace the work's result.
  int write_log() override {
    steps += "log ";
    return 0;
  }
  void show_message(Frame& frame, int r) override {
    steps += "message(" + std::to_string(r) + ") ";
    frame.c_err(r);
  }

  Frame& f;
  int result;
  std::string steps;
  std::int16_t kflag = 0;
  FlagRecord arg_p, arg_pos;
  const char* argv_p[1] = {nullptr};
  const char* argv_pos[1] = {nullptr};
  // Takes addresses through f, so f has to stay declared ahead of it: members are initialized in
  // declaration order.
  void* const targets[5] = {&f.arg_s, &f.arg_l, &arg_p, &kflag, &arg_pos};
};

// A connection that counts the key waits it is told about.
struct CountingConnection final : Connection {
  explicit CountingConnection(PackAccess& access) : zz(access) {}
  PackAccess& pack_access() override { return zz; }
  void key_wait_starting() override { ++starting; }
  void key_wait_ended() override { ++ended; }
  PackAccess& zz;
  int starting = 0, ended = 0;
};

// Members build on the ones above them (port on bench, zz on port), so their order matters. A tool
// holds a reference to f, so the ToolRun must be declared before the tool and outlive it.
struct ToolRun {
  sim::Bench bench;
  ParallelPort port{bench, bench.clock(), bench.bios()};
  DisplayAccess zz{port};
  test::BenchGuard guard{bench};
  CaptureFile screen;
  int keys[2] = {-1, -1};
  Frame f;
  std::string out;

  int operator()(const ProgramDescriptor& program, StepTool& tool, std::vector<std::string> args,
                 const std::string& typed = "") {
    f.zz = &zz;
    f.program = &program;
    f.screen_fd = screen.fd;
    EXPECT_EQ(pipe(keys), 0);
    // All the typed keys go into the pipe before the run starts, with nobody reading yet, so the
    // text must fit the pipe's buffer or this write would block.
    EXPECT_EQ(write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // With the write end closed, a read beyond the typed keys gets end of file instead of hanging
    // the test.
    close(keys[1]);
    f.keyboard_fd = keys[0];
    args.insert(args.begin(), "mctest");
    std::vector<char*> argv;
    // These pointers reach into the strings of args, so args must not change from here on. For
    // {"NAME", "-k"} the count passed is 3, and argv holds a fourth entry, the closing nullptr.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int r = run_tool(f, zz, tool, static_cast<int>(args.size()), argv.data());
    close(keys[0]);
    out = screen.text();
    return r;
  }
};

TEST(RunTool, StepsInTheirOrderForEachWayARunGoes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int work_result;
    int result;
    const char* steps;
  };
  const Case cases[] = {
      {"work and log", {"NAME", "-lRUN"}, 0, 0, "flags work after log message(0) "},
      {"no log without -l", {"NAME"}, 0, 0, "flags work after message(0) "},
      {"a failed work keeps its result",
       {"NAME", "-lRUN"},
       R_NOCOP,
       R_NOCOP,
       "flags work after log message(-15) "},
      {"bad flags: no work", {}, 0, R_BPARM, "flags message(-24) "},
      {"the usage screen", {"?"}, 0, 0, "flags help message(0) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run;
    StepTool tool(run.f, c.work_result);
    EXPECT_EQ(run(kParallel, tool, c.args), c.result);
    EXPECT_EQ(tool.steps, c.steps);
    EXPECT_FALSE(run.zz.powered()) << "the packs are off at the end";
  }
}

TEST(RunTool, TheDescriptorGivesBannerUsageAndDisplay) {
  struct Case {
    const ProgramDescriptor* program;
    const char* banner;
    const char* port_line;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {&kParallel, "TEST UTILITY (IBM PARALLEL)", "[ -p<port>[b]]   Specify parallel port", {}},
      {&kSerial,
       "TEST UTILITY (IBM SERIAL)",
       "[ -p<port>]      Specify serial port",
       {"TEST  UTILITY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program->name);
    {
      ToolRun run;
      StepTool tool(run.f, 0);
      run(*c.program, tool, {"?"});
      EXPECT_NE(run.out.find(c.banner), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("VERSION 2.0  MEMCART COPIER SUITE"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(std::string("Usage: ") + c.program->usage_name + " <filename>"),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find(c.port_line), std::string::npos) << run.out;
      EXPECT_TRUE(run.zz.shown.empty()) << "no connection for the usage screen";
    }
    {
      ToolRun run;
      StepTool tool(run.f, 0);
      EXPECT_EQ(run(*c.program, tool, {"NAME", "-s"}), 0);
      EXPECT_EQ(run.zz.shown, c.shown);
    }
  }
}

TEST(RunTool, TheConnectionHearsOfEveryKeyWait) {
  ToolRun run;
  CountingConnection connection(run.zz);
  // Set before the run, and it stays in force because operator() fills in other fields of f but
  // not this one.
  run.f.connection = &connection;
  StepTool tool(run.f, 0);
  // The -k makes work() wait for a key, and the single blank in the pipe ends that wait, hence one
  // start and one end.
  EXPECT_EQ(run(kParallel, tool, {"NAME", "-k"}, " "), 0);
  EXPECT_EQ(connection.starting, 1);
  EXPECT_EQ(connection.ended, 1);
}

}  // namespace
}  // namespace mc
