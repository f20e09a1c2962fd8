// SPDX-License-Identifier: GPL-2.0-or-later
// MCGET and MCGETS on a copier that misbehaves: each fault of the bench,
// what the built program reports for it (exit status, status labels, log,
// message) and which text files hold the whole file; no pack is ever
// written. One table for every link: where the serial copier meets a fault
// elsewhere or reports it otherwise, the case says so for each link.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/testing/fault_table.h"
#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

constexpr int kPacks = 8;

// Eight 8 KiB packs, each with the file DATA of 40 records: reading one
// pack takes some 5,000 port accesses, so a fault timed by accesses lands
// in the pack it is meant for.
PackImage data_pack() {
  PackImage p;
  p.dir("MAIN", 0x90).dir("DATA", 0x91);
  for (int i = 0; i < 40; ++i) {
    p.rec(0x91, "RECORD " + std::to_string(i) + "\tFIELD " + std::to_string(i * 7));
  }
  p.end();
  return p;
}

Lines data_lines() {
  Lines l;
  for (int i = 0; i < 40; ++i) {
    l.push_back("RECORD " + std::to_string(i) + "\tFIELD " + std::to_string(i * 7));
  }
  return l;
}

// What a slot's text file holds after the run: the file, what was read of
// it when the pack went, nothing, or no file at all.
enum File { kWhole, kPart, kEmpty, kNone };

class McgetFaults : public ::testing::TestWithParam<Link> {};

TEST_P(McgetFaults, EachFaultEndsWithItsResultAndNoFileIsPassedOffAsWhole) {
  const Link& link = GetParam();
  BenchDir start;
  for (int slot = 1; slot <= kPacks; ++slot) start.insert(slot, data_pack());
  const std::vector<Bytes> before = start.packs(1, kPacks);
  const Lines whole = data_lines();

  struct Outcome {
    int status;
    std::vector<std::string> results;  // logged per slot
    std::string labels;                // in the last screen; empty: not judged
    std::string message;               // in the last screen
    std::vector<File> files;           // DATA.MCT, DATA1.MCT ... in slot order
  };
  const std::string G = "  GOOD ", B = "  BAD  ", H = " BHEAD ", E = " ----- ";
  const std::vector<FaultCase<Outcome>> cases = {
      {"a pack pulled while it is read fails alone",
       {{kParallel, {"pull=3:12450"}}, {kSerial, {"pull=3:5000"}}},
       {},
       {{1,
         {"0", "0", "-19", "0", "0", "0", "0", "0"},
         status_row({G, G, B, G, G, G, G, G}),
         "PRESS ANY KEY",
         {kWhole, kWhole, kPart, kWhole, kWhole, kWhole, kWhole, kWhole}}}},
      // The serial copier has no parallel cable to lose: its controller
      // stops answering, and the packs after it are checked with no copier
      // to answer.
      {"a copier that stops answering while slot 2 is read",
       {{kParallel, {"unplug=10000"}}, {kSerial, {"vanish=31"}}},
       {},
       {{kParallel,
         {1,
          {"0", "-19", "-3", "-3", "-3", "-3", "-3", "-3"},
          status_row({G, B, E, E, E, E, E, E}),
          "PRESS ANY KEY",
          {kWhole, kWhole, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}}},
        {kSerial,
         {241,
          {"0", "-19", "-15", "-15", "-15", "-15", "-15", "-15"},
          status_row({G, B, B, B, B, B, B, B}),
          "ERROR: Copier not present",
          {kWhole, kWhole, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}}}}},
      {"a copier that stops answering in the middle of a record's head",
       {{kParallel, {"unplug=15042"}}, {kSerial, {"vanish=38"}}},
       {},
       {{kParallel,
         {237,
          {"0", "0", "0", "-19", "-19", "-19", "-19", "-19"},
          "",
          "ERROR: Failed to read from pak",
          {kWhole, kWhole, kWhole, kPart, kNone, kNone, kNone, kNone}}},
        // The serial copier reads a block at a time: the block that is not
        // answered holds the record's head, and nothing of the pack is
        // written.
        {kSerial,
         {237,
          {"0", "0", "0", "-19", "-19", "-19", "-19", "-19"},
          "",
          "ERROR: Failed to read from pak",
          {kWhole, kWhole, kWhole, kEmpty, kNone, kNone, kNone, kNone}}}}},
      {"a copier that never answers",
       {{kParallel, {"unplug=0"}}, {kSerial, {"silent"}}},
       {},
       {{241,
         {"-15", "-15", "-15", "-15", "-15", "-15", "-15", "-15"},
         "",
         "ERROR: Copier not present",
         {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}}}},
      {"a dirty contact in a header, with -e",
       {{"flip=2:0"}},
       {"-e"},
       {{1,
         {"0", "-8", "0", "0", "0", "0", "0", "0"},
         status_row({G, H, G, G, G, G, G, G}),
         "PRESS ANY KEY",
         {kWhole, kWhole, kWhole, kWhole, kWhole, kWhole, kWhole, kNone}}}},
      {"a dirty contact in a header, without -e",
       {{"flip=2:0"}},
       {"-s"},
       {{1,
         {"-256", "-8", "-256", "-256", "-256", "-256", "-256", "-256"},
         "",
         "",
         {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}}}},
  };
  const FaultRun run{start, twins("mcget"), {"DATA", "-t", "-lLOG"}, " "};
  run_fault_cases(link, run, cases, [&](const BenchDir& b, const ProgramRun& r, const Outcome& o) {
    // Labels left empty are not judged here.
    const std::optional<std::string> labels =
        o.labels.empty() ? std::nullopt : std::optional<std::string>(o.labels);
    expect_run_end(r, b.work / "LOG.MGL", {o.status, o.results, labels, o.message});
    for (int i = 0; i < kPacks; ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      const fs::path f = b.work / ("DATA" + (i == 0 ? std::string() : std::to_string(i)) + ".MCT");
      const Lines got = fs::exists(f) ? split_dos_lines(slurp(f)) : Lines{};
      switch (o.files[static_cast<std::size_t>(i)]) {
        case kWhole:
          EXPECT_EQ(got, whole);
          break;
        case kPart: {
          // The records read before the pack went, the last one cut where
          // it did.
          ASSERT_FALSE(got.empty());
          EXPECT_LE(got.size(), whole.size());
          const long n = static_cast<long>(got.size()) - 1;
          EXPECT_EQ(Lines(got.begin(), got.begin() + n), Lines(whole.begin(), whole.begin() + n));
          EXPECT_NE(got.back(), whole[static_cast<std::size_t>(n)]);
          break;
        }
        case kEmpty:
          EXPECT_TRUE(fs::exists(f));
          EXPECT_TRUE(got.empty());
          break;
        case kNone:
          EXPECT_FALSE(fs::exists(f));
          break;
      }
    }
    EXPECT_EQ(b.packs(1, kPacks), before) << "mcget writes no pack";
  });
}

