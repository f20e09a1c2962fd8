// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests of mcget on simulated benches: keys on standard input,
// screen snapshots on standard output, the files it writes and its exit
// status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::PackImage;
using tooltest::ProgramRun;
using tooltest::slurp;
using tooltest::snapshots;
using tooltest::spit;
namespace fs = std::filesystem;

// Runs mcget in work/ on the bench. The default keys start one batch; the
// end of input then ends the run.
ProgramRun mcget(const BenchDir& b, const std::vector<std::string>& args,
                 const std::string& keys = " ") {
  return b.run("mcget", args, keys);
}

// A pack with MAIN and a file DATA of two records, tagged with t.
PackImage data_pack(const std::string& t) {
  PackImage p;
  p.dir("MAIN", 0x90)
      .rec(0x90, "main record")
      .dir("DATA", 0x91)
      .rec(0x91, "A\tB" + t)
      .rec(0x90, "another main record")
      .rec(0x91, "C" + t)
      .end();
  return p;
}
std::string data_lines(const std::string& t) { return "A\tB" + t + "\r\nC" + t + "\r\n"; }

// A pack with MAIN only.
PackImage main_pack() {
  PackImage p;
  p.dir("MAIN", 0x90).rec(0x90, "main record").end();
  return p;
}

// Row 8 after extraction: the label, and each slot's count under its digit
// of the status table (longer counts one column further left).
std::string counts_row(const std::array<const char*, 8>& counts) {
  std::string r = " RECORDS READ";
  r.resize(80, ' ');
  for (int slot = 1; slot <= 8; ++slot) {
    const std::string c = counts[slot - 1];
    if (c.empty()) continue;
    const int n = static_cast<int>(c.size());
    r.replace(static_cast<std::size_t>(7 * slot + 10 + (5 - n) / 4), c.size(), c);
  }
  return r.substr(0, r.find_last_not_of(' ') + 1);
}

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// A text centred by the frame: 40 - n/2 blanks in front, n counting the
// line end the text was shown with.
std::string centred(const std::string& visible, std::size_t line_end = 2) {
  return std::string(40 - (visible.size() + line_end) / 2, ' ') + visible;
}

// Row 7 of the status table with the labels of slots 1 to 8.
std::string status_row(const std::array<const char*, 8>& labels) {
  std::string r = "       STATUS  ";
  for (const char* l : labels) r += l;
  return r.substr(0, r.find_last_not_of(' ') + 1);
}
constexpr const char* G = "  GOOD ";
constexpr const char* E = " ----- ";
constexpr const char* B = "  BAD  ";

// Names the cases of a table by their "what", in test names and output.
struct ByWhat {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& i) const {
    return i.param.what;
  }
};

// The screen when the first batch is done (the second key wait).
tooltest::Snapshot after_batch(const ProgramRun& r) {
  const auto shots = tooltest::key_waits(r.out);
  return shots.size() >= 2 ? shots[1] : tooltest::Snapshot{};
}

TEST(Mcget, ThreePacksGiveNumberedFilesAndTheNumberingGoesOnInTheNextBatch) {
  BenchDir b;
  for (int slot = 1; slot <= 3; ++slot) b.insert(slot, data_pack(std::to_string(slot)));

  // Batch 1: start, continue; batch 2: start, then end of input (Escape).
  const ProgramRun r = mcget(b, {"data"}, "   ");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const char* names[] = {"DATA.MCT",  "DATA1.MCT", "DATA2.MCT",
                         "DATA3.MCT", "DATA4.MCT", "DATA5.MCT"};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(fs::exists(b.work / names[i])) << names[i];
    EXPECT_EQ(slurp(b.work / names[i]), data_lines(std::to_string(i % 3 + 1))) << names[i];
  }
  EXPECT_FALSE(fs::exists(b.work / "DATA6.MCT"));

  const auto shots = tooltest::key_waits(r.out);
  ASSERT_GE(shots.size(), 3u);
  // The banner, the first prompt, then the table after the first batch.
  EXPECT_EQ(tooltest::row(shots[0], 0),
            centred("COPIER FILE EXTRACTION UTILITY (IBM PARALLEL)", 0));
  EXPECT_EQ(tooltest::row(shots[0], 10), centred("INSERT MEMCART(S)"));
  const auto& done = shots[1];
  EXPECT_EQ(tooltest::row(done, 7), status_row({G, G, G, E, E, E, E, E}));
  EXPECT_EQ(tooltest::row(done, 8), counts_row({"2", "2", "2", "", "", "", "", ""}));
  EXPECT_TRUE(contains(tooltest::row(done, 10), "FINISHED READING FROM PAK(S)"));
  EXPECT_TRUE(contains(tooltest::row(done, 12), "PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON"));
}

