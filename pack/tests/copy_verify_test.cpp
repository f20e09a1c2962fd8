// SPDX-License-Identifier: GPL-2.0-or-later
// Copying the read pack onto the targets and verifying them, over the
// parallel link on the simulated bench.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/parallel/testing/write_rig.h"

namespace mc {
namespace {

using test::header;
using test::pattern;
using test::ProgressLog;
using test::source_image;
using test::WriteRig;

// The [start, end] of each write call, from the progress calls before the
// first verification: a write reports where it starts and where it ends,
// so the next write starts with the address its predecessor ended at.
std::vector<std::pair<std::uint32_t, std::uint32_t>> write_spans(const ProgressLog& log) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  // Traced on the calls 0, 10, 10, 4106: the first 0 opens a span, 10 becomes last, and the second
  // 10 equals last, so {0, 10} is stored and the next span starts at 10. A repeated address is the
  // sole sign of a boundary; an address that moves on merely extends the open span.
  std::uint32_t start = 0;
  std::uint32_t last = 0;
  bool open = false;
  for (const auto& [address, flag] : log.calls) {
    // A non-zero flag marks a verification call. Its addresses start over at 0 and would corrupt
    // the spans if they were taken in.
    if (flag != 0) break;
    if (!open) {
      start = address;
      open = true;
    } else if (address == last) {
      spans.emplace_back(start, last);
      start = address;
    }
    last = address;
  }
  // The last write has no successor to repeat its end address, so it is closed here. An empty log
  // never opens a span and gives an empty list.
  if (open) spans.emplace_back(start, last);
  return spans;
}

// The pointer carries no length, so h must already hold the whole header. Callers set the flags
// and size bytes first and store the result in bytes 8 and 9, high byte first.
std::uint16_t checksum_of(const std::vector<std::uint8_t>& h) { return header_checksum(h.data()); }

// The source ends at 0x1234 = 4660. Its ten header bytes go first, then 4096 bytes from 10 to
// 4106, then the remaining 554. The target has twice the source's size, so the header cannot be
// carried over unchanged.
TEST(Copy, HeaderThenDataInChunksThenBothVerified) {
  WriteRig rig;
  const std::vector<std::uint8_t> source = source_image(0x7A, 2, 0x1234);
  rig.insert(0, "eprom:16k:linear", source);
  rig.insert(1, "eprom:32k");
  rig.size_targets(0x01);
  rig.zz.zz_rtyp(0x80);
  ASSERT_EQ(rig.zz.zz_rsel(0), 0);

  ProgressLog progress;
  ASSERT_EQ(rig.zz.zz_copy(0, progress.routine(), -1), 0);

  using Span = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(write_spans(progress), (std::vector<Span>{{0, 10}, {10, 4106}, {4106, 4660}}));
  // One verification call for the header and one for the data; both report address 0, although the
  // data begins at 10.
  EXPECT_EQ(progress.addresses(1), (std::vector<std::uint32_t>{0, 0}));

  const std::vector<std::uint8_t> target = rig.bench.bytes(1);
  // The expected header starts as the source's ten bytes. Flags and size are replaced before the
  // checksum is taken, since it has to match the bytes the target really holds.
  std::vector<std::uint8_t> h(source.begin(), source.begin() + 10);
  h[0] = 0x7E;  // a paged EPROM
  h[1] = 4;     // of 32 KiB
  const std::uint16_t sum = checksum_of(h);
  h[8] = static_cast<std::uint8_t>(sum >> 8);
  h[9] = static_cast<std::uint8_t>(sum);
  EXPECT_EQ(std::vector<std::uint8_t>(target.begin(), target.begin() + 10), h);
  EXPECT_EQ(std::vector<std::uint8_t>(target.begin() + 10, target.begin() + 0x1234),
            std::vector<std::uint8_t>(source.begin() + 10, source.begin() + 0x1234));
  // The first byte behind the copied data is still erased, which shows that the last chunk was cut
  // to 554 bytes and not rounded up.
  EXPECT_EQ(target[0x1234], 0xFF);
  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_GOOD);
  // Verification leaves the write position at the start of the data, not at the end of the copy.
  EXPECT_EQ(rig.zz.st.zzl_wadd, 10u);
  EXPECT_EQ(rig.zz.st.zzi_rsel, 0);
}

