// SPDX-License-Identifier: GPL-2.0-or-later
// MCBURNS on a serial copier that misbehaves: each fault of the bench and
// of the copier's controller, what the built program reports for it (exit
// status, status labels, log, message), what each pack holds afterwards
// against a run without faults, and that the image file stays as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/testing/fault_table.h"
#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

// Eight blank 8 KiB EPROM packs and an image of 8,000 bytes, written in
// eight blocks, so that a fault timed by accesses or exchanges lands
// inside the writing of the data.
constexpr int kPacks = 8;
constexpr std::uint32_t kLength = 8000;

void fault_bench(const BenchDir& b) {
  for (int slot = 1; slot <= kPacks; ++slot) b.insert_blank(slot);
  PackImage p;
  for (std::uint32_t i = p.here(); i < kLength; ++i) {
    p.bytes.push_back(static_cast<std::uint8_t>((i * 7 + 3) % 0xFF));
  }
  spit(b.work / "IMG.MCI", image_file(p.bytes, kLength));
}

std::vector<Bytes> packs(const BenchDir& b) { return b.packs(1, kPacks); }

// A bench as the template's, faults and the files of work/ included.
void copy_bench(const BenchDir& from, const BenchDir& to) { to.copy_all(from); }

std::vector<std::string> logged_results(const BenchDir& b) {
  return tooltest::logged_results(b.work / "LOG.MBL");
}

// The names a run left in work/.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// What a pack must hold after the run: as before it (blank, or with the
// marker 0x7F that the copier's sizing leaves at address 0), as the run
// without faults leaves it, or cut off between the two (some new bytes,
// every byte old or new, and neither all old nor all new).
enum Held { kOld, kNew, kCut };

bool unwritten(const Bytes& before, const Bytes& now) {
  Bytes sized = before;
  sized[0] = 0x7F;
  return now == before || now == sized;
}