TEST(Mcget, ConcatenateWritesAllPacksOfAllBatchesToOneFile) {
  BenchDir b;
  b.insert(2, data_pack("2"));
  b.insert(5, data_pack("5"));
  const ProgramRun r = mcget(b, {"-c", "data"}, "   ");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string batch = data_lines("2") + data_lines("5");
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), batch + batch);
  EXPECT_FALSE(fs::exists(b.work / "DATA1.MCT"));
}

TEST(Mcget, AppendAddsToTheEndOfAnExistingFile) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  b.insert(2, data_pack("2"));
  tooltest::spit(b.work / "DATA.MCT", "OLD LINE\r\n");
  const ProgramRun r = mcget(b, {"data", "-a"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), "OLD LINE\r\n" + data_lines("1"));
  EXPECT_EQ(slurp(b.work / "DATA1.MCT"), data_lines("2"));  // created
}

// All rows a run's plain output showed, snapshot after snapshot.
std::vector<std::string> shown_rows(const ProgramRun& r) {
  std::vector<std::string> rows;
  for (const auto& shot : snapshots(r.out)) rows.insert(rows.end(), shot.begin(), shot.end());
  return rows;
}

// The first row at or after from that holds text; rows.size() when none.
std::size_t find_row(const std::vector<std::string>& rows, const std::string& text,
                     std::size_t from = 0) {
  while (from < rows.size() && !contains(rows[from], text)) ++from;
  return from;
}

// Plain output keeps every text: the usage screen is taller than the
// screen, and the error after it scrolls it further.
TEST(McgetPlainText, TheWholeUsageScreenAndTheErrorAfterIt) {
  BenchDir b;
  const ProgramRun r = mcget(b, {"?", "-Z"});
  EXPECT_EQ(r.status, 232) << r.out << r.err;
  const auto shots = snapshots(r.out);
  ASSERT_EQ(shots.size(), 1u) << r.out;
  const auto& s = shots[0];
  EXPECT_GT(s.size(), 25u) << "the rows that scrolled off come first";
  EXPECT_EQ(tooltest::row(s, 0), centred("COPIER FILE EXTRACTION UTILITY (IBM PARALLEL)", 0));
  EXPECT_TRUE(contains(tooltest::row(s, 1), "VERSION 1.4"));
  EXPECT_EQ(tooltest::row(s, 3), "Usage: MCGET <filename>[ options]");
  EXPECT_EQ(tooltest::row(s, 4),
            "Extract the named database file from each of the paks in the copier, and save");
  const std::size_t last = find_row(s, "                  program exit status.");
  ASSERT_LT(last, s.size()) << tooltest::text(s);
  EXPECT_EQ(tooltest::row(s, last - 1),
            "[ -x]             Returns a status byte denoting copier status using DOS");
  EXPECT_LT(find_row(s, "ERROR: Invalid parameters", last), s.size()) << tooltest::text(s);
}