struct HeaderCase {
  std::uint8_t source_flags;
  std::string target;
  // The rows show its effect on bit 0x08 of the flags: -1 keeps the source's bit, 0 sets it and 1
  // clears it.
  std::int16_t wprot;
  std::uint8_t flags;
  std::uint8_t size;
  // True in the rows where neither flags nor size change, so the header goes over byte for byte; a
  // change to either calls for a new checksum.
  bool source_sum;  // the source's checksum bytes kept
};

// GoogleTest finds this by argument lookup and uses it to describe a failing row. The int{} makes
// the flags print as a number, 0x7A as 122, where a plain uint8_t would print as a character.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << "flags " << int{c.source_flags} << " onto " << c.target << ", wprot " << c.wprot;
}

class TargetHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TargetHeader, IsRebuiltForTheWriteType) {
  const HeaderCase& c = GetParam();
  WriteRig rig;
  // Size byte 4 is 32 KiB; 21 bytes are the header and 11 bytes of data, enough to show that the
  // data passes unchanged while the header is rebuilt.
  const std::vector<std::uint8_t> source = source_image(c.source_flags, 4, 21);
  rig.insert(0, "eprom:32k:linear", source);
  rig.insert(2, c.target);
  rig.size_targets(0x02);
  rig.zz.zz_rtyp(0x80);
  ASSERT_EQ(rig.zz.zz_rsel(0), 0);

  ProgressLog progress;
  ASSERT_EQ(rig.zz.zz_copy(1, progress.routine(), c.wprot), 0);

  std::vector<std::uint8_t> h(source.begin(), source.begin() + 10);
  h[0] = c.flags;
  h[1] = c.size;
  if (!c.source_sum) {
    const std::uint16_t sum = checksum_of(h);
    h[8] = static_cast<std::uint8_t>(sum >> 8);
    h[9] = static_cast<std::uint8_t>(sum);
  }
  EXPECT_EQ(rig.bytes(2, 0, 10), h);
  EXPECT_EQ(rig.bytes(2, 10, 11),
            std::vector<std::uint8_t>(source.begin() + 10, source.begin() + 21));
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_GOOD);
}

// Bit 0x02 follows the target being an EPROM and bit 0x04 its being paged. So 0x7A onto a paged
// RAM loses 0x02 and gains 0x04, giving 0x7C; with wprot 1 it also loses 0x08, giving 0x74.
INSTANTIATE_TEST_SUITE_P(Table, TargetHeader,
                         ::testing::Values(HeaderCase{0x7A, "ram:32k", -1, 0x7C, 4, false},
                                           HeaderCase{0x7A, "eprom:32k:linear", -1, 0x7A, 4, true},
                                           HeaderCase{0x72, "eprom:32k:linear", -1, 0x72, 4, true},
                                           HeaderCase{0x7A, "eprom:64k", -1, 0x7E, 8, false},
                                           HeaderCase{0x7A, "ram:32k", 1, 0x74, 4, false},
                                           HeaderCase{0x72, "ram:32k:linear", 0, 0x78, 4, false},
                                           HeaderCase{0x72, "eprom:32k:linear", 0, 0x7A, 4,
                                                      false}));

TEST(Copy, SourceLargerThanTheTargetIsRefusedBeforeWriting) {
  WriteRig rig;
  // 40960 bytes are 8192 more than the 32 KiB target holds, so the source is too large by its
  // contents as well as by its size byte.
  rig.insert(0, "eprom:64k:linear", source_image(0x7A, 8, 40960));
  rig.insert(1, "eprom:32k");
  rig.size_targets(0x01);
  // Taken after size_targets, so that anything sizing does to the pack is not mistaken for a write
  // by the copy.
  const std::vector<std::uint8_t> before = rig.bench.bytes(1);
  rig.zz.zz_rtyp(0x80);
  ASSERT_EQ(rig.zz.zz_rsel(0), 0);

  ProgressLog progress;
  EXPECT_EQ(rig.zz.zz_copy(0, progress.routine(), -1), R_TSMAL);
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_TRUE(rig.trace().pulses.empty());
  EXPECT_EQ(rig.bench.bytes(1), before);
}

