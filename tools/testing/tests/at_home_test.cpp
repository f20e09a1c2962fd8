// SPDX-License-Identifier: GPL-2.0-or-later
// The programs as a Linux user meets them, end to end: --help and
// --version alone, the one line on standard error that a failed run ends
// with (also in silence mode), the word that the copier is the simulated
// one, and the terminal as it is (TERM=dumb, a small window, a screen that
// goes to a file while the keys come from a terminal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::bin;
using tooltest::PackImage;
using tooltest::ProgramRun;
using tooltest::slurp;
namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"mcburns", "mcdump", "mcdumps", "mcflash",
                                            "mcget",   "mcgets", "mcput",   "mcputs"};

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

std::size_t count(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// A scratch directory of its own, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/mchomeXXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// ------------------------------------------------------ --help, --version

// Alone on the command line, --help and --version answer on standard
// output and end with 0, before the command tail is read: no copier is
// opened (the bench MCCOPIER names does not exist, and no default bench is
// made under HOME), and the usage text is plain text.
TEST(AtHomeInfo, HelpAndVersionAnswerAloneWithoutACopier) {
  TempDir d;
  const std::vector<std::string> env = {"MCCOPIER=sim:" + (d.path / "none").string(),
                                        "HOME=" + d.path.string(), "XDG_DATA_HOME="};
  std::vector<std::string> all = kPrograms;
  all.push_back("mcrig");
  for (const std::string& p : all) {
    SCOPED_TRACE(p);
    const ProgramRun help = tooltest::run_program(bin(p), {"--help"}, d.path, "", env, d.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_FALSE(contains(help.out, "\x1b")) << help.out;
    EXPECT_FALSE(contains(help.out, "\f")) << help.out;
    EXPECT_FALSE(contains(help.out, "\r")) << help.out;
    const std::string first = help.out.substr(0, help.out.find('\n'));
    if (p == "mcflash") {
      EXPECT_EQ(first, "format:\tMCFLASH <command> <pack number> <filename>");
    } else if (p == "mcrig") {
      EXPECT_TRUE(contains(help.out, "SUBCOMMAND")) << help.out;
    } else {
      EXPECT_EQ(first.rfind("Usage: " + tooltest::upper(p) + " <filename>[ ", 0), 0u) << first;
    }

    const ProgramRun version =
        tooltest::run_program(bin(p), {"--version"}, d.path, "", env, d.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    const std::regex line(
        p + " [0-9][^ ]*( Beta)? \\(MEMCART copier suite [0-9]+\\.[0-9]+\\.[0-9]+\\)\n");
    EXPECT_TRUE(std::regex_match(version.out, line)) << version.out;
  }
  EXPECT_FALSE(fs::exists(d.path / "none"));
  EXPECT_FALSE(fs::exists(d.path / ".local"));
}

// The usage text of --help is the usage screen that a name beginning with
// '?' shows below the banner, line for line.
TEST(AtHomeInfo, HelpIsTheUsageScreen) {
  BenchDir b;
  for (const std::string& p : kPrograms) {
    if (p == "mcflash") continue;
    SCOPED_TRACE(p);
    const ProgramRun help = b.run(p, {"--help"});
    const ProgramRun screen = b.run(p, {"?"});
    ASSERT_FALSE(help.out.empty());
    const std::string shown = tooltest::last_screen(screen);
    ASSERT_GE(shown.size(), help.out.size());
    EXPECT_EQ(shown.substr(shown.size() - help.out.size()), help.out) << shown;
  }
}

// Not alone, it is an argument like any other, refused; and on a terminal
// the usage text is plain text too.
TEST(AtHomeInfo, OnlyAloneAndPlainOnATerminal) {
  BenchDir b;
  const ProgramRun r = b.run("mcdump", {"--help", "-s"});
  EXPECT_EQ(r.status, 232);
  EXPECT_EQ(r.err, "mcdump: Invalid parameters: --help\n");
  const ProgramRun pty = b.run_on_pty("mcget", {"--help"}, {});
  EXPECT_EQ(pty.status, 0);
  EXPECT_FALSE(contains(pty.out, "\x1b")) << pty.out;
  EXPECT_TRUE(contains(pty.out, "Usage: MCGET <filename>[ options]")) << pty.out;
}

// ------------------------------------------------------ the failure line

struct FailureCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string line;  // standard error, whole; $WORK is the DOS name of work/
  std::vector<std::string> env = {};
};

// Every result class ends, in silence mode too, with one line on standard
// error: the program, the result's text, and what it concerns.
TEST(AtHomeFailureLine, EachResultClassSaysWhatAndWhere) {
  BenchDir b;
  b.insert(0, tooltest::fresh_pack(1));
  b.insert(1, tooltest::fresh_pack(1));
  b.insert(2, tooltest::fresh_pack(2));
  BenchDir none({"--type", "0"});
  const std::string nodev = (b.root / "nodev").string();
  const std::vector<FailureCase> cases = {
      {"an unknown flag", "mcget", {"x", "-q", "-s"}, 232, "mcget: Invalid parameters: -q\n"},
      {"a flag's bad value",
       "mcburns",
       {"img", "-B7", "-s"},
       232,
       "mcburns: Invalid parameters: -B7\n"},
      {"a bad position", "mcput", {"x", "-s12"}, 232, "mcput: Invalid parameters: -s12\n"},
      {"no file name", "mcput", {"-s"}, 232, "mcput: Invalid parameters: no file name given\n"},
      {"a name with a blank",
       "mcdump",
       {"My Image", "-s"},
       232,
       "mcdump: Invalid parameters: Image (of the argument 'My Image': the words of an "
       "argument are read apart)\n"},
      {"a directory that is not there",
       "mcdump",
       {"sub/master", "-s"},
       240,
       "mcdump: Cannot open file $WORK\\SUB\\MASTER.MCI: directory does not exist\n"},
      {"a data file that is not there",
       "mcput",
       {"nofile", "-s"},
       240,
       "mcput: Cannot open file $WORK\\NOFILE.MCT: file does not exist\n"},
      {"a bad name",
       "mcdump",
       {"abcdefghij", "-s"},
       242,
       "mcdump: Bad filename ABCDEFGHIJ: the name has 10 characters, at most 8\n"},
      {"a serial device that is not there",
       "mcgets",
       {"-x", "-s"},
       234,
       "mcgets: Cannot open serial port COM1: " + nodev + ": No such file or directory\n",
       {"MCCOPIER=hw", "MCCOM1=" + nodev}},
      {"packs not alike",
       "mcput",
       {"data", "-s"},
       250,
       "mcput: Not all the paks are the same: -b0 takes packs of mixed sizes and kinds\n"},
      {"the packs' initial test",
       "mcget",
       {"data", "-s", "-w4"},
       1,
       "mcget: 1 of 1 pack failed the initial test: slot 3 Pak is blank (-e carries on without "
       "them)\n"},
      {"no failure", "mcget", {"-x", "-s"}, 0, ""},
  };
  tooltest::spit(b.work / "DATA.MCT", tooltest::dos_lines({"a", "b"}));
  b.insert_blank(3);
  const std::string work = tooltest::upper(tooltest::dos(b.work));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = b.run(c.program, c.args, "", c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string line = c.line;
    if (const std::size_t at = line.find("$WORK"); at != std::string::npos)
      line.replace(at, 5, work);
    EXPECT_EQ(r.err, line);
  }
  const ProgramRun r = none.run("mcget", {"x", "-s"});
  EXPECT_EQ(r.status, 241);
  EXPECT_EQ(r.err, "mcget: Copier not present\n");
  // mcflash's last line says ERROR on standard output; standard error
  // says it too.
  const ProgramRun flash = b.run("mcflash", {"W", "1", "NOFILE"});
  EXPECT_EQ(flash.status, 1);
  EXPECT_TRUE(contains(flash.out, "Status of Pack 1 Write: ERROR - Input file not found"))
      << flash.out;
  EXPECT_EQ(flash.err, "mcflash: pack 1 write: Input file not found\n");
}

// A run whose own result is good but whose packs failed ends with status
// 1 and one line naming the packs and their texts, on every program; a
// pack the initial test failed and -e passed over counts too.
TEST(AtHomeFailedPacks, EveryProgramEndsOneAndNamesThePacks) {
  BenchDir b;
  const std::string demo = (b.root / "demo").string();
  ASSERT_EQ(b.mcrig({"demo", demo}).status, 0);
  tooltest::spit(b.work / "DATA.MCT", tooltest::dos_lines({"a", "b"}));
  BenchDir blank_master;
  blank_master.insert_blank(0);
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string keys;
    bool on_demo;  // else on the bench with a blank master
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"mcget passes over the blank pack",
       "mcget",
       {"phones", "-e", "-s"},
       "",
       true,
       1,
       "mcget: 1 of 5 packs failed: slot 4 Pak is blank\n"},
      {"mcgets the same",
       "mcgets",
       {"phones", "-e", "-s"},
       "",
       true,
       1,
       "mcgets: 1 of 5 packs failed: slot 4 Pak is blank\n"},
      {"mcget without -e",
       "mcget",
       {"phones", "-s"},
       "",
       true,
       1,
       "mcget: 1 of 5 packs failed the initial test: slot 4 Pak is blank (-e carries on without "
       "them)\n"},
      {"mcput passes over the blank pack",
       "mcput",
       {"data", "-e", "-s", "-b0"},
       "",
       true,
       1,
       "mcput: 1 of 5 packs failed: slot 4 Pak is blank\n"},
      {"mcputs the same",
       "mcputs",
       {"data", "-e", "-s", "-b0"},
       "",
       true,
       1,
       "mcputs: 1 of 5 packs failed: slot 4 Pak is blank\n"},
      {"mcburns writes the blank pack and not the written ones",
       "mcburns",
       {"master", "-s"},
       "",
       true,
       1,
       "mcburns: 3 of 5 packs failed: slot 1 Pak is not blank, slot 2 Pak is not blank, slot 3 "
       "Pak is not blank\n"},
      {"mcdump left at Escape with a blank master",
       "mcdump",
       {"m"},
       " ",
       false,
       1,
       "mcdump: 1 of 1 pack failed: master Pak is blank\n"},
      {"mcdumps the same",
       "mcdumps",
       {"m"},
       " ",
       false,
       1,
       "mcdumps: 1 of 1 pack failed: master Pak is blank\n"},
      {"mcflash writes no flash pack",
       "mcflash",
       {"W", "1", "MASTER.MCI"},
       "",
       true,
       1,
       "mcflash: pack 1 write: Not a Flash Memcart\n"},
  };
  const ProgramRun dump = tooltest::run_program(bin("mcdump"), {"master", "-s"}, b.work, "",
                                                {"MCCOPIER=sim:" + demo}, b.root);
  ASSERT_EQ(dump.status, 0) << dump.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = c.on_demo ? tooltest::run_program(bin(c.program), c.args, b.work, c.keys,
                                                           {"MCCOPIER=sim:" + demo}, b.root)
                                   : blank_master.run(c.program, c.args, c.keys);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, c.line);
  }
}