// Each pack's output line and progress line, which the next pack's lines
// replace, reach the pipe before they go.
TEST(McgetPlainText, EveryPacksOutputFileAndProgressLineAreKept) {
  for (const char* word : {"SAVING", "APPENDING"}) {
    SCOPED_TRACE(word);
    BenchDir b;
    b.insert(1, data_pack("1"));
    b.insert(3, data_pack("3"));
    std::vector<std::string> args{"data"};
    if (std::string(word) == "APPENDING") args.push_back("-a");
    const ProgramRun r = mcget(b, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = shown_rows(r);
    std::size_t at = 0;
    for (const char* name : {"DATA.MCT", "DATA1.MCT"}) {
      at = find_row(rows,
                    std::string(word) + " TO " + tooltest::upper(tooltest::dos(b.work / name)), at);
      ASSERT_LT(at, rows.size()) << name << "\n" << r.out;
      const std::string progress =
          name == std::string("DATA.MCT") ? "READING FROM PAK 1" : "READING FROM PAK 3";
      EXPECT_EQ(tooltest::row(rows, at + 2), centred(progress, 0)) << r.out;
    }
  }
}

// A screen that shows nothing new since the last snapshot prints none.
TEST(McgetPlainText, NothingNewShownTakesNoSnapshot) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  // Escape at the first prompt: the prompt's snapshot is the only one.
  ProgramRun r = mcget(b, {"data"}, "\x1b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapshots(r.out).size(), 1u) << r.out;
  // One batch, then the end of input: the run ends on the last prompt's
  // snapshot.
  r = mcget(b, {"data"});
  EXPECT_EQ(r.status, 0);
  const auto shots = snapshots(r.out);
  ASSERT_FALSE(shots.empty());
  EXPECT_TRUE(contains(shots.back().back(), "PRESS ANY KEY TO CONTINUE")) << r.out;
  EXPECT_TRUE(contains(tooltest::text(shots.back()), "FINISHED READING FROM PAK(S)"));
}

// The line above the progress line names the output file; a run that ends
// in the walk leaves it on the screen. A record of the file that runs past
// the pack's end is a read failure; the lines before it stay written.
struct SavingCase {
  const char* what;
  std::vector<std::string> flags;
  const char* word;
  int column_base;
};
void PrintTo(const SavingCase& c, std::ostream* os) { *os << c.what; }
class McgetSaving : public ::testing::TestWithParam<SavingCase> {};

TEST_P(McgetSaving, ShowsTheOutputNameAndStopsAtARecordPastThePacksEnd) {
  BenchDir b;
  PackImage p;
  p.dir("DATA", 0x91).rec(0x91, "GOOD ONE").skip_to(p.capacity() - 50);
  p.raw({200, 0x91});  // 200 data bytes claimed, 48 there
  p.bytes.resize(p.capacity(), 'x');
  b.insert(1, p);

  std::vector<std::string> args = GetParam().flags;
  args.push_back("data");
  const ProgramRun r = mcget(b, args);
  EXPECT_EQ(r.status, 237) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), "GOOD ONE\r\n");

  const std::string upper = tooltest::upper(tooltest::dos(b.work / "DATA.MCT"));
  const auto shots = snapshots(r.out);
  ASSERT_FALSE(shots.empty());
  const int col = GetParam().column_base - static_cast<int>(upper.size()) / 2;
  EXPECT_EQ(tooltest::row(shots.back(), 10),
            std::string(static_cast<std::size_t>(col), ' ') + GetParam().word + " TO " + upper);
  EXPECT_TRUE(contains(tooltest::row(shots.back(), 12), "READING FROM PAK 1"));
  EXPECT_TRUE(contains(tooltest::last_screen(r), "ERROR: Failed to read from pak"));
}

INSTANTIATE_TEST_SUITE_P(Mcget, McgetSaving,
                         ::testing::Values(SavingCase{"saving", {}, "SAVING", 35},
                                           SavingCase{"appending", {"-a"}, "APPENDING", 33}),
                         ByWhat());

struct DeletedCase {
  const char* what;
  std::vector<std::string> flags;
  const char* lines;
  const char* count;
};
void PrintTo(const DeletedCase& c, std::ostream* os) { *os << c.what; }
class McgetDeleted : public ::testing::TestWithParam<DeletedCase> {};

TEST_P(McgetDeleted, DeletedRecordsOnlyWithDAndMarked) {
  BenchDir b;
  PackImage p;
  p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, "A\tB").rec(0x11, "X\tY").rec(0x10, "main");
  p.rec(0x91, "C\tD\tE").end();
  b.insert(1, p);
  std::vector<std::string> args = GetParam().flags;
  args.insert(args.end(), {"data", "-lrun"});
  const ProgramRun r = mcget(b, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), GetParam().lines);
  EXPECT_TRUE(
      contains(slurp(b.work / "RUN.MGL"), std::string("\r\n0\t") + GetParam().count + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Mcget, McgetDeleted,
    ::testing::Values(DeletedCase{"live_only", {}, "A\tB\r\nC\tD\tE\r\n", "2"},
                      DeletedCase{"deleted", {"-d"}, "A\tB\r\n**X\tY\r\nC\tD\tE\r\n", "3"},
                      DeletedCase{
                          "deleted_delimiter", {"-d", "-f;"}, "A;B\r\n**X;Y\r\nC;D;E\r\n", "3"},
                      DeletedCase{"hex_delimiter", {"-fx2c"}, "A,B\r\nC,D,E\r\n", "2"}),
    ByWhat());

TEST(Mcget, ALongestDeletedRecordIsWrittenWholeBehindItsMark) {
  BenchDir b;
  PackImage p;
  const std::string longest(255, 'L');
  p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x11, longest).rec(0x91, "live").end();
  b.insert(1, p);
  const ProgramRun r = mcget(b, {"data", "-d"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), "**" + longest + "\r\nlive\r\n");
}

