// SPDX-License-Identifier: GPL-2.0-or-later
// mcflash W on a copier that misbehaves: each fault of the bench, what the
// built program reports for it (exit status, status line) and what the
// flash pack and the pack beside it hold afterwards, against a write
// without faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testing/fault_table.h"
#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

constexpr int kSlot = 3;

// A two-chip 256 KiB flash pack in slot 3 and an EPROM pack in slot 4; an
// image of 48 KiB, whose writing takes some three million port accesses
// after the zeroing and the erase (some 21 million).
void flash_bench(const BenchDir& b) {
  b.insert_blank(kSlot, "flash:89b4x2");
  b.insert(kSlot + 1, fresh_pack());
  Bytes image(48 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>((i * 37 + i / 251) & 0xFF);
  }
  spit(b.work / "IMAGE.DAT", image);
}

// The pack's bytes but for the two of its header that a write draws anew
// each time (8 and 9).
Bytes drawn_out(Bytes b) {
  if (b.size() > 9) b[8] = b[9] = 0;
  return b;
}

std::string status_line(const std::string& msg) {
  return "Status of Pack " + std::to_string(kSlot) + " Write: " + msg;
}

// What the flash pack holds: as before, as a write without faults leaves
// it, or what a write cut short leaves (every byte old, zeroed, erased or
// new, and not the whole image).
enum Held { kOld, kNew, kCut };

TEST(McflashFaults, EachFaultEndsWithItsStatusAndAGoodWriteHoldsTheImage) {
  BenchDir start;
  flash_bench(start);
  const std::vector<Bytes> before = start.packs(kSlot, kSlot + 1);
  Bytes after;
  {
    BenchDir clean;
    clean.copy_all(start);
    const ProgramRun r = clean.run("mcflash", {"W", std::to_string(kSlot), "IMAGE.DAT"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    after = drawn_out(clean.packs(kSlot, kSlot)[0]);
  }

  struct Outcome {
    int status;
    std::string line;  // the last status line's message
    Held held;
    bool off = true;  // the packs are left switched off
  };
  const std::vector<FaultCase<Outcome>> cases = {
      {"the pack pulled while the image is written",
       {{"pull=3:23000000"}},
       {},
       {{1, "ERROR - Write Fail", kCut}}},
      // The PC cannot switch off a copier it no longer reaches.
      {"a copier that stops answering while the image is written",
       {{"unplug=23000000"}},
       {},
       {{1, "ERROR - Write Fail", kCut, false}}},
      {"a copier that stops answering during the erase",
       {{"unplug=10000000"}},
       {},
       {{1, "ERROR - Erase fail", kCut, false}}},
      {"a copier that never answers",
       {{"unplug=0"}},
       {},
       {{1, "ERROR - Copier not detected", kOld}}},
      {"a dirty contact: a bit that never reads erased",
       {{"flip=3:30:0x01"}},
       {},
       {{1, "ERROR - Erase fail", kCut}}},
      {"a supply late by 5 ms: the first program pulses do nothing",
       {{"vpp=5"}},
       {},
       {{1, "ERROR - Write Fail", kCut}}},
      {"a dirty contact on the pack beside it", {{"flip=4:0"}}, {}, {{0, "GOOD", kNew}}},
  };
  // The parallel copier's table: mcflash runs over no other link.
  const FaultRun run{start, {"mcflash"}, {"W", std::to_string(kSlot), "IMAGE.DAT"}};
  run_fault_cases(kParallel, run, cases,
                  [&](const BenchDir& b, const ProgramRun& r, const Outcome& o) {
                    EXPECT_EQ(r.status, o.status) << r.out << r.err;
                    EXPECT_NE(r.out.find(status_line(o.line) + "\r\n"), std::string::npos) << r.out;
                    const std::vector<Bytes> now = b.packs(kSlot, kSlot + 1);
                    const Bytes flash = drawn_out(now[0]);
                    switch (o.held) {
                      case kOld:
                        EXPECT_EQ(now[0], before[0]);
                        break;
                      case kNew:
                        EXPECT_EQ(flash, after);
                        break;
                      case kCut:
                        EXPECT_NE(flash, after);
                        for (std::size_t i = 0; i < flash.size(); ++i) {
                          const std::uint8_t v = flash[i];
                          if (v != before[0][i] && v != 0x00 && v != 0xFF && v != after[i]) {
                            ADD_FAILURE() << "byte " << i << " is 0x" << std::hex << int{v};
                            break;
                          }
                        }
                        break;
                    }
                    EXPECT_EQ(now[1], before[1]) << "the pack beside it";
                    EXPECT_EQ(b.switched_off(), o.off);
                  });
}

// Noise on the reads: a write reported GOOD holds the image.
TEST(McflashFaults, UnderNoiseAWriteReportedGoodHoldsTheImage) {
  BenchDir start;
  flash_bench(start);
  Bytes after;
  {
    BenchDir clean;
    clean.copy_all(start);
    ASSERT_EQ(clean.run("mcflash", {"W", std::to_string(kSlot), "IMAGE.DAT"}).status, 0);
    after = drawn_out(clean.packs(kSlot, kSlot)[0]);
  }
  int good = 0;
  for (int seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BenchDir b;
    b.copy_all(start);
    b.fault({"noise=2:" + std::to_string(seed)});
    const ProgramRun r = b.run("mcflash", {"W", std::to_string(kSlot), "IMAGE.DAT"});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;
    if (r.status == 0) {
      ++good;
      EXPECT_EQ(drawn_out(b.packs(kSlot, kSlot)[0]), after);
    }
  }
  EXPECT_GT(good, 0) << "the noise leaves some writes whole";
}

}  // namespace
