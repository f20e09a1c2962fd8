// SPDX-License-Identifier: GPL-2.0-or-later
// What a failing run says on standard error: each file with its own
// reason, a log that cannot be made also after the run failed, and a
// process without memory to run as "Not enough memory to run".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace tooltest {
namespace {

// One row of the table below: setup fills a new bench, the program runs on it with args, and both
// the exit status and standard error are checked.
struct ReportCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::function<void(const BenchDir&)> setup;
  int status;
  // Each entry is searched for as a fragment of the whole standard error text, so it need not be a
  // full line and the order of the entries does not matter.
  std::vector<std::string> said;  // lines standard error holds (after "program: ")
};

TEST(RunReports, EachFileWithItsOwnReasonAndTheLogToo) {
  // Only DATA.MCT is written, so a case that names NOFILE meets a missing file while the pack in
  // slot 1 is good.
  const auto one = [](const BenchDir& b) {
    b.insert(1, fresh_pack());
    spit(b.work / "DATA.MCT", std::string("A;B\r\n"));
  };
  // The blank in slot 2 is what makes the initial test fail.
  const auto with_blank = [](const BenchDir& b) {
    b.insert(1, fresh_pack());
    b.insert_blank(2);
    spit(b.work / "DATA.MCT", std::string("A;B\r\n"));
  };
  // Slot 2 gets a fresh pack built and inserted with other parameters than slot 1, which makes the
  // two unlike.
  const auto unlike = [](const BenchDir& b) {
    b.insert(1, fresh_pack());
    b.insert(2, fresh_pack(2), "eprom:16k");
    spit(b.work / "DATA.MCT", std::string("A;B\r\n"));
  };
  // The mcget programs need a DATA directory with a record to read; the blank in slot 2 still
  // fails the initial test.
  const auto source = [](const BenchDir& b) {
    PackImage p;
    p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, "A\tB").end();
    b.insert(1, p);
    b.insert_blank(2);
  };
  // Ends at the dot so that each case adds its program's log extension: with MPL and not_there it
  // gives "\NODIR\LOG.MPL: directory does not exist". The leading backslash leaves open which
  // directory comes before it.
  const std::string no_dir = "\\NODIR\\LOG.";
  const std::string not_there = ": directory does not exist";
  // A log that cannot be made does not replace the status of a run that already failed: NOFILE
  // ends with 240 with either log. After a good run the bad log name alone gives 240.
  const ReportCase cases[] = {
      {"a missing data file beside a log in no directory",
       "mcput",
       {"NOFILE", "-s", "-lnodir/LOG"},
       one,
       240,
       {"Cannot open file ", "\\NOFILE.MCT: file does not exist", no_dir + "MPL" + not_there}},
      {"a missing data file beside a good log",
       "mcput",
       {"NOFILE", "-s", "-lLOG"},
       one,
       240,
       {"\\NOFILE.MCT: file does not exist"}},
      {"packs that failed the initial test, in silence",
       "mcput",
       {"DATA", "-s", "-lnodir/LOG"},
       with_blank,
       1,
       {"packs failed the initial test", no_dir + "MPL" + not_there}},
      {"packs not alike, in silence",
       "mcput",
       {"DATA", "-s", "-lnodir/LOG"},
       unlike,
       250,
       {no_dir + "MPL" + not_there}},
      {"mcget's packs that failed the initial test",
       "mcget",
       {"DATA", "-s", "-lnodir/LOG"},
       source,
       1,
       {"packs failed the initial test", no_dir + "MGL" + not_there}},
      {"mcgets' packs that failed the initial test",
       "mcgets",
       {"DATA", "-s", "-lnodir/LOG"},
       source,
       1,
       {"packs failed the initial test", no_dir + "MGL" + not_there}},
      {"a log name too long after a good run",
       "mcput",
       {"DATA", "-s", "-lLOGNAME12"},
       one,
       240,
       {"LOGNAME12: the name has 9 characters, at most 8"}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    c.setup(b);
    const ProgramRun r = b.run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The second loop covers lines no case lists: rfind with position 0 matches only at the start
    // of a line.
    for (const std::string& line : c.said)
      EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // Each line on standard error names the program.
    for (const std::string& line : split_dos_lines(r.err))
      EXPECT_EQ(line.rfind(c.program + ": ", 0), 0u) << line;
  }
}

TEST(RunReports, NoMemoryToRunIsSaidSo) {
#ifdef MC_SANITIZED
  // GTEST_SKIP returns from the test, so the loop below does not run in a sanitized build.
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
#endif
  for (const char* program : {"mcput", "mcputs", "mcget", "mcgets", "mcdump", "mcburns"}) {
    SCOPED_TRACE(program);
    BenchDir b;
    b.insert(0, fresh_pack());
    b.insert(1, fresh_pack());
    spit(b.work / "DATA.MCT", std::string("A;B\r\n"));
    // prlimit sets the address space limit in bytes, here 8000 * 1024 = 8192000, and then runs the
    // program under it. As prlimit is the command started, the program's path goes in through
    // bin() and the bench's environment is passed by hand.
    const ProgramRun r =
        run_program("/usr/bin/prlimit",
                    {"--as=" + std::to_string(8000 * 1024), bin(program), "DATA", "-s", "-e"},
                    b.work, "", b.env(), b.root);
    EXPECT_EQ(r.status, 233) << r.err;
    EXPECT_NE(r.err.find(std::string(program) + ": Not enough memory to run"), std::string::npos)
        << r.err;
    // An uncaught std::bad_alloc would typically put its own name on standard error.
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tooltest