TEST(Mcget, WithoutVAPackWithoutTheFileGivesAnEmptyFile) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  b.insert(2, main_pack());
  const ProgramRun r = mcget(b, {"data"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), data_lines("1"));
  ASSERT_TRUE(fs::exists(b.work / "DATA1.MCT"));
  EXPECT_EQ(slurp(b.work / "DATA1.MCT"), "");
  EXPECT_EQ(tooltest::row(after_batch(r), 8), counts_row({"2", "0", "", "", "", "", "", ""}));
}

TEST(Mcget, VerifyMarksAPackWithoutTheFileAndKeepsAsking) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  b.insert(2, main_pack());
  const ProgramRun r = mcget(b, {"data", "-v", "-t"}, "xx");
  // Left at Escape with a pack that lacks the file: the run failed.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "mcget: 1 of 2 packs failed: slot 2 File not on pak\n");
  EXPECT_FALSE(fs::exists(b.work / "DATA.MCT"));
  const auto shots = tooltest::key_waits(r.out);
  ASSERT_EQ(shots.size(), 3u);  // the first prompt, then two more
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(tooltest::row(shots[i], 7), status_row({G, " NFILE ", E, E, E, E, E, E}));
    EXPECT_EQ(tooltest::row(shots[i], 10), centred("REPLACE/REMOVE BAD MEMCART(S)"));
  }
}

TEST(Mcget, VerifyWithEReadsOnlyTheGoodPacks) {
  BenchDir b;
  b.insert(1, main_pack());
  b.insert(3, data_pack("3"));
  const ProgramRun r = mcget(b, {"data", "-v", "-e"});
  // The pack passed over counts as failed.
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "mcget: 1 of 2 packs failed: slot 1 File not on pak\n");
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), data_lines("3"));
  EXPECT_FALSE(fs::exists(b.work / "DATA1.MCT"));
  EXPECT_EQ(tooltest::row(after_batch(r), 7), status_row({B, E, G, E, E, E, E, E}));
}

TEST(Mcget, SlotMaskReadsOnlyTheSlotsGiven) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  b.insert(2, data_pack("2"));
  const ProgramRun r = mcget(b, {"-w1", "data"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), data_lines("1"));
  EXPECT_FALSE(fs::exists(b.work / "DATA1.MCT"));
  EXPECT_EQ(tooltest::row(after_batch(r), 7), status_row({G, E, E, E, E, E, E, E}));
}

TEST(Mcget, APathInTheNameWritesThereAndSearchesForTheNameAlone) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  b.insert(2, data_pack("2"));
  fs::create_directories(b.work / "out");
  for (const std::string& name : {std::string("out/data"), tooltest::dos(b.work) + "\\OUT\\DATA"}) {
    const ProgramRun r = mcget(b, {name});
    ASSERT_EQ(r.status, 0) << name << r.out << r.err;
    EXPECT_EQ(slurp(b.work / "out" / "DATA.MCT"), data_lines("1")) << name;
    EXPECT_EQ(slurp(b.work / "out" / "DATA1.MCT"), data_lines("2")) << name;
    EXPECT_FALSE(fs::exists(b.work / "DATA.MCT"));
    fs::remove(b.work / "out" / "DATA.MCT");
    fs::remove(b.work / "out" / "DATA1.MCT");
  }
}

TEST(Mcget, CopierTestOnlyReportsByExitStatus) {
  {
    BenchDir b;
    const ProgramRun r = mcget(b, {"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "ERROR"));
  }
  {
    BenchDir b({"--type", "0"});
    const ProgramRun r = mcget(b, {"-x"});
    EXPECT_EQ(r.status, 241) << r.out << r.err;
    EXPECT_TRUE(contains(tooltest::last_screen(r), "ERROR: Copier not present"));
  }
}

// Runs that end with a result code, each with the message shown.
struct FailCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  const char* message;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }
class McgetFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(McgetFails, EndsWithTheResultAndItsMessage) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  const ProgramRun r = mcget(b, GetParam().args);
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
  EXPECT_TRUE(contains(tooltest::last_screen(r), GetParam().message)) << tooltest::last_screen(r);
  EXPECT_FALSE(fs::exists(b.work / "DATA.MCT"));
}

INSTANTIATE_TEST_SUITE_P(
    Mcget, McgetFails,
    ::testing::Values(
        FailCase{"no_name", {}, 232, "ERROR: Invalid parameters"},
        FailCase{"unknown_flag", {"-z", "data"}, 232, "ERROR: Invalid parameters"},
        FailCase{"bad_mask", {"data", "-w256"}, 232, "ERROR: Invalid parameters"},
        FailCase{"name_too_long", {"datafile1"}, 242, "ERROR: Bad filename DATAFILE1"},
        FailCase{"no_such_directory", {"nope/data"}, 240, "ERROR: Cannot open file C:"},
        // A log written after the failure leaves the message naming the file.
        FailCase{
            "name_too_long_logged", {"datafile1", "-lrun"}, 242, "ERROR: Bad filename DATAFILE1"},
        FailCase{"no_such_directory_logged", {"nope/data", "-lrun"}, 240, "\\NOPE\\DATA.MCT"}),
    ByWhat());