// A name past one of the DOS limits is refused with the limit it passes,
// the name shown whole, as typed; "-" is no file name.
TEST(AtHomeFailureLine, NamesSayWhichLimitTheyPass) {
  BenchDir b;
  b.insert(0, tooltest::fresh_pack(1));
  const std::string dir50(50, 'd');
  fs::create_directories(b.work / dir50);
  const std::string long_path(70, 'p');
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"a typed directory of 50 characters that exists",
       "mcdump",
       {dir50 + "/master", "-s"},
       242,
       "mcdump: Bad filename " + tooltest::upper(dir50) +
           "/MASTER: the typed path (to its last \\) has 51 characters, at most 50\n"},
      {"a long typed path, shown whole",
       "mcdump",
       {long_path + "/x", "-s"},
       242,
       "mcdump: Bad filename " + tooltest::upper(long_path) +
           "/X: the typed path (to its last \\) has 71 characters, at most 50\n"},
      {"a name of 9 characters",
       "mcget",
       {"abcdefghi", "-s"},
       242,
       "mcget: Bad filename ABCDEFGHI: the name has 9 characters, at most 8\n"},
      {"an extension of 5 characters with its dot",
       "mcput",
       {"x.abcd", "-s"},
       242,
       "mcput: Bad filename X.ABCD: the extension (with its dot) has 5 characters, at most 4\n"},
      {"a drive of 3 characters",
       "mcdump",
       {"abc:x", "-s"},
       242,
       "mcdump: Bad filename ABC:X: the drive (with its colon) has 4 characters, at most 2\n"},
      {"a log name past a limit",
       "mcdump",
       {"m", "-s", "-l" + dir50 + "/log"},
       240,
       "mcdump: Cannot open file " + tooltest::upper(dir50) +
           "/LOG: the typed path (to its last \\) has 51 characters, at most 50\n"},
      {"- as the log",
       "mcdump",
       {"m", "-s", "-l-"},
       240,
       "mcdump: Cannot open file -: - is not a file name (standard input and output are not "
       "used)\n"},
      {"- as the file name",
       "mcdump",
       {"-", "-s"},
       232,
       "mcdump: Invalid parameters: - (not a file name: standard input and output are not "
       "used)\n"},
      {"- as mcflash's file",
       "mcflash",
       {"R", "1", "-"},
       1,
       "mcflash: Invalid parameters: - is not a file name (standard input and output are not "
       "used)\n"},
      {"mcflash's extra words",
       "mcflash",
       {"R", "1", "F", "extra"},
       1,
       "mcflash: Invalid parameters: one file name, not more: extra\n"},
      {"mcflash's bad command",
       "mcflash",
       {"X", "1", "F"},
       1,
       "mcflash: Invalid parameters: the command is R or W: X\n"},
      {"mcflash's bad slot",
       "mcflash",
       {"R", "9", "F"},
       1,
       "mcflash: Invalid parameters: the pack number is 1 to 8: 9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = b.run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, c.line);
  }
  EXPECT_FALSE(fs::exists(b.work / "F EXTRA.BIN"));
  EXPECT_FALSE(fs::exists(b.work / "-.BIN"));
  EXPECT_FALSE(fs::exists(b.work / "-.MDL"));
}

