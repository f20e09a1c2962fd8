// SPDX-License-Identifier: GPL-2.0-or-later
// MCPUT end to end on simulated benches: the built program puts files
// onto packs, mcget and the bench's raw bytes show what landed.
#include "tools/mcput/mcput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"
#include "tools/programs.h"
#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

// Runs mcput in the bench's work directory; no temporary file may be left.
ProgramRun put(const BenchDir& b, const std::vector<std::string>& args,
               const std::string& keys = " ") {
  ProgramRun r = b.run("mcput", args, keys);
  EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT")) << "after mcput " << args.front();
  return r;
}

// Extracts the file NAME from every good pack with mcget; the lines of
// NAME.MCT, NAME1.MCT ... in slot order.
std::vector<Lines> read_back(const BenchDir& b, int packs,
                             const std::vector<std::string>& flags = {},
                             const std::string& name = "DATA") {
  const fs::path out = b.root / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> args{dos(out / name)};
  args.insert(args.end(), flags.begin(), flags.end());
  const ProgramRun r = b.run("mcget", args, " ");
  // 1: packs without the file (passed over with -e) failed.
  EXPECT_LE(r.status, 1) << r.out << r.err;
  std::vector<Lines> files;
  for (int n = 0; n < packs; ++n) {
    const fs::path f = out / (name + (n == 0 ? "" : std::to_string(n)) + ".MCT");
    EXPECT_TRUE(fs::exists(f)) << f;
    files.push_back(split_dos_lines(slurp(f)));
  }
  return files;
}

Lines log_lines(const BenchDir& b, const std::string& name = "LOG.MPL") {
  Lines l = split_dos_lines(slurp(b.work / name));
  // The first and the last line are time stamps.
  if (l.size() >= 2) l = Lines(l.begin() + 1, l.end() - 1);
  return l;
}

Lines log_of(std::initializer_list<const char*> slots) {
  Lines l(slots.begin(), slots.end());
  while (l.size() < 8) l.push_back("-3\t0");
  return l;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
  return {v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n)};
}

// --------------------------------------------------------------------------