// The demo bench's sample file comes off every pack that holds it, in
// numbered files; -e passes over the blank pack.
TEST(Mcget, TheDemoBenchsSampleFileComesOffEveryPack) {
  BenchDir b;
  const fs::path demo = b.root / "demo";
  ASSERT_EQ(b.mcrig({"demo", demo.string()}).status, 0);
  const ProgramRun r = tooltest::run_program(tooltest::bin("mcget"), {"phones", "-e", "-s"}, b.work,
                                             "", {"MCCOPIER=sim:" + demo.string()}, b.root);
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "mcget: 1 of 5 packs failed: slot 4 Pak is blank\n");
  const std::string records =
      "Ada Lovelace\tAnalytical Engines\t+44 20 7946 0101\r\n"
      "Charles Babbage\tDifference Works\t+44 20 7946 0102\r\n"
      "Grace Hopper\tCompiler Office\t+1 202 555 0103\r\n"
      "Alan Turing\tBletchley Park\t+44 1908 640404\r\n";
  for (const char* name : {"PHONES.MCT", "PHONES1.MCT", "PHONES2.MCT"})
    EXPECT_EQ(slurp(b.work / name), records) << name;
  EXPECT_EQ(slurp(b.work / "PHONES3.MCT"), "") << "the RAM pack holds MAIN only";
  EXPECT_FALSE(fs::exists(b.work / "PHONES4.MCT"));
}

// A mask without a digit is the mask 0, so no slot is ever read; with -v a
// name that cannot be completed fails the initial test. Both ask again
// until Escape (the end of input), which ends the run with 0; in silence
// mode the test's result ends it.
TEST(Mcget, AnEmptyMaskAndABadNameUnderVKeepTheToolAsking) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
    int status;
    std::vector<std::string> prompts;
  };
  const std::string insert = centred("INSERT MEMCART(S)"),
                    none = centred("NO PAKS PRESENT - INSERT MEMCART(S)"),
                    bad = centred("REPLACE/REMOVE BAD MEMCART(S)");
  const Case cases[] = {
      {"-w alone", {"data", "-w"}, "  ", 0, {insert, none, none}},
      {"-wX alone", {"-wx", "data"}, " ", 0, {insert, none}},
      {"nine characters with -v", {"ninechars", "-v"}, "  ", 0, {insert, bad, bad}},
      {"-w alone in silence", {"data", "-w", "-s"}, "", 253, {}},
      {"nine characters with -v in silence", {"ninechars", "-v", "-s"}, "", 242, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchDir b;
    b.insert(1, data_pack("1"));
    const ProgramRun r = mcget(b, c.args, c.keys);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto waits = tooltest::key_waits(r.out);
    ASSERT_EQ(waits.size(), c.prompts.size()) << r.out;
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_EQ(tooltest::row(waits[i], 10), c.prompts[i]) << i;
    }
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_TRUE(fs::is_empty(b.work)) << "no file written";
  }
}

// -fX without digits is the delimiter 0.
TEST(Mcget, AHexadecimalDelimiterWithoutDigitsIsNul) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  const ProgramRun r = mcget(b, {"data", "-fX"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), std::string("A\0B1\r\nC1\r\n", 10));
}

TEST(Mcget, ANameOfEightCharactersMatchesAndItsNumberedNameIsTooLong) {
  BenchDir b;
  PackImage p;
  p.dir("MAIN", 0x90).dir("ABCDEFGH", 0x92).rec(0x92, "eight").end();
  b.insert(1, p);
  b.insert(2, p);
  const ProgramRun r = mcget(b, {"abcdefgh"});
  EXPECT_EQ(r.status, 242) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "ABCDEFGH.MCT"), "eight\r\n");
  EXPECT_TRUE(contains(tooltest::last_screen(r), "ERROR: Bad filename C:"))
      << tooltest::last_screen(r);
  EXPECT_TRUE(contains(tooltest::last_screen(r), "\\ABCDEFGH1.MCT")) << tooltest::last_screen(r);
}