// In a run of two groups (-b0: paged and linear packs) each slot's log
// line holds the header its pack was given, as the pack holds it.
TEST(AtHomeLogs, McburnsLogsTheHeaderEachPackGot) {
  BenchDir b;
  b.insert_blank(1, "eprom:32k");
  b.insert_blank(2, "eprom:32k:linear");
  b.insert_blank(3, "eprom:32k");
  b.insert_blank(4, "eprom:8k:linear");
  const PackImage master = tooltest::fresh_pack(1);
  tooltest::spit(
      b.work / "IMG.MCI",
      tooltest::image_file(master.bytes, static_cast<std::uint32_t>(master.bytes.size())));
  const ProgramRun r = b.run("mcburns", {"img", "-s", "-b0", "-llog"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = tooltest::split_dos_lines(slurp(b.work / "LOG.MBL"));
  ASSERT_EQ(lines.size(), 10u);
  for (int slot = 1; slot <= 4; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const tooltest::Bytes pack = b.bytes(slot);
    std::string header = "0\t";
    for (int i = 0; i < 10; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", pack[static_cast<std::size_t>(i)]);
      header += hex;
    }
    EXPECT_EQ(lines[static_cast<std::size_t>(slot)], header);
  }
}

// MCCOPIER=hw without -p: a port that cannot be had is named by the base
// the program chose. (A host that grants port access has no such run.)
TEST(AtHomeFailureLine, AParallelPortChosenWithoutPIsNamed) {
  BenchDir b;
  const ProgramRun r = b.run("mcget", {"-x", "-s"}, "", {"MCCOPIER=hw"});
  if (r.status != 234) GTEST_SKIP() << "this host gives port access: " << r.status << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\nmcget: Cannot open parallel port 0x[0-9A-F]{3}"
                                                  "(: [^\n]*)?\n$")))
      << r.err;
}

