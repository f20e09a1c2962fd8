// SPDX-License-Identifier: GPL-2.0-or-later
// Sizing blank targets over the parallel link on the simulated bench: the
// marker, the counter wrap, RAM packs blanked first, and the fresh-pack
// image.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "link/parallel/testing/write_rig.h"

namespace mc {
namespace {

using test::pattern;
using test::pulse_ms;
using test::WriteRig;

// One row of the sizing table: the pack to insert and what zz_size must find in it. The size
// counts units of 8 KiB, so 4 stands for 4 * 8192 = 32768 bytes, and it also sets the length of
// the expected image.
struct SizeCase {
  std::string kind;
  std::uint8_t flags;
  std::uint8_t size;
  std::uint16_t wtyp;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase. Failures then show the pack kind instead of a raw byte dump.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.kind; }

class SizingBlankPack : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizingBlankPack, FindsFlagsSizeAndWriteType) {
  const SizeCase& c = GetParam();
  WriteRig rig;
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  const bool ram = c.kind.rfind("ram", 0) == 0;
  std::vector<std::uint8_t> old;  // a RAM pack's contents are lost
  if (ram) {
    // The RAM pack is filled to its end, so the blank image expected below proves that sizing
    // cleared it first.
    old.resize(c.size * 8192u);
    for (std::uint32_t a = 0; a < old.size(); ++a) old[a] = pattern(a);
  }
  rig.insert(3, c.kind, old);

  // Bit n - 1 of the mask stands for slot n: 0x04 is slot 3.
  rig.zz.zz_wsel(0x04);
  ASSERT_EQ(rig.zz.zz_size(0), 0);

  const SlotRecord& r = rig.zz.st.zzs_pk[3];
  EXPECT_EQ(r.res, R_GOOD);
  EXPECT_EQ(r.hed[0], c.flags);
  EXPECT_EQ(r.hed[1], c.size);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x04);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, c.wtyp);

  // The whole pack is compared, so a stray write at an address other than 0 fails too. The marker
  // differs from blank in its top bit alone, and an EPROM can still have more bits cleared, which
  // lets header flags such as 0x7E be programmed over it later.
  std::vector<std::uint8_t> expected(c.size * 8192u, 0xFF);
  expected[0] = 0x7F;  // the marker
  EXPECT_EQ(rig.bench.bytes(3), expected);

  if (ram) {
    EXPECT_TRUE(rig.trace().pulses.empty());
  } else {
    // This must be an ASSERT, because the lines after it index the first pulse.
    ASSERT_EQ(rig.trace().pulses.size(), 1u);
    EXPECT_EQ(pulse_ms(rig.trace())[0], 48u);
    EXPECT_EQ(rig.trace().pulses[0].value, 0x7F);
    EXPECT_EQ(rig.trace().pulses[0].slots, 0x04);
  }
  EXPECT_EQ(rig.bench.power_state(), 1);
}

// The rows follow a pattern. The low digit of the write type is the power of two of the size: 4
// gives 2, 16 gives 4. Linear packs lose 0x04 in the flags and gain 0x20 in the type; RAM packs
// lose 0x02 and gain 0x40. So ram:16k:linear has flags 0x7E - 0x06 = 0x78 and type 0x60 + 1 =
// 0x61. A ram:64k row would not fit here: the test fills RAM completely, and such a pack is
// blanked over its first 32 KiB only.
INSTANTIATE_TEST_SUITE_P(Table, SizingBlankPack,
                         ::testing::Values(SizeCase{"eprom:8k", 0x7E, 1, 0x00},
                                           SizeCase{"eprom:16k:linear", 0x7A, 2, 0x21},
                                           SizeCase{"eprom:32k:paged", 0x7E, 4, 0x02},
                                           SizeCase{"eprom:64k:linear", 0x7A, 8, 0x23},
                                           SizeCase{"eprom:128k", 0x7E, 16, 0x04},
                                           SizeCase{"ram:16k:linear", 0x78, 2, 0x61},
                                           SizeCase{"ram:32k", 0x7C, 4, 0x42},
                                           SizeCase{"ram:128k", 0x7C, 16, 0x44}));

TEST(Sizing, EpromTargetCostsTheSettlingWaitsOfStateTwo) {
  WriteRig rig;
  rig.insert(1, "eprom:32k");
  rig.zz.zz_wsel(0x01);
  // Forgets the power steps of the rig's set-up and of zz_wsel, so the list below starts from
  // state 1.
  rig.trace().reset();
  ASSERT_EQ(rig.zz.zz_size(0), 0);
  // 1 -> 3 -> 1 for the marker, then 1 -> 0 -> 2 -> 0 -> 1 around the sizing.
  EXPECT_EQ(test::power_steps(rig.trace()),
            (std::vector<std::pair<int, int>>{{1, 3}, {3, 1}, {1, 0}, {0, 2}, {2, 0}, {0, 1}}));
  // The index is the power state, not the position in the step list.
  EXPECT_GE(rig.trace().power_time_us[2], 100000u);  // the segment 0 wait is spent in state 2
}