TEST(Mcget, AFullDiskIsAFailedWrite) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  BenchDir b;
  b.insert(1, data_pack("1"));
  fs::create_symlink("/dev/full", b.work / "DATA.MCT");
  const ProgramRun r = mcget(b, {"data"});
  EXPECT_EQ(r.status, 239) << r.out << r.err;
  EXPECT_TRUE(contains(tooltest::last_screen(r), "ERROR: Failed to write to file C:"))
      << tooltest::last_screen(r);
}

// Pack contents the walk must take in its stride.
struct WalkCase {
  const char* what;
  PackImage (*pack)();
  int status;
  const char* lines;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }
class McgetWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(McgetWalk, ReadsThePack) {
  BenchDir b;
  b.insert(1, GetParam().pack());
  const ProgramRun r = mcget(b, {"data"});
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), GetParam().lines);
}

PackImage straddling() {
  // Records across the first and second window edges, a long record over
  // several windows, and a record ending exactly at a window edge.
  PackImage p;
  p.dir("DATA", 0x91).skip_to(1020).rec(0x91, "0123456789");
  p.skip_to(2047).rec(0x91, "edge").long_rec(3000).rec(0x91, "far");
  p.skip_to(6144 - 7).rec(0x91, "exact").end();
  return p;
}
PackImage zero_lengths() {
  // A pair with length 0 is passed as two bytes; of the file's type it is
  // an empty line.
  PackImage p;
  p.dir("DATA", 0x91).rec(0x9E, "").rec(0x91, "A").rec(0x91, "").rec(0x91, "B").end();
  return p;
}
PackImage no_end_marker() {
  // Records up to the pack's last byte.
  PackImage p;
  p.dir("DATA", 0x91).rec(0x91, "first").skip_to(p.capacity() - 6).rec(0x91, "last");
  return p;
}
PackImage odd_byte_left() {
  PackImage p;
  p.dir("DATA", 0x91).rec(0x91, "only").skip_to(p.capacity() - 1).raw({0x04});
  return p;
}
PackImage long_record_past_end() {
  PackImage p;
  p.dir("DATA", 0x91).rec(0x91, "before").skip_to(p.capacity() - 10).raw({0, 0x80, 0xFF, 0xFF});
  p.bytes.resize(p.capacity(), 0);
  return p;
}
PackImage second_entry_ignored() {
  PackImage p;
  p.dir("DATA", 0x91).dir("DATA", 0x92).dir("OTHER", 0x93).rec(0x92, "no").rec(0x91, "yes");
  p.rec(0x93, "other").dir("DATA", 0x91, 0x01).end();
  return p;
}
PackImage lower_case_entry() {
  PackImage p;
  p.dir("data", 0x91).rec(0x91, "lower").end();
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Mcget, McgetWalk,
    ::testing::Values(WalkCase{"straddling", straddling, 0,
                               "0123456789\r\nedge\r\nfar\r\nexact\r\n"},
                      WalkCase{"zero_lengths", zero_lengths, 0, "A\r\n\r\nB\r\n"},
                      WalkCase{"no_end_marker", no_end_marker, 0, "first\r\nlast\r\n"},
                      WalkCase{"odd_byte_left", odd_byte_left, 0, "only\r\n"},
                      WalkCase{"long_record_past_end", long_record_past_end, 0, "before\r\n"},
                      WalkCase{"second_entry_ignored", second_entry_ignored, 0, "yes\r\n"},
                      WalkCase{"lower_case_entry", lower_case_entry, 0, "lower\r\n"}),
    ByWhat());

TEST(Mcget, ALargeSegmentedPackIsWalkedToItsEnd) {
  BenchDir b;
  PackImage p(16);
  p.dir("DATA", 0x91).rec(0x91, "seg0").skip_to(0x4000 - 3).rec(0x91, "across");
  p.skip_to(0x1C000).rec(0x91, "seg7").end();
  b.insert(4, p, "eprom:128k");
  const ProgramRun r = mcget(b, {"data"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), "seg0\r\nacross\r\nseg7\r\n");
}