// mcrig read with - writes the pack's bytes to standard output.
TEST(AtHomeRig, ReadToStandardOutput) {
  BenchDir b;
  b.insert(1, tooltest::fresh_pack(1));
  const ProgramRun r = b.mcrig_process({"read", b.rig.string(), "1", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  const tooltest::Bytes bytes = b.bytes(1);
  EXPECT_EQ(r.out, std::string(bytes.begin(), bytes.end()));
  EXPECT_FALSE(fs::exists(b.root / "-"));
}

// A copier that vanishes in the run, or does not answer, is named with its
// device on standard error, and the run ends 241 however the tool took
// its packs.
TEST(AtHomeFailureLine, AVanishedSerialCopierEnds241) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"mcputs", {"data", "-s", "-e", "-b0", "-llog"}},
                        {"mcgets", {"phones", "-s", "-e", "-llog"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    BenchDir b;
    const std::string demo = (b.root / "demo").string();
    ASSERT_EQ(b.mcrig({"demo", demo}).status, 0);
    ASSERT_EQ(b.mcrig({"fault", demo, "vanish=3"}).status, 0);
    tooltest::spit(b.work / "DATA.MCT", tooltest::dos_lines({"a"}));
    const ProgramRun r =
        tooltest::run_program(bin(c.program), c.args, b.work, "", {"MCCOPIER=sim:" + demo}, b.root);
    EXPECT_EQ(r.status, 241) << r.out;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(std::string(c.program) + ": Copier not present: COM1 /dev/pts/[0-9]+\n")))
        << r.err;
  }
}