// A 128 KiB pack whose records end in its third segment: read whole (the
// check after the read finds it where it stands), and not GOOD when it
// leaves its socket while it is read.
TEST_P(McgetFaults, A128KiBPackIsReadWholeOrFails) {
  const Link& link = GetParam();
  PackImage p(16);
  p.dir("MAIN", 0x90).dir("DATA", 0x91);
  Lines whole;
  for (int i = 0; p.here() < 0xB000; ++i) {
    whole.push_back("RECORD " + std::to_string(i) + "\tFIELD " + std::to_string(i * 7));
    p.rec(0x91, whole.back());
  }
  p.end();
  for (const bool pulled : {false, true}) {
    SCOPED_TRACE(pulled ? "pulled" : "left in place");
    BenchDir b;
    b.insert(1, p, "eprom:128k");
    if (pulled) b.fault({link == kSerial ? "pull=1:60000" : "pull=1:150314"});
    const ProgramRun r = b.run(link.program("mcget"), {"DATA", "-s", "-w1", "-lLOG"}, "");
    // The socket reads 0x00 once the pack is gone: heads of empty long
    // records up to the pack's end. On the parallel link they fill the
    // pack and the check after the read fails the pack; the serial pull
    // lands where the last of them is cut by the pack's end, and the read
    // fails at once.
    const int failed = link == kSerial ? 237 : 1;
    EXPECT_EQ(r.status, pulled ? failed : 0) << r.out << r.err;
    EXPECT_EQ(logged_results(b.work / "LOG.MGL")[0], pulled ? "-19" : "0");
    const Lines got = split_dos_lines(slurp(b.work / "DATA.MCT"));
    if (pulled) {
      EXPECT_LT(got.size(), whole.size());
    } else {
      EXPECT_EQ(got, whole);
    }
  }
}

// Noise on the reads: the run ends with one of its results, never hangs,
// and the packs stay as they were.
TEST_P(McgetFaults, UnderNoiseTheRunEndsWithOneOfItsResults) {
  BenchDir start;
  for (int slot = 1; slot <= kPacks; ++slot) start.insert(slot, data_pack());
  const std::vector<Bytes> before = start.packs(1, kPacks);
  for (int seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BenchDir b;
    b.copy_bench(start);
    b.fault({"noise=2000:" + std::to_string(seed)});
    const ProgramRun r = b.run(GetParam().program("mcget"), {"DATA", "-e", "-lLOG"}, " ");
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 237 || r.status == 241)
        << r.status << r.out << r.err;
    EXPECT_EQ(logged_results(b.work / "LOG.MGL").size(), static_cast<std::size_t>(kPacks));
    EXPECT_EQ(b.packs(1, kPacks), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, McgetFaults, ::testing::ValuesIn(kLinks), link_name);

}  // namespace