TEST(Mcget, TheLogHoldsTheTimesAndOneLinePerSlot) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  PackImage blank(1);
  blank.bytes.assign(10, 0xFF);
  b.insert(3, blank);
  const ProgramRun r = mcget(b, {"data", "-e", "-lrun"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  const std::string log = slurp(b.work / "RUN.MGL");
  const std::regex form(
      "\\d\\d:\\d\\d:\\d\\d\t\\d\\d/\\d\\d/\\d\\d\r\n"
      "0\t2\r\n-3\t0\r\n-1\t0\r\n-3\t0\r\n-3\t0\r\n-3\t0\r\n-3\t0\r\n-3\t0\r\n"
      "\\d\\d:\\d\\d:\\d\\d\t\\d\\d/\\d\\d/\\d\\d\r\n");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
}

TEST(Mcget, UsageScreenWithAQuestionMark) {
  BenchDir b;
  const ProgramRun r = mcget(b, {"?"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto shots = snapshots(r.out);
  ASSERT_FALSE(shots.empty());
  const auto& s = shots.back();
  EXPECT_EQ(tooltest::row(s, 3), "Usage: MCGET <filename>[ options]");
  EXPECT_EQ(tooltest::row(s, 7),
            "[ -a]            Append to existing data files instead of overwriting.");
  EXPECT_EQ(tooltest::row(s, 14),
            "[ -p<port>[b]]   Specify parallel port to use (0, 1 or 2). If the optional");
  EXPECT_EQ(tooltest::row(s, 15),
            "                 b is supplied, then it will be assumed that a PS2 is being used");
  EXPECT_EQ(tooltest::row(s, 23), "                  program exit status.");
}

TEST(Mcget, SilenceModeShowsOnlyTheSlotNumberAtItsPosition) {
  BenchDir b;
  b.insert(2, data_pack("2"));
  b.insert(3, data_pack("3"));
  const ProgramRun r = mcget(b, {"data", "-s10,5"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), data_lines("2"));
  EXPECT_EQ(slurp(b.work / "DATA1.MCT"), data_lines("3"));
  const auto shots = snapshots(r.out);
  ASSERT_EQ(shots.size(), 1u) << r.out;
  EXPECT_EQ(tooltest::text(shots[0]), "\n\n\n\n\n          3\n");
}

TEST(Mcget, SilenceModeEndsAfterOneTest) {
  {
    BenchDir b;  // no pack at all
    const ProgramRun r = mcget(b, {"data", "-s"});
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.out, "");
  }
  {
    BenchDir b;  // a bad pack without -e: nothing done, status 1
    b.insert(1, data_pack("1"));
    b.insert(2, main_pack());
    const ProgramRun r = mcget(b, {"data", "-s", "-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(b.work / "DATA.MCT"));
  }
}

// ---- the bench as a shared device -------------------------------------------

// A bench nobody may write to serves a job that changes nothing: the run
// ends as usual and the bench is as it was.
TEST(McgetBench, ABenchThatCannotBeWrittenServesAReadingJob) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  const auto before = tooltest::snapshot(b.rig);
  fs::permissions(b.work, fs::perms::all);
  fs::permissions(b.rig, fs::perms::owner_write, fs::perm_options::remove);
  const ProgramRun r = b.run_unprivileged("mcget", {"data", "-lLOG"}, " ");
  fs::permissions(b.rig, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), data_lines("1"));
  EXPECT_EQ(tooltest::snapshot(b.rig), before);
}

using tooltest::HeldBench;

// mcget in silence mode, started on a held bench with a minute to wait;
// its standard error comes through the pipe err.
struct WaitingMcget {
  int err[2] = {-1, -1};
  int none = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = -1;
  explicit WaitingMcget(const BenchDir& b) {
    if (pipe2(err, O_CLOEXEC) != 0) return;
    pid = tooltest::start(tooltest::bin("mcget"), {"data", "-s"}, b.work,
                          {b.env()[0], "MCLOCKWAIT=60"}, none, none, err[1]);
    close(err[1]);
  }
  ~WaitingMcget() {
    close(err[0]);
    close(none);
  }
  std::string line() const { return tooltest::read_until(err[0], "\n"); }
  // All it wrote from here to its end.
  std::string rest() const { return tooltest::read_until(err[0], std::string(1, '\0')); }
};

// A program that finds the bench held says so and waits; once the holder
// lets go it runs. A break ends the wait.
TEST(McgetBench, ASecondProgramOnAHeldBenchWaitsAndThenRuns) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  {
    auto held = std::make_unique<HeldBench>(b);
    const WaitingMcget mcget(b);
    EXPECT_EQ(mcget.line(), "mcget: the simulated bench " + b.rig.string() +
                                " is in use by another program; waiting up to 60 s for it\n");
    EXPECT_FALSE(fs::exists(b.work / "DATA.MCT")) << "nothing done while it waits";
    held.reset();
    EXPECT_EQ(tooltest::wait_status(mcget.pid), 0);
    EXPECT_EQ(slurp(b.work / "DATA.MCT"), data_lines("1"));
  }
  {
    const HeldBench held(b);
    const WaitingMcget mcget(b);
    EXPECT_TRUE(contains(mcget.line(), "waiting up to 60 s"));
    kill(mcget.pid, SIGINT);
    EXPECT_EQ(tooltest::wait_status(mcget.pid), 243);
    EXPECT_EQ(mcget.rest(), "mcget: break while waiting for the simulated bench " + b.rig.string() +
                                "\nmcget: Unexpected break in program\n");
  }

  // With no time to wait it gives up at once, as a copier that is not there.
  const HeldBench held(b);
  const ProgramRun r = b.run("mcget", {"data", "-s"}, "", {"MCLOCKWAIT=0"});
  EXPECT_EQ(r.status, 241) << r.err;
  EXPECT_TRUE(contains(r.err, "still in use by another program after 0 s (MCLOCKWAIT)")) << r.err;
}

// Sets an environment variable for the length of a test.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const std::string& n, const std::string& value) : name(n) {
    setenv(n.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

// Runs what at a prompt of a program on a terminal; a failure (mcrig
// finding the bench held, say) fails the test instead of ending the run.
std::function<void(std::size_t)> at_prompt(std::size_t which, std::function<void()> what) {
  return [which, what](std::size_t prompt) {
    if (prompt != which) return;
    try {
      what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "at prompt " << which << ": " << e.what();
    }
  };
}

// Packs swapped with mcrig while mcget waits for a key are what its next
// batch finds: the bench is let go at every key wait (mcrig is given no
// time to wait, so it fails if the bench is still held).
TEST(McgetBench, PacksSwappedWhileItWaitsAreWhatTheNextBatchFinds) {
  BenchDir b;
  b.insert(1, data_pack("1"));
  const ScopedEnv no_wait("MCLOCKWAIT", "0");
  // Prompts: 0 insert, 1 after batch 1, 2 insert, 3 after batch 2.
  const ProgramRun r =
      b.run_on_pty("mcget", {"data"}, {" ", " ", " ", "\x1b"}, {}, [&](std::size_t prompt) {
        at_prompt(1, [&] { b.remove(1); })(prompt);
        at_prompt(2, [&] {
          b.insert(2, data_pack("2"));
          b.insert(3, data_pack("3"));
        })(prompt);
      });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(slurp(b.work / "DATA.MCT"), data_lines("1"));
  EXPECT_EQ(slurp(b.work / "DATA1.MCT"), data_lines("2"));
  EXPECT_EQ(slurp(b.work / "DATA2.MCT"), data_lines("3"));
  EXPECT_FALSE(fs::exists(b.work / "DATA3.MCT"));
  // The packs are where mcrig put them once the run is over.
  const ProgramRun show = b.mcrig({"show", b.rig.string()});
  EXPECT_TRUE(contains(show.out, "slot 1: empty")) << show.out;
  EXPECT_TRUE(contains(show.out, "slot 3: eprom:8k:paged")) << show.out;
}

// One program waits at a prompt while another writes the bench: neither
// undoes the other's writes.
TEST(McgetBench, WritesOfAProgramThatRanWhileAnotherWaitedAreKept) {
  BenchDir b;
  for (int slot : {1, 8}) b.insert(slot, main_pack());
  spit(b.work / "FIRST.MCT", "one\r\ntwo\r\n");
  spit(b.work / "SECOND.MCT", "three\r\n");
  const ScopedEnv no_wait("MCLOCKWAIT", "0");
  ProgramRun during;
  // mcput writes slot 1, then waits; meanwhile mcput writes slot 8 and
  // mcget extracts both.
  const ProgramRun r = b.run_on_pty("mcput", {"FIRST", "-w1"}, {" ", "\x1b"}, {}, at_prompt(1, [&] {
                                      during = b.run("mcput", {"SECOND", "-s", "-wX80"});
                                      EXPECT_EQ(during.status, 0) << during.out << during.err;
                                      const ProgramRun got = b.run("mcget", {"FIRST", "-s"});
                                      EXPECT_EQ(got.status, 0) << got.err << got.out;
                                      EXPECT_EQ(slurp(b.work / "FIRST.MCT"), "one\r\ntwo\r\n");
                                    }));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(during.status, 0);
  // mcget (silent, one batch) writes every good pack's file in slot order.
  EXPECT_EQ(b.run("mcget", {"SECOND", "-s"}).status, 0);
  EXPECT_EQ(slurp(b.work / "SECOND.MCT"), "") << "slot 1 has no SECOND";
  EXPECT_EQ(slurp(b.work / "SECOND1.MCT"), "three\r\n") << "slot 8's write is kept";
  EXPECT_EQ(b.run("mcget", {"FIRST", "-s"}).status, 0);
  EXPECT_EQ(slurp(b.work / "FIRST.MCT"), "one\r\ntwo\r\n");
}

}  // namespace
