// SPDX-License-Identifier: GPL-2.0-or-later
// MCDUMP and MCDUMPS on a copier that misbehaves: each fault of the bench,
// what the built program reports for it (exit status, label, log,
// message) and what the image file holds; the master is never written.
// One table for every link: where the serial copier meets a fault
// elsewhere or reports it otherwise, the case says so for each link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testing/fault_table.h"
#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

// An 8 KiB master with 40 records: its one window of reading takes some
// 4,000 port accesses after the header.
PackImage master() {
  PackImage p;
  p.dir("MAIN", 0x90).dir("DATA", 0x91);
  for (int i = 0; i < 40; ++i) p.rec(0x91, "RECORD " + std::to_string(i));
  p.end();
  return p;
}

// What the image file holds after the run: the master, the master with
// the byte a dirty contact gave, blanks for the length, or no file.
enum Image { kWhole, kFlipped, kUnfinished, kNone };

class McdumpFaults : public ::testing::TestWithParam<Link> {};

TEST_P(McdumpFaults, EachFaultEndsWithItsResultAndNoImageOfOtherBytesIsFinished) {
  const Link& link = GetParam();
  BenchDir start;
  const PackImage m = master();
  start.insert(0, m);
  const Bytes before = start.packs(0, 0)[0];

  struct Outcome {
    int status;
    std::string logged;   // the master's result code in the log
    std::string label;    // in the last screen ("" for none)
    std::string message;  // in the last screen ("" for none)
    Image image;
  };
  const std::vector<FaultCase<Outcome>> cases = {
      {"the master pulled while it is read",
       {{"pull=0:1500"}},
       {},
       {{237, "-19", "STATUS    GOOD", "ERROR: Failed to read from pak", kUnfinished}}},
      // The serial copier has no parallel cable to lose: its controller
      // stops answering.
      {"a copier that stops answering while the master is read",
       {{kParallel, {"unplug=1500"}}, {kSerial, {"vanish=8"}}},
       {},
       {{237, "-19", "STATUS    GOOD", "ERROR: Failed to read from pak", kUnfinished}}},
      {"a copier that never answers",
       {{kParallel, {"unplug=0"}}, {kSerial, {"silent"}}},
       {},
       {{241, "-15", "", "ERROR: Copier not present", kNone}}},
      {"a dirty contact in the header asks for another master",
       {{"flip=0:0"}},
       {},
       {{1, "-8", "STATUS   BHEAD", "REPLACE PAK", kNone}}},
      {"a dirty contact in the header, in silence mode",
       {{"flip=0:0"}},
       {"-s"},
       {{237, "-8", "", "", kNone}}},
      {"a dirty contact in the records: the image holds what was read",
       {{"flip=0:100:0x20"}},
       {},
       {{0, "0", "STATUS    GOOD", "END OF PAK", kFlipped}}},
      {"faults the read does not meet",
       {{"vpp=100", "stuck=1:5:0"}},
       {},
       {{0, "0", "STATUS    GOOD", "END OF PAK", kWhole}}},
  };
  const FaultRun run{start, twins("mcdump"), {"M", "-t", "-lLOG"}, "\r", {"PATH=/nonexistent"}};
  run_fault_cases(link, run, cases, [&](const BenchDir& b, const ProgramRun& r, const Outcome& o) {
    expect_run_end(r, b.work / "LOG.MDL", {o.status, {o.logged}, o.label, o.message});
    const fs::path file = b.work / "M.MCI";
    switch (o.image) {
      case kWhole:
        EXPECT_EQ(slurp_bytes(file), image_file(before, m.here()));
        break;
      case kFlipped: {
        // What the dirty contact gave is what the master holds to the
        // program: the image has it, the rest as it is.
        Bytes want = image_file(before, m.here());
        want[6 + 100] ^= 0x20;
        EXPECT_EQ(slurp_bytes(file), want);
        break;
      }
      case kUnfinished: {
        // A failed save keeps blanks for the length.
        const Bytes got = slurp_bytes(file);
        ASSERT_GE(got.size(), 6u);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes({'M', 'C', 'I', ' ', ' ', ' '}));
        break;
      }
      case kNone:
        EXPECT_FALSE(fs::exists(file));
        break;
    }
    EXPECT_EQ(b.packs(0, 0)[0], before) << "mcdump writes no pack";
  });
}

// A 128 KiB master whose records end in its third segment: saved whole
// (the check after the read finds it where it stands), and not saved when
// it leaves its socket while it is read.
TEST_P(McdumpFaults, A128KiBMasterIsSavedWholeOrNotAtAll) {
  const Link& link = GetParam();
  PackImage m(16);
  m.dir("MAIN", 0x90);
  for (int i = 0; m.here() < 0xB000; ++i) m.rec(0x90, "RECORD " + std::to_string(i));
  m.end();
  for (const bool pulled : {false, true}) {
    SCOPED_TRACE(pulled ? "pulled" : "left in place");
    BenchDir b;
    b.insert(0, m, "eprom:128k");
    const Bytes before = b.packs(0, 0)[0];
    if (pulled) b.fault({link == kSerial ? "pull=0:60000" : "pull=0:150000"});
    const ProgramRun r =
        b.run(link.program("mcdump"), {"M", "-s", "-lLOG"}, "", {"PATH=/nonexistent"});
    EXPECT_EQ(r.status, pulled ? 237 : 0) << r.out << r.err;
    EXPECT_EQ(logged_results(b.work / "LOG.MDL"), std::vector<std::string>{pulled ? "-19" : "0"});
    const Bytes got = slurp_bytes(b.work / "M.MCI");
    if (pulled) {
      ASSERT_GE(got.size(), 6u);
      EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes({'M', 'C', 'I', ' ', ' ', ' '}));
    } else {
      EXPECT_EQ(got, image_file(before, m.here()));
    }
  }
}

// Noise on the reads: the run ends with one of its results, and a finished
// image is as long as the walk of what was read makes it.
TEST_P(McdumpFaults, UnderNoiseTheRunEndsWithOneOfItsResults) {
  BenchDir start;
  start.insert(0, master());
  for (int seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BenchDir b;
    b.copy_bench(start);
    b.fault({"noise=5000:" + std::to_string(seed)});
    const ProgramRun r =
        b.run(GetParam().program("mcdump"), {"M", "-e", "-lLOG"}, "\r\r", {"PATH=/nonexistent"});
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 237) << r.status << r.out << r.err;
    if (r.status == 0 && fs::exists(b.work / "M.MCI")) {
      const Bytes got = slurp_bytes(b.work / "M.MCI");
      ASSERT_GE(got.size(), 6u);
      EXPECT_EQ(length_field(got) + 6, got.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, McdumpFaults, ::testing::ValuesIn(kLinks), link_name);

}  // namespace