TEST(McputRoundTrip, LinesComeBackThroughMcget) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    Lines lines;
  };
  const Case cases[] = {
      {"tabs", {}, {"A\tB\tC", "", "plain", std::string(254, 'x'), ""}},
      {"delimiter", {"-f;"}, {"A;B", "C;D", "E", ""}},
      {"hex delimiter", {"-fX2C"}, {"1,2", "", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    b.insert(1, fresh_pack());
    b.insert(3, fresh_pack(2), "eprom:16k");
    spit(b.work / "DATA.MCT", dos_lines(c.lines));

    std::vector<std::string> args{"DATA", "-b0", "-lLOG"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProgramRun r = put(b, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(last_screen(r).find("FINISHED WRITING TO PAK(S)"), std::string::npos);
    const std::string n = std::to_string(c.lines.size());
    EXPECT_EQ(log_lines(b), log_of({("0\t" + n).c_str(), "-3\t0", ("0\t" + n).c_str()}));

    const auto back = read_back(b, 2, c.flags);
    EXPECT_EQ(back[0], c.lines);
    EXPECT_EQ(back[1], c.lines);
  }
}

TEST(McputRoundTrip, RecordsLandBehindTheLastRecordInThePacksLayout) {
  BenchDir b;
  b.insert(1, fresh_pack());
  spit(b.work / "DATA.MCT", dos_lines({"A;B", "C;D", "E", ""}));
  ASSERT_EQ(put(b, {"DATA", "-f;"}).status, 0);

  const auto pack = b.bytes(1);
  std::vector<std::uint8_t> want = {9, 0x81, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 0x91};
  for (const int x : std::initializer_list<int>{3, 0x91, 'A', 9, 'B', 3, 0x91, 'C', 9, 'D', 1, 0x91,
                                                'E', 0, 0x91})
    want.push_back(static_cast<std::uint8_t>(x));
  want.push_back(0xFF);
  want.push_back(0xFF);
  EXPECT_EQ(slice(pack, 21, want.size()), want);
}

TEST(McputReplace, OldRecordsAreDeletedUnlessAppending) {
  struct Case {
    bool append;
    Lines with_deleted;  // mcget -d
    Lines live;          // mcget
  };
  const Case cases[] = {
      {false, {"**OLD1", "**OLD2", "NEW1", "NEW2"}, {"NEW1", "NEW2"}},
      {true, {"OLD1", "OLD2", "NEW1", "NEW2"}, {"OLD1", "OLD2", "NEW1", "NEW2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.append ? "append" : "replace");
    BenchDir b;
    PackImage p;
    p.dir("MAIN", 0x90).dir("DATA", 0x93).rec(0x93, "OLD1").rec(0x90, "M");
    // The second old record lies beyond the first 1024-byte window.
    p.skip_to(1500).rec(0x93, "OLD2");
    const std::uint32_t end = p.here();
    p.end();
    b.insert(2, p);
    spit(b.work / "DATA.MCT", dos_lines({"NEW1", "NEW2"}));

    std::vector<std::string> args{"DATA"};
    if (c.append) args.push_back("-a");
    const ProgramRun r = put(b, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const auto pack = b.bytes(2);
    const std::uint8_t old_type = c.append ? 0x93 : 0x13;
    EXPECT_EQ(pack[32 + 1], old_type);
    EXPECT_EQ(pack[1500 + 1], old_type);
    // No second directory entry: the file keeps its type.
    EXPECT_EQ(slice(pack, end, 14), std::vector<std::uint8_t>({4, 0x93, 'N', 'E', 'W', '1', 4, 0x93,
                                                               'N', 'E', 'W', '2', 0xFF, 0xFF}));
    EXPECT_EQ(read_back(b, 1, {"-d"})[0], c.with_deleted);
    EXPECT_EQ(read_back(b, 1)[0], c.live);
  }
}

// A directory entry is nine bytes whatever its length byte says. The walk
// that deletes the old records steps over it as the scan does; one that
// took the length byte here would read the entry's name bytes FF FF as
// the end and write the new records into the entry.
TEST(McputReplace, AnEntryWithAnOddLengthByteIsSteppedOverAsNineBytes) {
  BenchDir b;
  PackImage p(1, 0x5C);  // a RAM pack: a misplaced write would land
  p.dir("MAIN", 0x90).dir("DATA", 0x93).rec(0x93, "OLD1");
  const std::uint32_t other = p.here();
  p.raw({2, 0x81, 0xFF, 0xFF, 'O', 'T', 'H', 'E', 'R', ' ', 0x94}).rec(0x94, "KEEP");
  const std::uint32_t end = p.here();
  p.end();
  b.insert(1, p, "ram:8k");
  spit(b.work / "DATA.MCT", dos_lines({"NEW1", "NEW2"}));

  const ProgramRun r = put(b, {"DATA", "-lLOG"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(log_lines(b), log_of({"0\t2"}));
  const auto pack = b.bytes(1);
  EXPECT_EQ(slice(pack, other, 17), slice(p.bytes, other, 17));
  EXPECT_EQ(slice(pack, end, 14), std::vector<std::uint8_t>({4, 0x93, 'N', 'E', 'W', '1', 4, 0x93,
                                                             'N', 'E', 'W', '2', 0xFF, 0xFF}));
  EXPECT_EQ(read_back(b, 1)[0], Lines({"NEW1", "NEW2"}));
}

TEST(McputReplace, EightCharacterNameIsFoundAgain) {
  BenchDir b;
  b.insert(1, fresh_pack());
  spit(b.work / "LONGNAME.MCT", dos_lines({"FIRST"}));
  ASSERT_EQ(put(b, {"LONGNAME"}).status, 0);
  spit(b.work / "LONGNAME.MCT", dos_lines({"SECOND"}));
  ASSERT_EQ(put(b, {"longname"}).status, 0);

  const auto pack = b.bytes(1);
  // One entry at 21, the first record deleted, the second behind it.
  const std::vector<std::uint8_t> want = {9,    0x81, 'L',  'O', 'N', 'G', 'N',  'A', 'M', 'E',
                                          0x91, 5,    0x11, 'F', 'I', 'R', 'S',  'T', 6,   0x91,
                                          'S',  'E',  'C',  'O', 'N', 'D', 0xFF, 0xFF};
  EXPECT_EQ(slice(pack, 21, want.size()), want);
}

TEST(McputTypes, NewFileTakesTheLowestTypeNoLiveEntryNames) {
  BenchDir b;
  PackImage p;
  p.dir("MAIN", 0x90).dir("ONE", 0x91).dir("THREE", 0x93);
  // A deleted entry does not hold its type.
  p.rec(0x01, std::string("OLD     ") + '\x92');
  const std::uint32_t end = p.here();
  p.end();
  b.insert(1, p);
  spit(b.work / "DATA.MCT", dos_lines({"X"}));
  ASSERT_EQ(put(b, {"DATA"}).status, 0);

  const auto pack = b.bytes(1);
  EXPECT_EQ(slice(pack, end, 16),
            std::vector<std::uint8_t>(
                {9, 0x81, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 0x92, 1, 0x92, 'X', 0xFF, 0xFF}));
}

TEST(McputScan, PacksWithoutRoomInTheDirectoryOrWithABrokenEntryAreLeftAlone) {
  struct Case {
    const char* name;
    PackImage pack;
    const char* log;
  };
  PackImage full;
  full.dir("MAIN", 0x90);
  for (int t = 0x91; t <= 0xFE; ++t)
    full.dir(std::string("F").append(std::to_string(t)), static_cast<std::uint8_t>(t));
  full.end();
  PackImage broken;
  broken.dir("MAIN", 0x90).dir("DATA", 0x81).end();
  const Case cases[] = {{"directory full", full, "-21\t0"}, {"entry names 0x81", broken, "-10\t0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    b.insert(1, c.pack);
    b.insert(2, fresh_pack());
    spit(b.work / "DATA.MCT", dos_lines({"X"}));
    const ProgramRun r = put(b, {"DATA", "-lLOG"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(log_lines(b), log_of({c.log, "0\t1"}));
    const auto pack = b.bytes(1);
    EXPECT_EQ(slice(pack, 0, c.pack.here()), c.pack.bytes) << "the pack is untouched";
  }
}

TEST(McputSequence, EachPackGetsTheNextFileUnderOneName) {
  BenchDir b;
  for (int slot = 1; slot <= 8; ++slot) b.insert(slot, fresh_pack());
  for (int n = 0; n <= 10; ++n) {
    spit(b.work / ("DATA" + (n == 0 ? std::string() : std::to_string(n)) + ".MCT"),
         dos_lines({"FILE " + std::to_string(n)}));
  }
  // Batch 1 takes DATA to DATA7, batch 2 DATA8 to DATA10 on slots 1-3.
  const ProgramRun r = put(b, {"DATA", "-m", "-lLOG"}, "   ");
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  const std::string screen = last_screen(r);
  EXPECT_NE(screen.find("FINISHED WRITING TO PAK(S)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("NO MORE DATA FILES FOUND"), std::string::npos) << screen;
  EXPECT_EQ(log_lines(b),
            Lines({"0\t1", "0\t1", "0\t1", "-11\t0", "-11\t0", "-11\t0", "-11\t0", "-11\t0"}));

  const auto back = read_back(b, 8);
  const int want[8] = {8, 9, 10, 3, 4, 5, 6, 7};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(back[static_cast<std::size_t>(i)], Lines({"FILE " + std::to_string(want[i])}))
        << "slot " << i + 1;
  }
  // Every pack holds the one entry DATA.
  const auto pack = b.bytes(3);
  EXPECT_EQ(slice(pack, 21, 11),
            std::vector<std::uint8_t>({9, 0x81, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 0x91}));
}

// Packs with 100 and 101 bytes free in slots 1 and 2, and a data file of
// one line of 88 characters: 11 + 90 = 101 bytes on a pack.
const std::string kFitLine(88, 'L');
void fit_bench(const BenchDir& b) {
  PackImage small;
  small.dir("MAIN", 0x90).skip_to(8192 - 100).end();
  PackImage exact;
  exact.dir("MAIN", 0x90).skip_to(8192 - 101).end();
  b.insert(1, small);
  b.insert(2, exact);
  spit(b.work / "DATA.MCT", dos_lines({kFitLine}));
}

TEST(McputFit, TheTemporaryFileMustFitTheFreeSpace) {
  BenchDir b;
  fit_bench(b);
  const ProgramRun r = put(b, {"DATA", "-t", "-lLOG"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(log_lines(b), log_of({"-9\t0", "0\t1"}));
  EXPECT_NE(last_screen(r).find(status_row({" TSMAL ", "  GOOD "})), std::string::npos)
      << last_screen(r);

  EXPECT_EQ(slice(b.bytes(1), 8092, 2), std::vector<std::uint8_t>({0xFF, 0xFF}));
  const auto pack = b.bytes(2);
  EXPECT_EQ(slice(pack, 8091, 2), std::vector<std::uint8_t>({9, 0x81}));
  EXPECT_EQ(pack[8102], 88);
  EXPECT_EQ(pack[8191], 'L') << "the last record ends at the pack's last byte";
  EXPECT_EQ(read_back(b, 2)[1], Lines({kFitLine}));
}

// The warning for a pack too small stands on a screen that the next
// warning or the next pack's lines replace: a pipe gets each of them before
// it goes, a terminal's stream shows them as they come.
TEST(McputFit, ThroughAPipeEveryPackTooSmallIsNamedWithItsSlot) {
  BenchDir b;
  PackImage small;
  small.dir("MAIN", 0x90).skip_to(8192 - 100).end();
  PackImage exact;
  exact.dir("MAIN", 0x90).skip_to(8192 - 101).end();
  for (int slot = 1; slot <= 3; ++slot) b.insert(slot, small);
  b.insert(4, exact);
  spit(b.work / "DATA.MCT", dos_lines({kFitLine}));
  const ProgramRun r = put(b, {"DATA", "-t", "-lLOG"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(log_lines(b), log_of({"-9\t0", "-9\t0", "-9\t0", "0\t1"}));
  const std::string warning =
      "Warning: FILE " + upper(dos(b.work / "DATA.MCT")) + " CANNOT FIT ON PAK ";
  std::size_t at = 0;
  for (const char* slot : {"1", "2", "3"}) {
    at = r.out.find(warning + slot, at);
    EXPECT_NE(at, std::string::npos) << "slot " << slot << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("CANNOT FIT ON PAK 4"), std::string::npos) << r.out;
}

TEST(McputFit, OnATerminalThePackTooSmallIsNamedWithTheDataFile) {
  BenchDir b;
  fit_bench(b);
  // A key at the first prompt, Escape at the one after the batch.
  const ProgramRun r = b.run_on_pty("mcput", {"DATA", "-t", "-lLOG"}, {" ", "\x1b"});
  ASSERT_EQ(r.status, 1) << r.out;
  const std::string warning =
      "Warning: FILE " + upper(dos(b.work / "DATA.MCT")) + " CANNOT FIT ON PAK 1";
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("CANNOT FIT ON PAK 2"), std::string::npos) << r.out;
  EXPECT_EQ(log_lines(b), log_of({"-9\t0", "0\t1"}));
  EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
}

TEST(McputCheck, UnfitPacksKeepTheToolAsking) {
  struct Pack {
    bool blank;
    PackImage image;
    std::string kind;
  };
  struct Case {
    const char* name;
    std::vector<Pack> packs;  // slots 1, 2 ...
    std::vector<std::string> flags;
    const char* prompt;
    std::string table;  // the status row, or "" when no table is shown
    int silent_status;  // exit status with -s
    int status;         // left at the second prompt: 1 when packs failed
  };
  const Case cases[] = {
      {"blank",
       {{true, PackImage(), "eprom:8k"}},
       {"-t"},
       "REPLACE/REMOVE BAD MEMCART(S)",
       status_row({" BLANK "}),
       1,
       1},
      {"write protected",
       {{false, fresh_pack(1, 0x56), "eprom:8k"}},
       {},
       "REPLACE/REMOVE BAD MEMCART(S)",
       status_row({"  BAD  "}),
       1,
       1},
      {"not the size asked",
       {{false, fresh_pack(), "eprom:8k"}},
       {"-b16"},
       "PAK(S) NOT SPECIFIED SIZE - REPLACE MEMCART(S)",
       "",
       229,
       1},
      {"not the size asked, and not alike",
       {{false, fresh_pack(), "eprom:8k"}, {false, fresh_pack(2), "eprom:16k"}},
       {"-b16"},
       "PAK(S) NOT SPECIFIED SIZE - REPLACE MEMCART(S)",
       "",
       229,
       1},
      {"mixed sizes",
       {{false, fresh_pack(), "eprom:8k"}, {false, fresh_pack(2), "eprom:16k"}},
       {},
       "PAKS ARE NOT ALL THE SAME SIZE/TYPE - CHECK MEMCARTS",
       "",
       250,
       0},
      {"no packs", {}, {}, "NO PAKS PRESENT - INSERT MEMCART(S)", status_row({}), 253, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    for (std::size_t i = 0; i < c.packs.size(); ++i) {
      const int slot = static_cast<int>(i) + 1;
      if (c.packs[i].blank) {
        b.insert_blank(slot, c.packs[i].kind);
      } else {
        b.insert(slot, c.packs[i].image, c.packs[i].kind);
      }
    }
    spit(b.work / "DATA.MCT", dos_lines({"X"}));
    std::vector<std::string> args{"DATA"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    // A key at the first prompt; the end of the input at the second one.
    const ProgramRun r = put(b, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto shots = key_waits(r.out);
    ASSERT_GE(shots.size(), 2u) << r.out;
    const std::string asked = text(shots[1]);
    const std::string prompt = c.prompt;
    EXPECT_EQ(row(shots[1], 10).find(prompt), 40 - (prompt.size() + 2) / 2) << asked;
    if (!c.table.empty()) {
      EXPECT_NE(asked.find(c.table), std::string::npos) << asked;
    } else {
      EXPECT_EQ(asked.find("STATUS"), std::string::npos) << asked;
    }

    args.push_back("-s");
    const ProgramRun s = put(b, args, "");
    EXPECT_EQ(s.status, c.silent_status);
    EXPECT_EQ(s.out, "") << "silence mode shows nothing";

    for (std::size_t i = 0; i < c.packs.size(); ++i) {
      const auto pack = b.bytes(static_cast<int>(i) + 1);
      const auto& want = c.packs[i].image.bytes;
      if (c.packs[i].blank) {
        EXPECT_EQ(pack, std::vector<std::uint8_t>(pack.size(), 0xFF)) << "not written";
      } else {
        EXPECT_EQ(slice(pack, 0, want.size()), want) << "not written";
      }
    }
  }
}

TEST(McputCheck, WithEBadPacksAreLeftOutAndTheOthersWritten) {
  BenchDir b;
  b.insert_blank(1);
  b.insert(2, fresh_pack(1, 0x56));
  b.insert(3, fresh_pack());
  spit(b.work / "DATA.MCT", dos_lines({"X", "Y"}));
  const ProgramRun r = put(b, {"DATA", "-e", "-t", "-lLOG"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(log_lines(b), log_of({"-1\t0", "-26\t0", "0\t2"}));
  EXPECT_NE(last_screen(r).find(status_row({" BLANK ", "  BAD  ", "  GOOD "})), std::string::npos)
      << last_screen(r);
  EXPECT_EQ(b.bytes(1), std::vector<std::uint8_t>(8192, 0xFF)) << "a blank pack stays blank";
  EXPECT_EQ(b.bytes(2)[21], 0xFF);
  // mcget reads the write-protected pack too: it holds no DATA.
  EXPECT_EQ(read_back(b, 2, {"-e"})[1], Lines({"X", "Y"}));
}

TEST(McputWrite, AByteThatNeverProgramsFailsOnlyItsPack) {
  BenchDir b;
  // Address 21 is where the directory entry of the new file begins.
  b.insert(1, fresh_pack(), "eprom:8k", {"--dead", "21"});
  b.expect_refusal("slot 1: 0x00015 never programs");
  b.insert(2, fresh_pack());
  spit(b.work / "DATA.MCT", dos_lines({"X", "Y"}));
  const ProgramRun r = put(b, {"DATA", "-t", "-lLOG"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "mcput: 1 of 2 packs failed: slot 1 Failed to write to pak\n");
  EXPECT_EQ(log_lines(b), log_of({"-7\t0", "0\t2"}));
  EXPECT_NE(last_screen(r).find(status_row({" FWRIT ", "  GOOD "})), std::string::npos)
      << last_screen(r);
  EXPECT_EQ(read_back(b, 2)[1], Lines({"X", "Y"}));
}

// The records go out in blocks of 1024 bytes. A byte that never programs
// in the second block fails the pack; the count takes only the records
// known to be on it: on the parallel copier those wholly before the byte,
// on the serial one those of the blocks it reported written.
class McputBlocks : public ::testing::TestWithParam<Link> {};

TEST_P(McputBlocks, AFailureInsideABlockCountsOnlyTheRecordsBeforeIt) {
  const bool serial = GetParam() == kSerial;
  // The file's entry at 21 to 31, then records of 32 bytes from 32: the
  // first block ends at 1045, the dead byte lies 100 bytes behind it.
  constexpr std::uint32_t kDead = 21 + 1024 + 100;
  BenchDir b;
  b.insert(1, fresh_pack(), "eprom:8k", {"--dead", std::to_string(kDead)});
  b.expect_refusal("slot 1: 0x00479 never programs");
  b.insert(2, fresh_pack());
  const Bytes before = b.bytes(1);
  Lines lines;
  for (int i = 0; i < 100; ++i)
    lines.push_back("RECORD " + std::to_string(100 + i) + " " + std::string(19, 'X'));
  spit(b.work / "DATA.MCT", dos_lines(lines));
  const ProgramRun r = b.run(GetParam().program("mcput"), {"DATA", "-t", "-lLOG"}, " ");
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
  EXPECT_EQ(log_lines(b), log_of({serial ? "-7\t31" : "-7\t34", "0\t100"}));
  EXPECT_NE(last_screen(r).find(status_row({" FWRIT ", "  GOOD "})), std::string::npos)
      << last_screen(r);
  EXPECT_EQ(read_back(b, 2)[1], lines);

  // The good pack's bytes up to the dead one stand on the failed pack.
  const Bytes now = b.bytes(1);
  const Bytes good = b.bytes(2);
  EXPECT_EQ(slice(now, 0, kDead), slice(good, 0, kDead));
  if (!serial) {
    EXPECT_EQ(slice(now, kDead, now.size() - kDead), slice(before, kDead, now.size() - kDead));
  }
}

INSTANTIATE_TEST_SUITE_P(Links, McputBlocks, ::testing::ValuesIn(kLinks), link_name);

TEST(McputData, DataFileProblemsEndTheRunBeforeAnyPackIsTouched) {
  struct Case {
    const char* name;
    const char* file;  // data file written into work/
    std::string content;
    const char* arg;
    int status;
    std::string message;  // after "ERROR: "; %s stands for the work directory
  };
  const Case cases[] = {
      {"line of 255", "DATA.MCT", dos_lines({"OK", std::string(255, 'x')}), "DATA", 238,
       "Failed to read from file %s\\DATA.MCT"},
      {"missing", "OTHER.MCT", "X\r\n", "DATA", 240, "Cannot open file %s\\DATA.MCT"},
      {"the temporary file itself", "TEMPREC.MPT", "X\r\n", "temprec.mpt", 240,
       "Cannot open file %s\\TEMPREC.MPT"},
      {"bad name", "DATA.MCT", "X\r\n", "TOOLONGNAME", 242, "Bad filename TOOLONGNAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    b.insert(1, fresh_pack());
    const fs::path data = b.work / c.file;
    spit(data, c.content);
    std::string message = c.message;
    if (const auto at = message.find("%s"); at != std::string::npos) {
      message.replace(at, 2, upper(dos(b.work)));
    }
    // A log written after the failure leaves the message naming the file.
    for (const bool logged : {false, true}) {
      SCOPED_TRACE(logged ? "with a log" : "without a log");
      std::vector<std::string> args{c.arg};
      if (logged) args.push_back("-lRUN");
      const ProgramRun r = b.run("mcput", args, " ");
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      EXPECT_NE(last_screen(r).find("ERROR: " + message), std::string::npos) << last_screen(r);
      EXPECT_EQ(fs::exists(b.work / "RUN.MPL"), logged);
    }
    EXPECT_EQ(slurp(data), c.content) << "the data file is kept";
    if (std::string(c.file) != "TEMPREC.MPT") {
      EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
    }
    EXPECT_EQ(slice(b.bytes(1), 21, 2), std::vector<std::uint8_t>({0xFF, 0xFF}));
  }
}

// A data file that is a FIFO whose writer never ends its first line: the
// conversion stops at the line's first byte too many, with the result of a
// line too long, and nothing is left behind. (Read to its end, the line
// would keep the run going until a break.)
TEST(McputData, ALineThatNeverEndsIsRefusedWithoutReadingItToItsEnd) {
  BenchDir b;
  b.insert(1, fresh_pack());
  const Bytes before = b.bytes(1);
  const fs::path fifo = b.work / "ENDLESS.MCT";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // A reader that goes away gives EPIPE here, not a SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const std::string chunk(4096, 'x');
    while (!stop) {
      // Each open by a reader gets its own endless line.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      fcntl(fd, F_SETFL, 0);
      while (!stop && write(fd, chunk.data(), chunk.size()) > 0) {
      }
      close(fd);
    }
  });
  const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid =
      start(bin("mcput"), {"ENDLESS", "-s", "-w1"}, b.work, b.env(), none, none, none);
  close(none);
  // Only a guard against a run that never ends: it is stopped after a
  // minute and fails the test.
  int status = -1;
  for (int i = 0; i < 6000 && status < 0; ++i) {
    int ws = 0;
    if (waitpid(pid, &ws, WNOHANG) == pid) {
      status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -2;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (status == -1) {
    kill(pid, SIGKILL);
    wait_status(pid);
  }
  stop = true;
  // A writer waiting for a reader that will not come is let go.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) close(reader);
  EXPECT_EQ(status, 238) << "failed to read from the data file";
  EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
  EXPECT_EQ(b.bytes(1), before);
}

TEST(McputBreak, SigintRemovesTheTemporaryFile) {
  BenchDir b;
  b.insert(1, fresh_pack());
  spit(b.work / "DATA.MCT", dos_lines({"X"}));

  int keys[2], screen[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(screen), 0);
  const int err = open((b.root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = start(bin("mcput"), {"DATA"}, b.work, b.env(), keys[0], screen[1], err);
  close(keys[0]);
  close(screen[1]);
  close(err);

  // The first prompt: the data file has been converted by then.
  std::string out;
  char buf[512];
  while (out.find("PRESS ANY KEY") == std::string::npos) {
    const ssize_t n = read(screen[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(out.find("PRESS ANY KEY"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(b.work / "TEMPREC.MPT"));
  kill(pid, SIGINT);
  for (ssize_t n; (n = read(screen[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(screen[0]);
  close(keys[1]);

  EXPECT_EQ(wait_status(pid), 243);
  EXPECT_NE(out.find("ERROR: Unexpected break in program"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
}

// ---- the temporary record file ----------------------------------------------

// The record file holds the user's records, maybe in a shared directory:
// its owner alone may read it, whatever the umask would let others have.
TEST(McputTemp, TheRecordFileIsForItsOwnerAlone) {
  BenchDir b;
  b.insert(1, fresh_pack());
  spit(b.work / "DATA.MCT", dos_lines({"X"}));
  const mode_t old = umask(0);
  fs::perms seen = fs::perms::unknown;
  const ProgramRun r = b.run_on_pty("mcput", {"DATA"}, {"\x1b"}, {}, [&](std::size_t) {
    seen = fs::status(b.work / "TEMPREC.MPT").permissions();
  });
  umask(old);
  EXPECT_EQ(seen, fs::perms::owner_read | fs::perms::owner_write) << r.out;
  EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
}

// The data file of the tests of the record file: n numbered lines.
Lines numbered(int n) {
  Lines l;
  for (int i = 0; i < n; ++i) l.push_back("Line " + std::to_string(i) + "\tof the test");
  return l;
}

// Names in dir that look like a record file of mcput.
std::vector<std::string> record_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("TEMP", 0) == 0 && e.path().extension() == ".MPT") names.push_back(n);
  }
  return names;
}

// A TEMPREC.MPT that is not this run's (the user's own file, a symbolic
// link to another file) is neither followed, emptied nor removed.
TEST(McputTemp, ATemprecOfSomeoneElseIsLeftAlone) {
  struct Case {
    const char* name;
    bool link;
  };
  for (const Case c : {Case{"the user's own file", false}, Case{"a symbolic link", true}}) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    b.insert(1, fresh_pack());
    spit(b.work / "DATA.MCT", dos_lines(numbered(5)));
    const fs::path other = c.link ? b.root / "victim" : b.work / "TEMPREC.MPT";
    spit(other, "keep me");
    if (c.link) fs::create_symlink(other, b.work / "TEMPREC.MPT");

    const ProgramRun r = b.run("mcput", {"DATA", "-lLOG"}, " ");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(log_lines(b), log_of({"0\t5"}));
    EXPECT_EQ(slurp(other), "keep me");
    EXPECT_EQ(fs::is_symlink(b.work / "TEMPREC.MPT"), c.link);
    EXPECT_EQ(record_files(b.work), std::vector<std::string>{"TEMPREC.MPT"});
    EXPECT_EQ(read_back(b, 1)[0], numbered(5));
  }
}

// A second run in the same directory while the first waits at its prompt
// (its record file made) writes through a record file of its own; both
// write every record.
TEST(McputTemp, TwoRunsInOneDirectoryBothWriteEveryRecord) {
  BenchDir first, second;
  first.insert(1, fresh_pack(4), "eprom:32k");
  second.insert(1, fresh_pack(4), "eprom:32k");
  const Lines a = numbered(486), b = numbered(17);
  spit(first.work / "DATA.MCT", dos_lines(a));
  spit(first.work / "OTHER.MCT", dos_lines(b));
  ProgramRun during;
  const ProgramRun r =
      first.run_on_pty("mcput", {"DATA", "-lLOG"}, {" ", "\x1b"}, {}, [&](std::size_t prompt) {
        if (prompt != 0) return;
        during = run_program(bin("mcput"), {"OTHER", "-s", "-lLOG2"}, first.work, "", second.env(),
                             second.root);
      });
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(during.status, 0) << during.out << during.err;
  EXPECT_EQ(log_lines(first), log_of({"0\t486"}));
  EXPECT_EQ(log_lines(first, "LOG2.MPL"), log_of({"0\t17"}));
  EXPECT_EQ(read_back(first, 1)[0], a);
  EXPECT_EQ(read_back(second, 1, {}, "OTHER")[0], b);
  EXPECT_TRUE(record_files(first.work).empty());
}

// Where the current directory takes no new file, the record file goes to
// the temporary directory, and is gone after the run.
TEST(McputTemp, ACurrentDirectoryThatTakesNoFileSendsItToTheTemporaryDirectory) {
  BenchDir b;
  b.insert(1, fresh_pack());
  spit(b.work / "DATA.MCT", dos_lines(numbered(9)));
  const fs::path tmp = b.root / "tmp";
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms::all);
  fs::permissions(b.rig, fs::perms::all);
  for (const auto& e : fs::directory_iterator(b.rig)) fs::permissions(e.path(), fs::perms::all);
  fs::permissions(b.work, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const ProgramRun r = b.run_unprivileged("mcput", {"DATA", "-s"}, "", {"TMPDIR=" + tmp.string()});
  fs::permissions(b.work, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(record_files(b.work).empty());
  EXPECT_EQ(read_back(b, 1)[0], numbered(9));
}

// When no record file can be made, the message names it, not the data
// file.
TEST(McputTemp, ARecordFileThatCannotBeMadeIsNamed) {
  BenchDir b;
  b.insert(1, fresh_pack());
  spit(b.work / "DATA.MCT", dos_lines(numbered(3)));
  fs::permissions(b.rig, fs::perms::all);
  for (const auto& e : fs::directory_iterator(b.rig)) fs::permissions(e.path(), fs::perms::all);
  fs::permissions(b.work, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const ProgramRun r =
      b.run_unprivileged("mcput", {"DATA"}, " ", {"TMPDIR=" + (b.root / "none").string()});
  fs::permissions(b.work, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(r.status, 240) << r.out << r.err;
  const std::string message = "ERROR: Cannot open file " + upper(dos(b.work)) + "\\TEMPREC.MPT";
  EXPECT_NE(last_screen(r).find(message), std::string::npos) << last_screen(r);
  EXPECT_EQ(slice(b.bytes(1), 21, 2), std::vector<std::uint8_t>({0xFF, 0xFF}));
}

// ---- output that cannot be written ----------------------------------------------

// A screen whose reader has gone (SIGPIPE) or files beyond the size limit
// (SIGXFSZ) are write errors: the run ends with its own result and a
// message, the bench saved, the record file removed, the log written.
TEST(OutputLimits, AClosedPipeAndAFileSizeLimitAreWriteErrors) {
  BenchDir b;
  b.insert(0, fresh_pack(4), "eprom:32k");
  b.insert(1, fresh_pack(4), "eprom:32k");
  b.insert(2, fresh_pack(4), "eprom:32k");
  const Lines lines = numbered(600);  // more than 8 KiB as text
  spit(b.work / "DATA.MCT", dos_lines(lines));

  // mcput with nobody reading its screen.
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  close(screen[0]);
  spit(b.root / "keys", " ");
  const int keys = open((b.root / "keys").c_str(), O_RDONLY | O_CLOEXEC);
  const int err = open((b.root / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int status =
      wait_status(start(bin("mcput"), {"DATA", "-lLOG"}, b.work, b.env(), keys, screen[1], err));
  close(screen[1]);
  close(keys);
  close(err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(b.root / "err"),
            "mcput: standard output: Broken pipe; the rest of the screen is not shown\n");
  EXPECT_EQ(log_lines(b), log_of({"0\t600", "0\t600"}));
  EXPECT_TRUE(record_files(b.work).empty());
  const auto back = read_back(b, 2);
  EXPECT_EQ(back[0], lines);
  EXPECT_EQ(back[1], lines);

  // Files limited to 8 KiB: mcput's record file, mcget's text file,
  // mcdump's image.
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* file;  // the file that meets the limit
    const char* log;
  };
  const Case cases[] = {
      {"mcput", {"DATA", "-lLOG"}, "TEMPREC.MPT", "LOG.MPL"},
      {"mcget", {"DATA", "-lLOG"}, "DATA.MCT", "LOG.MGL"},
      {"mcdump", {"IMAGE", "-lLOG"}, "IMAGE.MCI", "LOG.MDL"},
  };
  // The master's image is its bytes up to the end marker: a full pack.
  PackImage full = fresh_pack(4);
  full.bytes = b.bytes(1);
  b.remove(0);
  b.insert(0, full, "eprom:32k");
  const Bytes master = b.bytes(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> args{"-c", "ulimit -f 8; exec \"$0\" \"$@\"", bin(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = run_program("/bin/sh", args, b.work, " ", b.env(), b.root);
    EXPECT_EQ(r.status, 239) << r.out << r.err;
    EXPECT_NE(
        last_screen(r).find("ERROR: Failed to write to file " + upper(dos(b.work)) + "\\" + c.file),
        std::string::npos)
        << last_screen(r);
    EXPECT_TRUE(fs::exists(b.work / c.log));
    EXPECT_TRUE(record_files(b.work).empty());
    EXPECT_EQ(b.bytes(1), master) << "the bench is as it was";
  }
}

TEST(McputUsage, QuestionMarkShowsTheUsageAndBadFlagsAreRefused) {
  BenchDir b;
  const ProgramRun r = put(b, {"?"}, "");
  EXPECT_EQ(r.status, 0);
  const auto shots = snapshots(r.out);
  ASSERT_FALSE(shots.empty());
  const Snapshot& shot = shots.back();
  std::size_t at = 0;
  while (at < shot.size() && shot[at] != "Usage: MCPUT <filename>[ Options]") ++at;
  ASSERT_LT(at, shot.size()) << text(shot);
  EXPECT_EQ(row(shot, at + 4),
            "[ -a]            Append data file(s) to existing file(s) instead of replacing.");
  EXPECT_EQ(row(shot, at + 6), "                 If nnn=0 then blow to mixed paks.");
  EXPECT_EQ(row(shot, at + 12), "[ -l<name>]      Create log file <name>.MPL.");

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"DATA", "-b12"}, {"DATA", "-bX"}, {"DATA", "-b8", "-Z"}, {"-a"}, {"DATA", "-w256"}}) {
    const ProgramRun bad = put(b, args, "");
    EXPECT_EQ(bad.status, 232) << args.back();
    EXPECT_NE(last_screen(bad).find("ERROR: Invalid parameters"), std::string::npos);
  }
}

// --------------------------------------------------------------------------
// In process: a pack whose bytes change after they were programmed.

class DecayingPackAccess : public mc::ParallelPackAccess {
 public:
  DecayingPackAccess(mc::ParallelPort& port, mc::sim::Bench& bench)
      : ParallelPackAccess(port), bench_(bench) {}
  int zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf, std::uint16_t sum) override {
    // The last byte written loses its low bit before the check.
    if (n > 0) {
      const std::uint32_t at = st.zzl_wadd + n - 1;
      const std::uint8_t v = bench_.bytes(1)[at];
      bench_.set_bytes(1, at, {static_cast<std::uint8_t>(v & 0xFE)});
    }
    return ParallelPackAccess::zz_vcpy(mode, n, buf, sum);
  }

 private:
  mc::sim::Bench& bench_;
};

TEST(McputVerify, APackThatDiffersFromTheSumIsMarkedAlsoWhenOldRecordsWereDeleted) {
  struct Case {
    const char* name;
    PackImage pack;
  };
  PackImage with_file;
  with_file.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, "OLD").end();
  const Case cases[] = {{"new file", fresh_pack()}, {"replaced file", with_file}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir dir;
    spit(dir.work / "DATA.MCT", dos_lines({"A"}));
    mc::sim::Bench bench;
    mc::test::BenchGuard guard(bench);
    mc::sim::PackOptions options;
    options.image = c.pack.bytes;
    bench.insert(1, mc::sim::PackKind::parse("eprom:8k"), options);
    mc::ParallelPort port(bench, bench.clock(), bench.bios());
    DecayingPackAccess zz(port, bench);

    const fs::path was = fs::current_path();
    fs::current_path(dir.work);
    int result = 0;
    {
      mc::Frame f;
      f.zz = &zz;
      f.program = &mc::kMcputProgram;
      std::string a0 = "mcput", a1 = "DATA", a2 = "-s", a3 = "-lLOG";
      char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
      result = mc::mcput_main(f, zz, 4, argv);
    }
    fs::current_path(was);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(log_lines(dir), log_of({"-11\t1"}));
    EXPECT_FALSE(fs::exists(dir.work / "TEMPREC.MPT"));
  }
}

}  // namespace