TEST(Sizing, NonSegmentedRamPackIsBlankedOverItsFirst32KiBOnly) {
  WriteRig rig;
  std::vector<std::uint8_t> low(0x8000);
  for (std::uint32_t a = 0; a < low.size(); ++a) low[a] = pattern(a);
  std::vector<std::uint8_t> both = low;
  // The upper half is filled with 0xFF, which leaves the byte at 0x9000 as the one used byte above
  // 32 KiB.
  both.resize(0x10000, 0xFF);
  both[0x9000] = 0x55;
  rig.insert(1, "ram:64k", low);   // old data below 32 KiB only: sized
  rig.insert(2, "ram:64k", both);  // old data above 32 KiB too: not blank

  rig.zz.zz_wsel(0x03);
  // One target that passes is enough for 0; the rejected slot 2 merely drops out of the selection,
  // 0x03 becoming 0x01.
  ASSERT_EQ(rig.zz.zz_size(0), 0);

  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[1].hed[0], 0x7C);
  EXPECT_EQ(rig.zz.st.zzs_pk[1].hed[1], 8);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_NBLNK);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x01);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, 0x43);

  // A rejected pack is not left as it was: its first 32 KiB are already blanked and marked by the
  // time the byte at 0x9000 is found.
  const std::vector<std::uint8_t> second = rig.bench.bytes(2);
  EXPECT_EQ(second[0], 0x7F);
  EXPECT_EQ(std::vector<std::uint8_t>(second.begin() + 1, second.begin() + 0x8000),
            std::vector<std::uint8_t>(0x7FFF, 0xFF));
  EXPECT_EQ(second[0x9000], 0x55);
}

TEST(Sizing, TargetsOfDifferentSizesAreBothSizedButNotSelected) {
  WriteRig rig;
  rig.insert(4, "eprom:32k");
  rig.insert(8, "eprom:64k");
  rig.zz.zz_wsel(0x88);
  // The argument 1 asks for the fresh-pack image, but that is written only after the targets prove
  // alike. Here sizes 4 and 8 differ, so address 1, where the size byte would go, stays blank.
  EXPECT_EQ(rig.zz.zz_size(1), 1);

  EXPECT_EQ(rig.zz.st.zzs_pk[4].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[4].hed[1], 4);
  EXPECT_EQ(rig.zz.st.zzs_pk[8].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[8].hed[1], 8);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
  EXPECT_EQ(rig.bench.bytes(4)[1], 0xFF);  // no fresh image written
}

TEST(Sizing, BadTargetsKeepTheirCodesAndTheGoodOneGoesOn) {
  WriteRig rig;
  std::vector<std::uint8_t> late(0x151, 0xFF);
  late[0x150] = 0x00;
  rig.insert(2, "eprom:32k", {0x12});          // address 0 not blank
  rig.insert(3, "eprom:32k", late);            // a used byte before the wrap
  rig.insert_faulty(4, "eprom:32k", {}, {0});  // the marker never programs
  rig.guard.expect_refusal("slot 4: 0x00000 never programs");
  rig.insert(5, "eprom:32k");
  rig.insert(6, "ram:32k");
  rig.zz.zz_wsel(0x3F);  // slot 1 is empty

  // Slots 5 and 6 have the same size, yet flags 0x7E and 0x7C set them apart.
  ASSERT_EQ(rig.zz.zz_size(0), 1);  // the good EPROM and RAM targets differ
  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_NPRES);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_NBLNK);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_NBLNK);
  EXPECT_EQ(rig.zz.st.zzs_pk[4].res, R_NBLNK);
  EXPECT_EQ(rig.zz.st.zzs_pk[5].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[6].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[6].hed[0], 0x7C);
  EXPECT_EQ(rig.zz.st.zzs_pk[7].res, R_NOSEL);
  EXPECT_EQ(rig.bench.bytes(2)[0], 0x12);  // never pulsed
  // 0x23 covers slots 1, 2 and 6: the empty one, the one used at address 0 and the RAM pack. None
  // may see a programming pulse.
  for (const sim::Pulse& p : rig.trace().pulses) EXPECT_EQ(p.slots & 0x23, 0);

  rig.bench.remove(6);
  // Selecting again resets the slot records. Slot 5 still holds the marker from the first run, so
  // this also shows that a marked but otherwise blank EPROM can be sized again.
  rig.zz.zz_wsel(0x3F);
  ASSERT_EQ(rig.zz.zz_size(0), 0);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x10);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, 0x02);
}