// On a terminal the screen keeps its message, and the line comes after
// the terminal is left as it was.
TEST(AtHomeFailureLine, ComesAfterTheScreenIsRestored) {
  BenchDir b;
  b.insert(0, tooltest::fresh_pack(1));
  const ProgramRun r = b.run_on_pty("mcdump", {"sub/master"}, {" "});
  EXPECT_EQ(r.status, 240);
  const std::size_t message = r.out.find("ERROR: Cannot open file");
  const std::size_t restored = r.out.rfind("\x1b[0m");
  const std::size_t line = r.out.find("mcdump: Cannot open file");
  ASSERT_NE(message, std::string::npos) << r.out;
  ASSERT_NE(restored, std::string::npos) << r.out;
  ASSERT_NE(line, std::string::npos) << r.out;
  EXPECT_LT(message, restored);
  EXPECT_GT(line, restored);
  EXPECT_TRUE(contains(r.out.substr(line), "directory does not exist\r\n")) << r.out;
}

// ------------------------------------------------------ the default bench

// Without MCCOPIER a run says, once, that its copier is the simulated one
// and where it is; the run that makes the demo bench says that too.
TEST(AtHomeDefaultBench, SaysOnceThatTheCopierIsSimulated) {
  TempDir d;
  const fs::path rig = d.path / ".local/share/memcart/rig";
  const std::vector<std::string> env = {"MCCOPIER=", "XDG_DATA_HOME=", "HOME=" + d.path.string()};
  const std::string notice = "mcget: no MCCOPIER: the simulated copier in " + rig.string() +
                             "; MCCOPIER=hw drives a real one\n";
  const ProgramRun first =
      tooltest::run_program(bin("mcget"), {"-x", "-s"}, d.path, "", env, d.path);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, notice + "mcget: made the demo bench in " + rig.string() + " (mcrig show " +
                           rig.string() + " lists its packs)\n");
  const ProgramRun again =
      tooltest::run_program(bin("mcget"), {"-x", "-s"}, d.path, "", env, d.path);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, notice);
  // mcflash, from the same table of copiers, and with keys to answer.
  const ProgramRun flash =
      tooltest::run_program(bin("mcflash"), {"R", "1", "X"}, d.path, "", env, d.path);
  EXPECT_EQ(count(flash.err, "no MCCOPIER: the simulated copier in " + rig.string()), 1u)
      << flash.err;
  const ProgramRun dump =
      tooltest::run_program(bin("mcdump"), {"master"}, d.path, "\x1b", env, d.path);
  EXPECT_EQ(count(dump.err, "no MCCOPIER"), 1u) << dump.err;
  // A bench that is named, the default one too, is not remarked on.
  const ProgramRun named =
      tooltest::run_program(bin("mcget"), {"-x", "-s"}, d.path, "",
                            {"MCCOPIER=sim", "XDG_DATA_HOME=", "HOME=" + d.path.string()}, d.path);
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "");
}

// ------------------------------------------------------ honest logs

std::vector<std::string> all8(const std::string& code) { return std::vector<std::string>(8, code); }

