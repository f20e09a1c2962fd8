// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel programs on the PC's port chips of the bench: every program
// on every chip that can carry the copier (a PS/2 port, an ECP card at its
// own base reached through MCLPT, its ECP block given or found in the port
// list the bench's PC shows, a legacy ECP port), the port's registers as
// found at the end (a break included); no port, no cable or no copier
// ending as "Copier not present" with the port's base named; ports that
// cannot read their data lines, and bases given wrong, refused with why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::PackImage;
using tooltest::ProgramRun;
namespace fs = std::filesystem;

const char* const kCard = "ecp:0xDC00,0xD880";
const char* const kMclpt = "MCLPT=0xDC00,0xD880";

PackImage data_pack() {
  PackImage p;
  p.dir("MAIN", 0x90).rec(0x90, "main").dir("DATA", 0x91).rec(0x91, "A\tB").end();
  return p;
}

std::string show(const BenchDir& b) { return b.mcrig({"show", b.rig.string()}).out; }

struct Case {
  const char* program;
  std::vector<std::string> args;
  std::string keys;
  const char* file;  // what a good run writes
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"mcget", {"DATA", "-e"}, " ", "DATA.MCT"},
      {"mcdump", {"IMG"}, " ", "IMG.MCI"},
      {"mcput", {"NEW", "-b0", "-e"}, " ", nullptr},
      {"mcflash", {"R", "1", "OUT"}, "", "OUT.BIN"},
  };
  return c;
}

bool is_mcflash(const Case& c) { return std::string(c.program) == "mcflash"; }

void setup(const BenchDir& b) {
  b.insert(0, data_pack(), "eprom:16k");
  b.insert(1, data_pack(), "eprom:16k");
  tooltest::spit(b.work / "NEW.MCT", std::string("one\tline\r\n"));
}

TEST(PortCard, EveryParallelProgramRunsOnEveryChipThatCarriesTheCopier) {
  const struct {
    const char* what;
    const char* chip;
    std::vector<std::string> env;
    const char* registers;  // how mcrig show gives them, as found and after
  } chips[] = {
      {"a PS/2 port", "ps2", {}, "control register: 0x3D"},
      {"a card through MCLPT with its ECP base",
       kCard,
       {kMclpt},
       "= 0x15 (mode 0)\ncontrol register: 0x0C"},
      {"a card through MCLPT, its ECP block from the port list",
       kCard,
       {"MCLPT=0xDC00"},
       "= 0x15 (mode 0)\ncontrol register: 0x0C"},
      {"a legacy ECP port, its ECP block from the port list",
       "ecp:0x378,0x778",
       {"MCLPT=0x378"},
       "= 0x15 (mode 0)\ncontrol register: 0x0C"},
  };
  for (const auto& chip : chips) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(chip.what) + ": " + c.program);
      BenchDir b({"--port", chip.chip});
      setup(b);
      EXPECT_NE(show(b).find(chip.registers), std::string::npos) << show(b);
      const ProgramRun r = b.run(c.program, c.args, c.keys, chip.env);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (c.file != nullptr) {
        EXPECT_TRUE(fs::exists(b.work / c.file));
      }
      // The registers as found (the bench's guard refuses a run that
      // leaves them changed, or writes what the chip forbids).
      EXPECT_NE(show(b).find(chip.registers), std::string::npos) << show(b);
    }
  }
}