TEST(Copy, FixedTypeSourceIsCopiedWhole) {
  WriteRig rig;
  std::vector<std::uint8_t> source(0x8000);
  for (std::uint32_t a = 0; a < source.size(); ++a) source[a] = pattern(a);
  rig.insert(0, "eprom:32k:linear", source);
  rig.insert(3, "ram:32k");
  rig.size_targets(0x04);
  // Without the 0x80 used elsewhere the type is not taken from a header. The source is plain
  // pattern bytes, so the length can come only from the type's size, 0x8000 bytes.
  rig.zz.zz_rtyp(0x22);
  ASSERT_EQ(rig.zz.zz_rsel(0), 0);

  ProgressLog progress;
  ASSERT_EQ(rig.zz.zz_copy(1, progress.routine(), -1), 0);
  EXPECT_EQ(rig.bench.bytes(3), source);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_GOOD);
  EXPECT_EQ(progress.addresses(1).size(), 1u);  // no header to verify
  EXPECT_EQ(write_spans(progress).front().first, 0u);
  EXPECT_EQ(write_spans(progress).back().second, 0x8000u);
}

TEST(Copy, WithoutReadSlotOrWithBrokenRecordsNothingIsWritten) {
  WriteRig rig;
  std::vector<std::uint8_t> broken = source_image(0x7A, 4, 21);
  // Cutting at 21 drops whatever source_image put behind the data. A good five-byte record then
  // fills 21 to 27, and the pair at 28 has length 0, which breaks the chain.
  broken.resize(21);
  broken.insert(broken.end(), {0x05, 0x90, 1, 2, 3, 4, 5, 0x00, 0x90});
  rig.insert(0, "eprom:32k:linear", broken);
  rig.insert(1, "ram:32k");
  rig.size_targets(0x01);
  const std::vector<std::uint8_t> before = rig.bench.bytes(1);
  ProgressLog progress;

  // Has to run before zz_rsel below, while no read slot is chosen yet.
  EXPECT_EQ(rig.zz.zz_copy(0, progress.routine(), -1), R_NOSEL);
  rig.zz.zz_rtyp(0x80);
  ASSERT_EQ(rig.zz.zz_rsel(0), 0);
  EXPECT_EQ(rig.zz.zz_copy(0, progress.routine(), -1), R_BSTRC);

  // A page copy with no read slot has nothing to copy either.
  rig.zz.st.zzi_rsel = -1;
  EXPECT_EQ(rig.zz.zz_pcpy(64, progress.routine()), R_NOSEL);

  // The same log served all three refused calls, so this covers each of them.
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_EQ(rig.bench.bytes(1), before);
}

// Three RAM targets holding what the master holds, one of them with a
// byte changed behind the copier's back.
struct Verify : WriteRig {
  static constexpr std::uint32_t kData = test::kVerifyData;

  // The checks are EXPECT because ASSERT macros cannot be used in a constructor. The positions are
  // set after zz_rsel, since selecting a slot puts the read position back to 0.
  Verify() {
    insert(0, "eprom:32k", master_image());
    for (int slot = 1; slot <= 3; ++slot) insert(slot, "ram:32k", image);
    zz.zz_wsel(0x07);
    EXPECT_EQ(zz.zz_wlon(0x80), 0);
    // The complement differs from the pattern in all eight bits.
    bench.set_bytes(2, 4500, {static_cast<std::uint8_t>(~pattern(4500))});
    zz.zz_rtyp(0x80);
    EXPECT_EQ(zz.zz_rsel(0), 0);
    zz.zz_radd(10);
    zz.zz_wadd(10);
  }
  std::vector<std::uint8_t> master_image() const {
    std::vector<std::uint8_t> m = image;
    m[0] = 0x7E;
    return m;
  }
  std::uint16_t data_sum() const { return test::verify_sum(); }
  // Initialised before the constructor body runs, which master_image() relies on there.
  std::vector<std::uint8_t> image = test::verify_image();
};

class VerifyMode : public ::testing::TestWithParam<int> {};