TEST(Sizing, TheMarkersValueAtAPageThatIsNoWrapPointIsAUsedByte) {
  // Sizing looks for the marker to reappear where the address counter wraps. 0x2100 is one
  // 256-byte page past 8 KiB and 0x5000 is 20 KiB; neither is a pack size, so 0x7F there must
  // count as data.
  for (const std::uint32_t at : {0x2100u, 0x5000u}) {
    SCOPED_TRACE(at);
    WriteRig rig;
    std::vector<std::uint8_t> image(at + 1, 0xFF);
    image[at] = 0x7F;
    rig.insert(1, "eprom:32k", image);
    rig.zz.zz_wsel(0x01);
    EXPECT_EQ(rig.zz.zz_size(0), 1);
    EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_NBLNK);
  }
}

// The date as zz_date lays it out, for the local time t.
std::vector<std::uint8_t> date_bytes(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_mon counts from 0, hence the + 1. tm_year counts from 1900 and is stored as it is, so 2025
  // becomes 125.
  return {static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_year), static_cast<std::uint8_t>(tm.tm_hour),
          static_cast<std::uint8_t>(tm.tm_min),  static_cast<std::uint8_t>(tm.tm_sec)};
}

// Checks a fresh-pack image and returns its date bytes.
std::vector<std::uint8_t> expect_fresh_image(const std::vector<std::uint8_t>& image,
                                             std::uint8_t flags, std::uint8_t size) {
  // EXPECT is used throughout because an ASSERT cannot stand in a function that returns a value.
  // The image must hold at least 21 bytes.
  EXPECT_EQ(image[0], flags);
  EXPECT_EQ(image[1], size);
  const std::uint16_t sum = header_checksum(image.data());
  // The checksum is stored high byte first.
  EXPECT_EQ(image[8], sum >> 8);
  EXPECT_EQ(image[9], sum & 0xFF);
  const std::vector<std::uint8_t> entry = {0x09, 0x81, 'M', 'A', 'I', 'N',
                                           ' ',  ' ',  ' ', ' ', 0x90};
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 10, image.begin() + 21), entry);
  // The date depends on when the image was written, so judging it is left to the caller.
  return {image.begin() + 2, image.begin() + 8};
}

TEST(FreshImage, InternalRamGetsFlags7CAndSize32) {
  WriteRig rig;
  rig.zz.zz_wsel(0);
  // The clock may tick during the call, so a date matching either reading is accepted.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(rig.zz.zz_size(1), 0);
  const std::time_t after = std::time(nullptr);

  // 0 means the internal RAM is selected, while -1 would mean no selection.
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, 0x45);
  EXPECT_EQ(rig.zz.st.zzs_pk[9].res, R_GOOD);
  // The write address is left just past the image: 10 header bytes and 11 of the MAIN entry.
  EXPECT_EQ(rig.zz.st.zzl_wadd, 21u);
  const std::vector<std::uint8_t> date = expect_fresh_image(rig.bytes(9, 0, 21), 0x7C, 32);
  EXPECT_TRUE(date == date_bytes(before) || date == date_bytes(after));
}

TEST(FreshImage, EveryEpromTargetHoldsTheImage) {
  WriteRig rig;
  rig.insert(1, "eprom:32k");
  rig.insert(2, "eprom:32k");
  rig.zz.zz_wsel(0x03);
  ASSERT_EQ(rig.zz.zz_size(1), 0);

  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x03);
  EXPECT_EQ(rig.zz.st.zzl_wadd, 21u);
  const std::vector<std::uint8_t> first = rig.bytes(1, 0, 22);
  expect_fresh_image(first, 0x7E, 4);
  EXPECT_EQ(first[21], 0xFF);  // blank space after the MAIN entry
  // Equality includes the date bytes, so both packs must carry one and the same image.
  EXPECT_EQ(rig.bytes(2, 0, 22), first);
}

TEST(Date, IsTheLocalTimeInHeaderOrder) {
  std::uint8_t buf[6] = {};
  const std::time_t before = std::time(nullptr);
  ParallelPackAccess::zz_date(buf);
  const std::time_t after = std::time(nullptr);
  const std::vector<std::uint8_t> got(buf, buf + 6);
  EXPECT_TRUE(got == date_bytes(before) || got == date_bytes(after));
}

}  // namespace
}  // namespace mc
