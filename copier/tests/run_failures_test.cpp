// SPDX-License-Identifier: GPL-2.0-or-later
// The built programs where the copier cannot be opened or fails in the
// middle of a run, and with standard descriptors closed at their start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

// A pack holding MAIN and a file DATA of one record.
PackImage data_pack() {
  PackImage p;
  p.dir("MAIN", 0x90).rec(0x90, "main record").dir("DATA", 0x91).rec(0x91, "A\tB").end();
  return p;
}

// Runs a built program in b's work directory with the standard
// descriptors named in closed closed (0, 1, 2); keys on standard input
// when it is open. Standard output and error, where open, are returned.
ProgramRun run_closed(const BenchDir& b, const std::string& program,
                      const std::vector<std::string>& args, const std::string& keys,
                      const std::vector<int>& closed) {
  const fs::path in = b.root / "in", out = b.root / "out", err = b.root / "err";
  spit(in, keys);
  int fd[3] = {open(in.c_str(), O_RDONLY | O_CLOEXEC),
               open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
               open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  int given[3] = {fd[0], fd[1], fd[2]};
  for (int c : closed) given[c] = -1;
  ProgramRun r;
  r.status = wait_status(start(bin(program), args, b.work, b.env(), given[0], given[1], given[2]));
  for (int f : fd) close(f);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

TEST(ClosedStandardDescriptors, AreNeverTakenByTheFilesAProgramOpens) {
  BenchDir b;
  b.insert(1, data_pack());
  b.insert(2, fresh_pack());
  const Bytes blank = b.bytes(2);
  spit(b.work / "PUT.MCT", dos_lines({"one", "two"}));
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string keys;
    std::vector<int> closed;
    int status = 0;
  };
  const Case cases[] = {
      // Extracts one batch, then Escape: nothing may go into the bench's
      // files instead of the screen.
      {"mcget", {"DATA", "-w1"}, "x\x1b", {1}},
      // A closed standard input is the end of the input: Escape at the
      // first prompt, no batch written.
      {"mcput", {"PUT", "-w2", "-lPL"}, "", {0}},
      {"mcput", {"PUT", "-w2", "-lPL"}, "", {0, 2}},
      {"mcrig", {"show", b.rig.string()}, "", {1}},
      // An empty slot: its read fails, the message discarded.
      {"mcflash", {"R", "7", "FL"}, "", {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args.front() + " closed " + std::to_string(c.closed.size()));
    const ProgramRun r = run_closed(b, c.program, c.args, c.keys, c.closed);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(fs::file_size(b.rig / "bench.lock"), 0u);
    EXPECT_EQ(b.bytes(2), blank) << "no pack was written";
    if (c.program == "mcget") {
      EXPECT_EQ(slurp(b.work / "DATA.MCT"), "A\tB\r\n");
    }
    if (c.program == "mcput") {
      EXPECT_EQ(count(r.out, "PRESS ANY KEY"), 1u) << r.out;
      EXPECT_TRUE(fs::exists(b.work / "PL.MPL"));
      fs::remove(b.work / "PL.MPL");
    }
  }
}

TEST(CopierOpening, FlagsAndTheUsageScreenNeedNoCopier) {
  BenchDir b;
  b.insert(1, data_pack());
  const std::string missing = (b.root / "none").string();
  const std::string home = (b.root / "home").string();
  const std::string trace = (b.root / "none" / "x.vcd").string();
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string shown;  // on the screen
    std::string log;    // the log file written, "" for none
  };
  const Case cases[] = {
      {"mcget", {"?"}, {"MCCOPIER=sim:" + missing}, 0, "Usage: MCGET", ""},
      {"mcgets", {"?"}, {"MCCOPIER=sim:" + missing}, 0, "Usage: MCGETS", ""},
      {"mcburns", {"?"}, {"MCCOPIER=sim:" + missing}, 0, "Usage: MCBURNS", ""},
      {"mcget", {"-Z", "X"}, {"MCCOPIER=sim:" + missing}, 232, "ERROR: Invalid parameters", ""},
      {"mcget", {"?"}, {"MCCOPIER=floppy"}, 0, "Usage: MCGET", ""},
      {"mcdump", {"?"}, {"MCCOPIER=hw"}, 0, "Usage: MCDUMP", ""},
      {"mcdump", {"?"}, {"MCTRACE=" + trace}, 0, "Usage: MCDUMP", ""},
      {"mcget", {"?"}, {"MCCOPIER=", "XDG_DATA_HOME=", "HOME=" + home}, 0, "Usage: MCGET", ""},
      // Opening the copier fails: the frame's message, the log written.
      {"mcget",
       {"DATA", "-lLOG"},
       {"MCCOPIER=sim:" + missing},
       241,
       "ERROR: Copier not present",
       "LOG.MGL"},
      {"mcget",
       {"DATA", "-lLOG"},
       {"MCCOPIER=floppy"},
       232,
       "ERROR: Invalid parameters",
       "LOG.MGL"},
      {"mcdump", {"X"}, {"MCTRACE=" + trace}, 240, "ERROR: Cannot open file " + trace, ""},
      {"mcputs",
       {"X", "-lLOG"},
       {"MCCOPIER=sim:" + missing},
       241,
       "ERROR: Copier not present",
       "LOG.MPL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args.front() + " " + c.env.front());
    const ProgramRun r = b.run(c.program, c.args, "", c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
    if (!c.log.empty()) {
      EXPECT_TRUE(fs::exists(b.work / c.log));
      fs::remove(b.work / c.log);
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(home)) << "no demo bench made";
  }

  // A bench another program holds is not waited for to show the usage.
  const HeldBench held(b);
  const ProgramRun r = b.run("mcget", {"?"}, "", {"MCLOCKWAIT=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Usage: MCGET")) << r.out;
  EXPECT_EQ(r.err, "");
}

// A bench whose next save fails: where the pack file of slot goes next
// (the bench writes a changed pack into the other of its two files) is a
// directory that a file cannot be renamed over, so this works whoever
// runs the tests.
struct UnsavableSlot {
  fs::path spare;
  UnsavableSlot(const BenchDir& b, int slot) {
    const std::string base = "slot" + std::to_string(slot);
    spare = b.rig / (fs::exists(b.rig / (base + "-a.bin")) ? base + "-b.bin" : base + "-a.bin");
    fs::create_directories(spare / "keep");
  }
  ~UnsavableSlot() { fs::remove_all(spare); }
};

TEST(CopierFailureInARun, ABenchThatCannotBeSavedIsAFailedWrite) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silence mode" : "keys at the prompts");
    BenchDir b;
    b.insert(1, fresh_pack());
    const Bytes blank = b.bytes(1);
    spit(b.work / "PUT.MCT", dos_lines({"one", "two"}));
    std::vector<std::string> args{"PUT", "-w1", "-lPL"};
    ProgramRun r;
    std::unique_ptr<UnsavableSlot> unsavable;
    if (silent) {
      unsavable = std::make_unique<UnsavableSlot>(b, 1);
      args.push_back("-s");
      r = b.run("mcput", args);
    } else {
      // Broken while the tool waits at its first prompt; the batch's save
      // at the next prompt fails.
      r = b.run_on_pty("mcput", args, {" ", "\x1b"}, {}, [&](std::size_t prompt) {
        if (prompt == 0) unsavable = std::make_unique<UnsavableSlot>(b, 1);
      });
    }
    EXPECT_EQ(r.status, 249) << r.out << r.err;
    if (!silent) {
      EXPECT_EQ(count(r.out, "PRESS ANY KEY"), 1u) << r.out;
      EXPECT_TRUE(contains(r.out, "ERROR: Failed to write to pak")) << r.out;
    }
    EXPECT_TRUE(contains(r.out + r.err, "the simulated bench could not be saved")) << r.err;
    EXPECT_TRUE(fs::exists(b.work / "PL.MPL"));
    EXPECT_TRUE(b.switched_off());
    unsavable.reset();
    EXPECT_EQ(b.bytes(1), blank) << "the bench kept as it was last saved";
  }
}

TEST(CopierFailureInARun, ABenchThatCannotBeTakenAgainIsNoCopier) {
  struct Case {
    std::string what;
    std::function<std::function<void()>(BenchDir&)> breaks;  // returns the repair
  };
  BenchDir b;
  b.insert(1, data_pack());
  const std::string description = slurp(b.rig / "bench.json");
  std::unique_ptr<HeldBench> held;
  const Case cases[] = {
      {"a broken bench file",
       [&](BenchDir& d) {
         spit(d.rig / "bench.json", std::string("{ broken"));
         return std::function<void()>(
             [&d, &description] { spit(d.rig / "bench.json", description); });
       }},
      {"a bench held by another program",
       [&](BenchDir& d) {
         held = std::make_unique<HeldBench>(d);
         return std::function<void()>([&held] { held.reset(); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::function<void()> repair;
    const ProgramRun r = b.run_on_pty("mcget", {"DATA", "-lLOG"}, {" ", "\x1b"}, {"MCLOCKWAIT=0"},
                                      [&](std::size_t prompt) {
                                        if (prompt == 0) repair = c.breaks(b);
                                      });
    const std::string after = slurp(b.rig / "bench.json");
    if (repair) repair();
    EXPECT_EQ(r.status, 241) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: Copier not present")) << r.out;
    EXPECT_FALSE(contains(r.out, "RECORDS READ")) << "no batch on a bench not taken";
    EXPECT_TRUE(fs::exists(b.work / "LOG.MGL"));
    fs::remove(b.work / "LOG.MGL");
    if (c.what == "a broken bench file") {
      EXPECT_EQ(after, "{ broken") << "not saved over";
    }
  }
}

}  // namespace