TEST_P(VerifyMode, MarksOnlyTheTargetThatDiffers) {
  Verify rig;
  const int mode = GetParam();
  // Returns 0 although slot 2 differs: the outcome for a target is in its res, not in the return
  // value. The buffer starts at 10 to match the write position set by Verify.
  EXPECT_EQ(rig.zz.zz_vcpy(mode, Verify::kData, rig.image.data() + 10, rig.data_sum()), 0);

  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_FVERY);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzi_rsel, 0);  // the source selected again, at 0
  EXPECT_EQ(rig.zz.st.zzi_rtyp, 0x82);
  EXPECT_EQ(rig.zz.st.zzl_radd, 0u);
  EXPECT_EQ(rig.zz.st.zzl_wadd, 10u);
  // The failing target stays in the mask; verifying marks it but does not drop it.
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x07);
}

INSTANTIATE_TEST_SUITE_P(Modes, VerifyMode, ::testing::Values(0, 1, 2, 3));

TEST(Verify, ATargetThatIsAlsoTheReadSlotKeepsItsMark) {
  // A tool that read a pack before writing to it verifies by sum with that
  // pack still the read slot; selecting it again at the end must not wipe
  // out the mismatch.
  Verify rig;
  // The earlier selection turned the type into 0x82, so reading it from the header has to be asked
  // for again.
  rig.zz.zz_rtyp(0x80);
  ASSERT_EQ(rig.zz.zz_rsel(2), 0);
  EXPECT_EQ(rig.zz.zz_vcpy(3, Verify::kData, nullptr, rig.data_sum()), 0);
  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_FVERY);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzi_rsel, 2);
}

// Slots 1 and 3 hold good data, yet fail too: with nothing to compare against, a target must not
// be left marked good.
TEST(Verify, AgainstTheSourceWithoutReadSlotNoTargetPasses) {
  Verify rig;
  rig.zz.st.zzi_rsel = -1;
  rig.zz.zz_vcpy(1, Verify::kData);
  for (std::size_t n = 1; n <= 3; ++n) EXPECT_EQ(rig.zz.st.zzs_pk[n].res, R_FVERY) << n;
}

struct Reading : WriteRig {
  Reading() {
    std::vector<std::uint8_t> image(64, 0x10);
    image[30] = 0x01;
    image[31] = 0xFF;
    image[32] = 0x02;
    insert(0, "eprom:32k", image);
    // Type 0x02 is a fixed 32 KiB. The image has no valid header, just 0x10 where one would be.
    zz.zz_rtyp(0x02);
    zz.zz_rsel(0);
  }
};

TEST(Compare, StopsAtTheFirstDifference) {
  Reading rig;
  std::vector<std::uint8_t> expected(8, 0x10);
  rig.zz.zz_radd(20);
  EXPECT_EQ(rig.zz.zz_verf(expected.data(), 8), 0);
  EXPECT_EQ(rig.zz.st.zzl_radd, 28u);

  expected[2] = 0x11;
  // The first comparison ended at 28. Without this the second would start there and stop at byte
  // 30 instead of 22. On a mismatch the position stays on the differing byte.
  rig.zz.zz_radd(20);
  EXPECT_EQ(rig.zz.zz_verf(expected.data(), 8), 1);
  EXPECT_EQ(rig.zz.st.zzl_radd, 22u);

  rig.zz.st.zzi_rsel = -1;
  EXPECT_EQ(rig.zz.zz_verf(expected.data(), 8), R_NOSEL);
}

TEST(Sum, IsThePlainSixteenBitSum) {
  Reading rig;
  rig.zz.zz_radd(30);
  // 0x01 + 0xFF + 0x02 = 0x0102, so the carry into the high byte is covered.
  EXPECT_EQ(rig.zz.zz_chek(3), 0x0102);
  EXPECT_EQ(rig.zz.st.zzu_chek, 0x0102);
  EXPECT_EQ(rig.zz.st.zzl_radd, 33u);

  rig.zz.st.zzi_rsel = -1;
  EXPECT_EQ(rig.zz.zz_chek(3), R_NOSEL);
  // A refused call leaves the last sum in place.
  EXPECT_EQ(rig.zz.st.zzu_chek, 0x0102);
}

}  // namespace
}  // namespace mc