TEST(PortCard, NoPortNoCableOrNoCopierIsCopierNotPresent) {
  const struct {
    const char* what;
    std::vector<std::string> init;
    std::vector<std::string> env;
    const char* says;  // on standard error, with the port's base
  } benches[] = {
      {"no port at all", {"--port", "none"}, {}, "no parallel port answers at 0x"},
      {"an empty address beside a card", {"--port", kCard}, {}, "no parallel port answers at 0x"},
      {"a port with no cable", {"--no-cable"}, {}, "its status reads 0xFFFF"},
      {"a card with no cable",
       {"--port", kCard, "--no-cable"},
       {kMclpt},
       "no copier answers on the parallel port at 0xDC00"},
  };
  for (const auto& bench : benches) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(bench.what) + ": " + c.program);
      BenchDir b(bench.init);
      setup(b);
      const ProgramRun r = b.run(c.program, c.args, c.keys, bench.env);
      EXPECT_NE(r.err.find(bench.says), std::string::npos) << r.err;
      if (std::string(bench.what).find("empty address") != std::string::npos) {
        EXPECT_NE(r.err.find(is_mcflash(c) ? "answers at 0x278" : "answers at 0x378"),
                  std::string::npos)
            << r.err;
      }
      if (is_mcflash(c)) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Status of Pack 1 Read: ERROR - Copier not detected"),
                  std::string::npos)
            << r.out;
      } else {
        EXPECT_EQ(r.status, 241) << r.out << r.err;
        EXPECT_NE(tooltest::last_screen(r).find("ERROR: Copier not present"), std::string::npos)
            << r.out;
      }
      if (c.file != nullptr) {
        EXPECT_FALSE(fs::exists(b.work / c.file));
      }
    }
  }
}

TEST(PortCard, APortThatCannotReadItsDataLinesIsRefusedWithoutAFight) {
  for (const char* chip : {"spp", "halfps2"}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(chip) + ": " + c.program);
      BenchDir b({"--port", chip});  // its guard: no fight on the lines
      setup(b);
      const ProgramRun r = b.run(c.program, c.args, c.keys);
      EXPECT_NE(r.err.find("reads back what it drives"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("half-PS/2"), std::string::npos) << r.err;
      if (is_mcflash(c)) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.out.find("Status of Pack 1 Read: ERROR - Parallel port cannot read its data lines"),
            std::string::npos)
            << r.out;
      } else {
        EXPECT_EQ(r.status, 234) << r.out;  // the port error
        EXPECT_NE(tooltest::last_screen(r).find("ERROR: Cannot open parallel port"),
                  std::string::npos)
            << r.out;
      }
      if (c.file != nullptr) {
        EXPECT_FALSE(fs::exists(b.work / c.file));
      }
    }
  }
}

TEST(PortCard, SwappedOrOverlappingBasesAreRefusedWithWhy) {
  const struct {
    const char* what;
    const char* mclpt;
    const char* says;
  } bad[] = {
      {"swapped", "MCLPT=0xD880,0xDC00",
       "the kernel lists 0xD880 as the ECP block of parport0, whose base is 0xDC00 (swapped? "
       "MCLPT=0xDC00,0xD880)"},
      {"the ECP block as the base", "MCLPT=0xD880", "as the ECP block of parport0"},
      {"overlapping", "MCLPT=0xDC00,0xDC00", "overlaps the port's registers 0xDC00-0xDC07"},
  };
  for (const auto& c : bad) {
    for (const Case& p : cases()) {
      SCOPED_TRACE(std::string(c.what) + ": " + p.program);
      BenchDir b({"--port", kCard});
      setup(b);
      const ProgramRun r = b.run(p.program, p.args, p.keys, {c.mclpt});
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.status, 0);
      if (!is_mcflash(p)) {
        EXPECT_EQ(r.status, 232) << r.out;  // invalid parameters
      }
      EXPECT_NE(show(b).find("= 0x15 (mode 0)\ncontrol register: 0x0C"), std::string::npos)
          << show(b);
    }
  }
  // The bench refuses such a card too, and is not made.
  BenchDir b;
  const ProgramRun r =
      b.mcrig({"init", (b.root / "other").string(), "--port", "ecp:0xDC00,0xDC00"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("the ECP block 0xDC00-0xDC02 overlaps the card's registers 0xDC00-0xDC07"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(b.root / "other"));
}

TEST(PortCard, ABreakPutsTheRegistersBackAsFound) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    BenchDir b({"--port", kCard});
    for (int slot = 1; slot <= 8; ++slot) b.insert_blank(slot, "eprom:64k");
    tooltest::PackImage big(8);
    big.dir("MAIN", 0x90);
    for (int i = 0; i < 2000; ++i) big.rec(0x90, "a record of the image " + std::to_string(i));
    big.end();
    b.insert(0, big, "eprom:64k");
    // mcdump reads a long master; the signal comes while it works (or,
    // on a slow host, before: the registers must be as found either way).
    const std::vector<std::string> env = {"MCCOPIER=sim:" + b.rig.string(), kMclpt};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int devnull = ::open("/dev/null", O_WRONLY);
    const pid_t pid =
        tooltest::start(tooltest::bin("mcdump"), {"IMG2"}, b.work, env, fds[0], devnull, devnull);
    ::close(fds[0]);
    ASSERT_EQ(::write(fds[1], " ", 1), 1);
    usleep(30000);
    ::kill(pid, sig);
    ::close(fds[1]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    ::close(devnull);
    EXPECT_NE(show(b).find("= 0x15 (mode 0)\ncontrol register: 0x0C"), std::string::npos)
        << show(b);
  }
}