// A slot the run did not finish is never logged as GOOD: it logs why. The
// runs are on a terminal, where Escape and Ctrl-C are typed at the prompts.
TEST(AtHomeLogs, AnAbandonedOrBrokenRunLogsWhy) {
  BenchDir b;
  PackImage data;
  data.dir("DATA", 0x91).rec(0x91, "one").rec(0x91, "two").end();
  b.insert(1, data);
  b.insert(2, data);
  const fs::path log = b.work / "LOG.MGL";
  const std::vector<std::string> slots12_good = {"0", "0", "-3", "-3", "-3", "-3", "-3", "-3"};

  // Escape at the first prompt: no slot was come to.
  ProgramRun r = b.run_on_pty("mcget", {"data", "-llog"}, {"\x1b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tooltest::logged_results(log), all8("-4"));
  // Ctrl-C at the first prompt: a break, and the log is written in the
  // wind-up.
  fs::remove(log);
  r = b.run_on_pty("mcget", {"data", "-llog"}, {"\x03"});
  EXPECT_EQ(r.status, 243);
  EXPECT_TRUE(contains(r.out, "mcget: Unexpected break in program")) << r.out;
  EXPECT_EQ(tooltest::logged_results(log), all8("-13"));
  // Ctrl-C once a batch is done: the log keeps what the batch did.
  fs::remove(log);
  r = b.run_on_pty("mcget", {"data", "-llog"}, {" ", "\x03"});
  EXPECT_EQ(r.status, 243);
  EXPECT_EQ(tooltest::logged_results(log), slots12_good);
  EXPECT_EQ(tooltest::split_dos_lines(slurp(log))[1], "0\t2");
  // The copier test alone comes to no slot.
  r = b.run("mcget", {"-x", "-s", "-llog"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tooltest::logged_results(log), all8("-4"));

  // mcburns abandoned at its first prompt logs no pack as programmed.
  b.remove(1);
  b.remove(2);
  for (int slot = 1; slot <= 8; ++slot) b.insert_blank(slot);
  const PackImage master = tooltest::fresh_pack(1);
  tooltest::spit(b.work / "MASTER.MCI", tooltest::image_file(master.bytes, master.here()));
  r = b.run_on_pty("mcburns", {"master", "-w8", "-lburn"}, {"\x1b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tooltest::logged_results(b.work / "BURN.MBL"), all8("-4"));
}

// Escape at the prompt for the next batch: the log keeps what the last
// finished batch did.
TEST(AtHomeLogs, EscapeBeforeTheNextBatchKeepsTheLastBatch) {
  BenchDir b;
  b.insert(1, tooltest::fresh_pack(1));
  b.insert(2, tooltest::fresh_pack(1));
  tooltest::spit(b.work / "NOTES.MCT", tooltest::dos_lines({"a", "b", "c"}));
  const ProgramRun r = b.run_on_pty("mcput", {"notes", "-lput"}, {" ", " ", "\x1b"});
  EXPECT_EQ(r.status, 0);
  const tooltest::Lines log = tooltest::split_dos_lines(slurp(b.work / "PUT.MPL"));
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[1], "0\t3");
  EXPECT_EQ(log[2], "0\t3");
  EXPECT_EQ(log[3], "-3\t0");
}

// A run that fails on its own logs its failure for the slots it did not
// write: mcput refused as mixed packs logs -6 (Not all the paks are the
// same) for both packs, never GOOD.
TEST(AtHomeLogs, ARunThatFailsLogsItsFailure) {
  BenchDir b;
  b.insert(1, tooltest::fresh_pack(1));
  b.insert(2, tooltest::fresh_pack(2));
  tooltest::spit(b.work / "NOTES.MCT", tooltest::dos_lines({"a"}));
  const ProgramRun r = b.run("mcput", {"notes", "-s", "-lput"});
  EXPECT_EQ(r.status, 250);
  EXPECT_EQ(tooltest::logged_results(b.work / "PUT.MPL"),
            (std::vector<std::string>{"-6", "-6", "-3", "-3", "-3", "-3", "-3", "-3"}));
  EXPECT_EQ(b.bytes(1), [] {
    tooltest::Bytes pack = tooltest::fresh_pack(1).bytes;
    pack.resize(8192, 0xFF);
    return pack;
  }());
}

// ------------------------------------------------------ the terminal

// TERM=dumb gets the plain snapshots, no screen codes; TERM=vt100 draws.
TEST(AtHomeTerminal, ADumbTerminalGetsPlainText) {
  BenchDir b;
  b.insert(0, tooltest::fresh_pack(1));
  const ProgramRun dumb = b.run_on_pty("mcdump", {"master"}, {"\x1b"}, {"TERM=dumb"});
  EXPECT_EQ(dumb.status, 0);
  EXPECT_FALSE(contains(dumb.out, "\x1b[")) << dumb.out;
  EXPECT_TRUE(contains(dumb.out, "\f")) << dumb.out;
  EXPECT_TRUE(contains(dumb.out, "INSERT MEMCART IN MASTER SLOT")) << dumb.out;
  const ProgramRun drawn = b.run_on_pty("mcdump", {"master"}, {"\x1b"});
  EXPECT_EQ(drawn.status, 0);
  EXPECT_TRUE(contains(drawn.out, "\x1b[")) << drawn.out;
}

// A window smaller than 80 x 25 gets one line saying what the screen
// needs, then the plain snapshots a pipe gets (no screen codes drawn past
// its edges); one of 80 x 25 gets none, and silence mode draws nothing.
TEST(AtHomeTerminal, ASmallWindowIsToldOnce) {
  BenchDir b;
  b.insert(0, tooltest::fresh_pack(1));
  const std::string note =
      "mcdump: the screen needs 80 x 25; this terminal is 60 x 20, so the screen follows as "
      "plain text\r\n";
  const auto in_window = [&](const std::string& size, const std::vector<std::string>& args) {
    std::string command = "stty " + size + " && exec " + bin("mcdump");
    for (const auto& a : args) command += " " + a;
    return tooltest::run_on_pty("/bin/sh", {"-c", command}, b.work, {"\x1b"},
                                {b.env()[0], "TERM=vt100"});
  };
  const ProgramRun small = in_window("cols 60 rows 20", {"master"});
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(count(small.out, note), 1u) << small.out;
  EXPECT_EQ(small.out.find(note), small.out.find("mcdump:")) << small.out;
  EXPECT_FALSE(contains(small.out, "\x1b[")) << small.out;
  EXPECT_TRUE(contains(small.out, "\f")) << small.out;
  EXPECT_TRUE(contains(small.out, "INSERT MEMCART IN MASTER SLOT")) << small.out;
  for (const char* size : {"cols 79 rows 25", "cols 80 rows 24"}) {
    SCOPED_TRACE(size);
    const ProgramRun narrow = in_window(size, {"master"});
    EXPECT_EQ(narrow.status, 0);
    EXPECT_FALSE(contains(narrow.out, "\x1b[")) << narrow.out;
    EXPECT_EQ(count(narrow.out, "the screen needs 80 x 25"), 1u) << narrow.out;
  }
  const ProgramRun fits = in_window("cols 80 rows 25", {"master"});
  EXPECT_EQ(fits.status, 0);
  EXPECT_FALSE(contains(fits.out, "the screen needs")) << fits.out;
  EXPECT_TRUE(contains(fits.out, "\x1b[")) << fits.out;
  const ProgramRun silent = in_window("cols 60 rows 20", {"master", "-s"});
  EXPECT_EQ(silent.status, 0);
  EXPECT_FALSE(contains(silent.out, "the screen needs")) << silent.out;
}

// The screen goes to a file while the keys come from a terminal: what is
// asked and the prompt are written to that terminal too, and the file
// gets the snapshots as ever.
TEST(AtHomeTerminal, KeyPromptsReachTheTerminalWhenTheScreenGoesElsewhere) {
  BenchDir b;
  b.insert(0, tooltest::fresh_pack(1));
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  const fs::path out = b.root / "screen.txt", err = b.root / "err.txt";
  const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = tooltest::start(bin("mcdump"), {"master"}, b.work, b.env(), slave, fo, fe);
  close(slave);
  close(fo);
  close(fe);
  std::string seen;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[512];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (contains(seen, "<ESCAPE> TO ABANDON")) break;
  }
  ASSERT_EQ(write(master, "\x1b", 1), 1);
  EXPECT_EQ(tooltest::wait_status(pid), 0);
  close(master);
  EXPECT_TRUE(contains(seen, "INSERT MEMCART IN MASTER SLOT")) << seen;
  EXPECT_TRUE(contains(seen, "PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON")) << seen;
  EXPECT_FALSE(contains(seen, "\x1b[")) << seen;
  const auto waits = tooltest::key_waits(slurp(out));
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_TRUE(contains(tooltest::text(waits[0]), "INSERT MEMCART IN MASTER SLOT"));
  EXPECT_EQ(slurp(err), "");
}

}  // namespace