TEST(McburnsFaults, EachFaultEndsWithItsResultAndNoPackClaimsBytesItLacks) {
  const std::vector<std::string> args{"IMG", "-t", "-lLOG"};
  BenchDir start;
  fault_bench(start);
  const Bytes image = slurp_bytes(start.work / "IMG.MCI");
  const std::vector<Bytes> before = packs(start);
  std::vector<Bytes> after;
  {
    BenchDir clean;
    copy_bench(start, clean);
    const ProgramRun r = clean.run("mcburns", args, " ");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    after = packs(clean);
    EXPECT_EQ(logged_results(clean), std::vector<std::string>(kPacks, "0"));
  }

  struct Outcome {
    int status;
    std::vector<std::string> results;  // logged per slot
    std::string labels;                // the status row; empty: none shown
    std::string message;               // in the last screen
    std::vector<Held> held;            // slots 1-8
    bool off = true;                   // the packs are left switched off
  };
  const std::string G = "  GOOD ", W = " FWRIT ", V = " FVERY ", N = " NBLNK ";
  const std::vector<std::string> untouched(kPacks, "0");
  // A run that ends before it comes to the packs logs why: no copier.
  const std::vector<std::string> no_copier(kPacks, "-15");
  const std::vector<Held> none(kPacks, kOld), all(kPacks, kNew), cut(kPacks, kCut);
  const std::string finished = "FINISHED WRITING TO PAK(S)", bad = "REPLACE/REMOVE BAD MEMCART(S)",
                    absent = "ERROR: Copier not present";
  const std::vector<FaultCase<Outcome>> cases = {
      {"a pack pulled while it is written fails alone",
       {{"pull=3:300000"}},
       {},
       {{1,
         {"0", "0", "-11", "0", "0", "0", "0", "0"},
         status_row({G, G, V, G, G, G, G, G}),
         finished,
         {kNew, kNew, kCut, kNew, kNew, kNew, kNew, kNew}}}},
      {"a pack pulled while it is sized stops the check",
       {{"pull=3:20000"}},
       {},
       {{1,
         {"-4", "-4", "-7", "-4", "-4", "-4", "-4", "-4"},
         status_row({G, G, W, G, G, G, G, G}),
         bad,
         none}}},
      {"a copier that stops answering while the data is written",
       {{"vanish=20"}},
       {},
       {{1, std::vector<std::string>(kPacks, "-11"), status_row({V, V, V, V, V, V, V, V}), finished,
         cut, false}}},  // the PC cannot switch off a copier it no longer reaches
      {"... and the next batch finds no copier",
       {{"vanish=20"}},
       {},
       {{241, std::vector<std::string>(kPacks, "-11"), status_row({V, V, V, V, V, V, V, V}), absent,
         cut, false}},
       "  "},
      {"a copier that stops answering before the sum check",
       {{"vanish=26"}},
       {},
       {{1, std::vector<std::string>(kPacks, "-11"), status_row({V, V, V, V, V, V, V, V}), finished,
         all, false}}},
      {"a copier that never answers", {{"silent"}}, {}, {{241, no_copier, "", absent, none}}},
      {"replies shorter than they announce",
       {{"short=1"}},
       {},
       {{241, no_copier, "", absent, none}}},
      {"replies too long for the PC", {{"oversize"}}, {}, {{241, no_copier, "", absent, none}}},
      {"replies past the time-out", {{"late=11000"}}, {}, {{241, no_copier, "", absent, none}}},
      {"replies late within the time-out",
       {{"late=2000"}},
       {},
       {{0, untouched, status_row({G, G, G, G, G, G, G, G}), finished, all}}},
      {"a supply too late for the sizing",
       {{"vpp=30"}},
       {},
       {{1, std::vector<std::string>(kPacks, "-5"), status_row({N, N, N, N, N, N, N, N}), bad,
         none}}},
      {"a dirty contact makes a pack not blank",
       {{"flip=3:40:0x10"}},
       {},
       {{1,
         {"-4", "-4", "-5", "-4", "-4", "-4", "-4", "-4"},
         status_row({G, G, N, G, G, G, G, G}),
         bad,
         none}}},
      {"... and with -e the others are written",
       {{"flip=3:40:0x10"}},
       {"-e"},
       {{1,
         {"0", "0", "-5", "0", "0", "0", "0", "0"},
         status_row({G, G, N, G, G, G, G, G}),
         finished,
         {kNew, kNew, kOld, kNew, kNew, kNew, kNew, kNew}}}},
      {"a byte stuck blank fails its pack in the writing",
       {{"stuck=4:40:0xFF"}},
       {},
       {{1,
         {"0", "0", "0", "-11", "0", "0", "0", "0"},
         status_row({G, G, G, V, G, G, G, G}),
         finished,
         {kNew, kNew, kNew, kCut, kNew, kNew, kNew, kNew}}}},
  };
  // The serial copier's table: mcburns runs over no other link.
  const FaultRun run{start, {"mcburns"}, args, " "};
  run_fault_cases(
      kSerial, run, cases, [&](const BenchDir& b, const ProgramRun& r, const Outcome& o) {
        expect_run_end(r, b.work / "LOG.MBL", {o.status, o.results, o.labels, o.message});
        EXPECT_EQ(b.switched_off(), o.off);
        EXPECT_EQ(slurp_bytes(b.work / "IMG.MCI"), image);
        EXPECT_EQ(files_in(b.work), (std::set<std::string>{"IMG.MCI", "LOG.MBL"}));

        const std::vector<Bytes> now = packs(b);
        for (int i = 0; i < kPacks; ++i) {
          SCOPED_TRACE("slot " + std::to_string(i + 1));
          const std::size_t s = static_cast<std::size_t>(i);
          switch (o.held[s]) {
            case kOld:
              EXPECT_TRUE(unwritten(before[s], now[s]));
              break;
            case kNew:
              EXPECT_EQ(now[s], after[s]);
              break;
            case kCut:
              EXPECT_TRUE(old_or_new_bytes(before[s], after[s], now[s]));
              EXPECT_FALSE(unwritten(before[s], now[s]));
              EXPECT_NE(now[s], after[s]);
              break;
          }
        }
      });
}

// Noise on the reads: whatever a run reports, a pack it reports GOOD holds
// exactly what a run without faults writes.
TEST(McburnsFaults, UnderNoiseAPackReportedGoodHoldsTheImage) {
  // Five reads in a million: among these seeds some packs fail the blank
  // check and some the sum check, and most pass; with seed 5 the first
  // pack of the group reads as of size 0 when it is sized again for its
  // writing, and a header made from that would pass its compare.
  constexpr int kSeeds = 5, kPpm = 5;
  BenchDir start;
  fault_bench(start);
  const NoiseTally t =
      noise_runs(start, kPacks, kPpm, kSeeds, copy_bench, [](const BenchDir& b, bool faulty) {
        const std::vector<std::string> args = faulty
                                                  ? std::vector<std::string>{"IMG", "-e", "-lLOG"}
                                                  : std::vector<std::string>{"IMG", "-lLOG"};
        const ProgramRun r = b.run("mcburns", args, " ");
        EXPECT_EQ(r.status, status_of_packs(logged_results(b))) << r.out << r.err;
        return logged_results(b);
      });
  EXPECT_GT(t.failed, 0);
  EXPECT_GT(t.good, t.failed) << t.good << " " << t.failed;
}

}  // namespace