// Real hardware as a user without the privilege (or on a system without
// port access): each run asks only for the port it uses, says which of the
// two is missing, and mcflash ends through its status line.
TEST(PortCard, TheHardwareOpenAsksOnlyForThePortTheRunUses) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* port;
  } cases[] = {
      {"mcget", {"X", "-p1"}, {"MCCOPIER=hw"}, "port 0x378"},
      {"mcdump", {"X", "-p2"}, {"MCCOPIER=hw"}, "port 0x278"},
      {"mcget", {"X", "-p1"}, {"MCCOPIER=hw", kMclpt}, "port 0xDC00"},
      {"mcflash", {"R", "1", "X"}, {"MCCOPIER=hw"}, "port 0x278"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.port);
    BenchDir b;
    const ProgramRun r = b.run_unprivileged(c.program, c.args, " ", c.env);
    EXPECT_NE(r.err.find(std::string("raw port access to ") + c.port), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("0x3BC"), std::string::npos) << r.err;
    // Exactly one reason: the privilege, a kernel in lockdown, or no port
    // access at all.
    const int privilege = r.err.find("root or CAP_SYS_RAWIO") != std::string::npos;
    const int lockdown = r.err.find("the kernel is locked down") != std::string::npos;
    const int none = r.err.find("no direct port access") != std::string::npos;
    EXPECT_EQ(privilege + lockdown + none, 1) << r.err;
    if (std::string(c.program) == "mcflash") {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("Status of Pack 1 Read: ERROR - Unable to open parallel port"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.status, 234) << r.out;
    }
  }
}

// The bench's chips from their side: an ECP card answers only at its
// base, its direction bit works only in the byte (and EPP, ECP) modes, it
// records its register's writes, and a run that leaves the register
// otherwise than it found it is refused.
TEST(PortCard, TheBenchsEcpChip) {
  mc::sim::BenchConfig config;
  config.port = mc::sim::PortChip::parse(kCard);
  mc::sim::Bench bench(config);
  bench.out(0xDC02, 0x3D);  // direction: input
  bench.out(0xDC00, 0x5A);
  EXPECT_EQ(bench.in(0xDC00), 0x5A) << "mode 000: it reads what it drives";
  EXPECT_EQ(bench.in(0xD882) & 0xFC, 0x14);
  bench.out(0xD882, 0x34);
  EXPECT_EQ(bench.in(0x378), 0xFF) << "nothing at the legacy bases";
  EXPECT_EQ(bench.trace().ecr_writes, (std::vector<std::uint8_t>{0x34}));
  bench.end_run();
  ASSERT_EQ(bench.trace().refused.size(), 1u);
  EXPECT_NE(bench.trace().refused[0].find("extended control register was left at 0x34"),
            std::string::npos);
  EXPECT_EQ(mc::sim::PortChip::parse("ecp").text(), "ecp:0xDC00,0xD880");
  EXPECT_THROW(mc::sim::PortChip::parse("ecp:0xDC00"), mc::sim::BenchError);
  mc::sim::BenchConfig spp;
  spp.port = mc::sim::PortChip::parse("spp");
  mc::sim::Bench old(spp);
  old.out(0x37A, 0x3D);
  old.out(0x378, 0xA5);
  EXPECT_EQ(old.in(0x378), 0xA5) << "an SPP port ignores its direction bit";
}

}  // namespace
