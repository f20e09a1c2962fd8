// SPDX-License-Identifier: GPL-2.0-or-later
// Selection, positioning and reading over the parallel link, on the
// simulated bench: counts come from the bench's own trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/parallel/testing/bench_rig.h"

namespace mc {
namespace {

using test::BenchRig;
using test::header;
using test::pattern;

// Checks how the parallel driver selects a slot, positions a pack's counter and reads on from
// there, by comparing the returned bytes and the driver's state with what the simulated bench
// recorded. A test sets the read type with zz_rtyp, selects with zz_rsel, moves with zz_radd and
// then reads, skips or compares. Data that depends on its address turns a wrong position into a
// wrong byte, while the trace's page pulses, clock edges, segment loads and banks show what a move
// cost. Where costs are checked, the trace is cleared between set-up and the measured step, so the
// place of that call decides what is counted.
std::vector<std::uint8_t> patterned(std::uint32_t size) {
  std::vector<std::uint8_t> v(size);
  for (std::uint32_t a = 0; a < size; ++a) v[a] = pattern(a);
  return v;
}

// Two steps for the tests to chain: the first leaves a pack selected with an empty trace, the
// second reads on from wherever the driver stands, so the caller positions in between.
struct Rig : BenchRig {
  // A pack of the kind in slot, filled with the pattern, selected for
  // reading with a fixed type.
  void select_patterned(int slot, const std::string& kind, std::uint32_t size, std::uint16_t type) {
    insert(slot, kind, patterned(size));
    // The type goes first because zz_rsel works from the value it finds in zzi_rtyp and may
    // replace it there.
    zz.zz_rtyp(type);
    zz.zz_rsel(static_cast<std::int16_t>(slot));
    // Selecting reads the pack's header and so leaves counts of its own; without this they would
    // be added to those of the step under test.
    trace().reset();
  }
  // The argument from says where the position ought to be, it does not move it. A failing ASSERT
  // leaves this helper but not the calling test, which goes on with its next check.
  void expect_reads_pattern(std::uint32_t from, std::uint16_t n) {
    std::vector<std::uint8_t> buf(n);
    ASSERT_EQ(zz.zz_read(buf.data(), n), 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(buf[i], pattern(from + i)) << "at address " << from + i;
    }
    EXPECT_EQ(zz.st.zzl_radd, from + n);
  }
};

TEST(Positioning, PagedPackCountsPagesThenClocks) {
  Rig rig;
  rig.select_patterned(1, "eprom:32k:paged", 32768, 0x02);
  rig.zz.zz_radd(0x1234);
  // A page is 256 bytes: 0x1234 takes 0x12 = 18 page pulses and then 0x34 = 52 clocks.
  EXPECT_EQ(rig.trace().page_pulses, 18u);
  EXPECT_EQ(rig.trace().clock_edges, 52u);
  EXPECT_EQ(rig.zz.st.zzl_radd, 0x1234u);
  rig.expect_reads_pattern(0x1234, 4);
}

TEST(Positioning, LinearPackCountsClocksOnly) {
  Rig rig;
  rig.select_patterned(1, "eprom:32k:linear", 32768, 0x22);
  rig.zz.zz_radd(0x1234);
  EXPECT_EQ(rig.trace().page_pulses, 0u);
  // 0x1234 = 4660, so the counter is clocked through the whole address with no page pulse to
  // shorten the way.
  EXPECT_EQ(rig.trace().clock_edges, 4660u);
  rig.expect_reads_pattern(0x1234, 4);
}

TEST(Positioning, SegmentedPackLoadsTheSegmentAfterAWait) {
  Rig rig;
  rig.select_patterned(2, "eprom:128k:paged", 131072, 0x84);
  const std::uint64_t t0 = rig.now();
  rig.zz.zz_radd(0x1C123);
  const std::uint64_t spent = rig.now() - t0;
  // Segments are 16 KiB: 0x1C123 / 0x4000 gives segment 7 and leaves offset 0x123, which is one
  // page pulse and 0x23 = 35 clocks.
  EXPECT_EQ(rig.trace().segment_loads, std::vector<std::uint8_t>{7});
  EXPECT_EQ(rig.trace().page_pulses, 1u);
  EXPECT_EQ(rig.trace().clock_edges, 35u);
  // The bench clock counts microseconds: the wait takes at least 100 ms, and the rest of the
  // positioning has to fit into one further millisecond.
  EXPECT_GE(spent, 100000u);
  EXPECT_LT(spent, 101000u);
  rig.expect_reads_pattern(0x1C123, 16);
}

TEST(Positioning, InternalRamSetsTheBank) {
  Rig rig;
  const std::vector<std::uint8_t> all = patterned(0x40000);
  // Fills 0x2A5F0 to 0x3000F, so that the bytes on both sides of the bank change at 0x30000 carry
  // the pattern.
  rig.bench.set_bytes(9, 0x2A5F0,
                      std::vector<std::uint8_t>(all.begin() + 0x2A5F0, all.begin() + 0x30010));
  rig.zz.zz_rtyp(0x45);
  rig.zz.zz_rsel(9);
  rig.trace().reset();
  rig.zz.zz_radd(0x2A5FF);
  // The bench also counts a device select that leaves device 6 and its
  // bank as they were: on the wire it is the same load.
  ASSERT_FALSE(rig.trace().banks.empty());
  // Banks are 32 KiB: 0x2A5FF / 0x8000 is bank 5 with offset 0x25FF, which makes 0x25 = 37 page
  // pulses and 0xFF = 255 clocks.
  EXPECT_EQ(rig.trace().banks.back(), 5);
  EXPECT_EQ(rig.trace().page_pulses, 37u);
  EXPECT_EQ(rig.trace().clock_edges, 255u);
  rig.expect_reads_pattern(0x2A5FF, 2);

  // Reading on across 32 KiB moves to the next bank.
  rig.zz.zz_radd(0x2FFFE);
  rig.trace().reset();
  rig.expect_reads_pattern(0x2FFFE, 4);
  // The trace was cleared after the positioning, so both loads come from the read itself: bank 5
  // for 0x2FFFE and 0x2FFFF, bank 6 for 0x30000 and 0x30001.
  EXPECT_EQ(rig.trace().banks, (std::vector<std::uint8_t>{5, 6}));
}

TEST(Reading, AcrossASegmentBoundary) {
  Rig rig;
  rig.select_patterned(4, "eprom:128k:paged", 131072, 0x84);
  rig.zz.zz_radd(0x3F80);
  rig.trace().reset();
  rig.expect_reads_pattern(0x3F80, 0x300);
  // The read covers 0x3F80 to 0x427F and enters new pages at 0x4000, 0x4100 and 0x4200. The one at
  // 0x4000 is also a new segment, and the segment load does not replace its page pulse: one load,
  // three pulses.
  EXPECT_EQ(rig.trace().segment_loads, std::vector<std::uint8_t>{1});
  EXPECT_EQ(rig.trace().page_pulses, 3u);
  EXPECT_EQ(rig.trace().device_reads, 0x300u);
}

TEST(Reading, LinearAndPagedPacksPulseEveryPage) {
  for (const char* kind : {"eprom:64k:linear", "ram:16k:paged"}) {
    SCOPED_TRACE(kind);
    Rig rig;
    const bool linear = std::string(kind).find("linear") != std::string::npos;
    const std::uint32_t size = linear ? 65536 : 16384;
    rig.select_patterned(8, kind, size, linear ? 0x23 : 0x41);
    rig.zz.zz_radd(size - 0x2F0);
    rig.trace().reset();
    // The read stops one byte short of the pack's end. For 64 KiB it covers 0xFD10 to 0xFFFE and
    // enters new pages at 0xFE00 and 0xFF00: two pulses, and still one clock for each byte.
    rig.expect_reads_pattern(size - 0x2F0, 0x2EF);
    EXPECT_EQ(rig.trace().page_pulses, 2u);
    EXPECT_EQ(rig.trace().clock_edges, 0x2EFu);
  }
}

TEST(Reading, SkipAdvancesLikeReading) {
  Rig rig;
  rig.select_patterned(3, "eprom:128k:linear", 131072, 0xA4);
  rig.zz.zz_radd(0x3000);
  rig.trace().reset();
  // 0x3000 + 0x1234 = 0x4234 lies beyond 0x4000, so segment 1 has to be loaded although no byte is
  // fetched. The read at the end shows that the pack's counter moved along with zzl_radd.
  EXPECT_EQ(rig.zz.zz_skip(0x1234), 0);
  EXPECT_EQ(rig.zz.st.zzl_radd, 0x4234u);
  EXPECT_EQ(rig.trace().device_reads, 0u);
  EXPECT_EQ(rig.trace().segment_loads, std::vector<std::uint8_t>{1});
  rig.expect_reads_pattern(0x4234, 8);
}

// Reading again where a segmented pack stands: a master reset alone
// restarts the counter at the start of the segment its register holds, so
// bytes of that segment are read without a segment load or its wait. A
// read that ran off the pack's last byte loaded the segment one past the
// last, which the register wraps to segment 0.
TEST(Reading, InTheSegmentThePackStandsInWithoutLoadingIt) {
  struct Case {
    const char* what;
    const char* kind;
    std::uint16_t type;
    std::uint32_t read_to;  // where the reading before stops
    std::uint32_t again;    // the address read again
    std::uint32_t pages, clocks;
  };
  // The counts are the way from the start of the segment to again, plus one clock for each of the
  // 0x12 bytes. 0xD000 lies 0x1000 into segment 3: 0x10 page pulses on a paged pack, 0x1000 clocks
  // on a linear one, hence 0x1012. Reading up to 0x20000 asks for segment 8, which wraps to 0, so
  // address 0 can be read at once.
  const Case cases[] = {
      {"paged, in segment 3", "eprom:128k:paged", 0x84, 0xD400, 0xD000, 0x10, 0x12},
      {"linear, in segment 3", "ram:128k:linear", 0xE4, 0xD400, 0xD000, 0, 0x1012},
      {"paged, after the last byte", "eprom:128k:paged", 0x84, 0x20000, 0, 0, 0x12},
      {"a pack that is not segmented", "eprom:32k:paged", 0x82, 0x7000, 0x1000, 0x10, 0x12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    const bool segmented = c.type != 0x82;
    rig.select_patterned(5, c.kind, segmented ? 131072 : 32768, c.type);
    // Starting 0x10 early and reading 0x10 bytes leaves the pack at read_to as a finished read
    // does, with the segment change at 0x20000 already made.
    rig.zz.zz_radd(c.read_to - 0x10);
    std::vector<std::uint8_t> buf(0x12);
    ASSERT_EQ(rig.zz.zz_read(buf.data(), 0x10), 0);
    rig.trace().reset();
    const std::uint64_t t0 = rig.now();
    ASSERT_EQ(rig.zz.read_in_segment(c.again, buf.data(), 0x12), 0);
    for (std::uint32_t i = 0; i < 0x12; ++i) {
      ASSERT_EQ(buf[i], pattern(c.again + i)) << "at address " << c.again + i;
    }
    EXPECT_EQ(rig.zz.st.zzl_radd, c.again + 0x12);
    EXPECT_TRUE(rig.trace().segment_loads.empty());
    EXPECT_EQ(rig.trace().master_resets, 1u);
    EXPECT_EQ(rig.trace().page_pulses, c.pages);
    EXPECT_EQ(rig.trace().clock_edges, c.clocks);
    EXPECT_LT(rig.now() - t0, 100000u) << "no segment wait";
  }
  // With nothing selected nothing is read.
  Rig rig;
  rig.zz.zz_poff();
  // A marker value: a refused read must leave the caller's buffer as it was.
  std::uint8_t b = 0x5A;
  EXPECT_EQ(rig.zz.read_in_segment(0, &b, 1), 1);
  EXPECT_EQ(b, 0x5A);
}

// The link keeps the first bytes read since the pack was positioned or its
// segment selected: after a segment change they start again at the new
// segment; a gap (a skip) ends them; a positioning forgets them.
TEST(Reading, KeepsTheFirstBytesReadSinceThePositioning) {
  Rig rig;
  rig.select_patterned(3, "eprom:128k:paged", 131072, 0x84);
  rig.zz.zz_radd(0x3F00);
  std::vector<std::uint8_t> buf(0x200);
  // 0x3F00 + 0x120 ends at 0x4020, so the last 0x20 bytes belong to segment 1 and are the ones
  // still kept, counted from 0x4000.
  ASSERT_EQ(rig.zz.zz_read(buf.data(), 0x120), 0);  // on into segment 1
  std::uint32_t from = 0;
  const std::uint8_t* kept = nullptr;
  std::uint16_t n = rig.zz.kept_since_positioned(from, kept);
  EXPECT_EQ(from, 0x4000u);
  ASSERT_EQ(n, 0x20);
  for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(kept[i], pattern(0x4000 + i));

  rig.zz.zz_radd(0x8000);
  ASSERT_EQ(rig.zz.zz_read(buf.data(), 4), 0);
  // Kept bytes are found as from plus an index. Those read after the two skipped bytes would stand
  // at the wrong index, so the count stays at 4.
  EXPECT_EQ(rig.zz.zz_skip(2), 0);
  ASSERT_EQ(rig.zz.zz_read(buf.data(), 4), 0);
  n = rig.zz.kept_since_positioned(from, kept);
  EXPECT_EQ(from, 0x8000u);
  EXPECT_EQ(n, 4);

  rig.zz.zz_radd(0x8100);
  EXPECT_EQ(rig.zz.kept_since_positioned(from, kept), 0);
  EXPECT_EQ(from, 0x8100u);
}

TEST(Reading, ThePackCounterFollowsTheReadPosition) {
  struct Case {
    const char* kind;
    int slot;
    std::uint16_t type;
    std::uint32_t size;
  };
  for (const Case& c :
       {Case{"eprom:32k:paged", 1, 0x02, 32768}, Case{"ram:64k:linear", 7, 0x63, 65536},
        Case{"eprom:128k:paged", 0, 0x84, 131072}}) {
    SCOPED_TRACE(c.kind);
    Rig rig;
    rig.select_patterned(c.slot, c.kind, c.size, c.type);
    // A read of 0x201 bytes crosses two page starts from each of these addresses. From 0x3FFF its
    // second byte is already in segment 1 of the 128 KiB pack, and the last read ends at 0x7E02,
    // still inside the 32 KiB one.
    for (std::uint32_t a : {0x0u, 0x1FFu, 0x3FFFu, 0x7C01u}) {
      rig.zz.zz_radd(a);
      EXPECT_EQ(rig.bench.pack_address(c.slot), a);
      rig.expect_reads_pattern(a, 0x201);
      EXPECT_EQ(rig.bench.pack_address(c.slot), a + 0x201);
    }
  }
}

TEST(Selection, LatchesForEachSlot) {
  for (std::int16_t slot = 1; slot <= 8; ++slot) {
    SCOPED_TRACE(slot);
    Rig rig;
    rig.zz.zz_rtyp(0x80);
    rig.zz.zz_rsel(slot);
    // Slot 3, for example, gives 0x04 in the LED latch, 0xFB in the select latch, where the chosen
    // line is the low one, and 2 in bits 2 to 4 of the control latch.
    EXPECT_EQ(rig.bench.led_latch(), 1 << (slot - 1));
    EXPECT_EQ(rig.bench.select_latch(), 0xFF ^ (1 << (slot - 1)));
    EXPECT_EQ((rig.bench.control_latch() >> 2) & 7, slot - 1);
    EXPECT_EQ(rig.bench.power_latch(), 0x01);
  }
}

TEST(Reading, BytesAndWords) {
  Rig rig;
  std::vector<std::uint8_t> image(0x200, 0);
  image[0x100] = 0x12;
  image[0x101] = 0x34;
  image[0x102] = 0xAB;
  rig.insert(5, "ram:8k:paged", image);
  rig.zz.zz_rtyp(0x40);
  rig.zz.zz_rsel(5);
  rig.zz.zz_radd(0x100);
  // The first byte read becomes the high half of the word; the word and the byte after it move the
  // position on by three.
  EXPECT_EQ(rig.zz.zz_rwrd(), 0x1234);
  EXPECT_EQ(rig.zz.zz_rbyt(), 0xAB);
  EXPECT_EQ(rig.zz.st.zzl_radd, 0x103u);
}

TEST(Reading, NothingSelectedReadsNothing) {
  Rig rig;
  rig.insert(1, "eprom:32k:paged", patterned(32768));
  std::uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(rig.zz.zz_read(buf, 4), 1);
  rig.zz.zz_rtyp(0x02);
  rig.zz.zz_rsel(1);
  rig.zz.zz_poff();
  rig.trace().reset();
  EXPECT_EQ(rig.zz.zz_read(buf, 4), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(rig.trace().port_accesses, 0u);
}

// A pack for slot 3 and what selecting it must leave behind. With 0x80 in type_in the header is
// judged, and a good one leads to the full type in type_out, while any other verdict keeps the
// type. With a fixed type bad flags still count as good, but a blank pack is reported as blank.
struct SelectCase {
  const char* what;
  const char* kind;  // nullptr: empty socket
  std::vector<std::uint8_t> image;
  std::uint16_t type_in;
  std::int16_t res;
  std::uint16_t type_out;
};

TEST(Selection, VerdictsAndReadType) {
  // Ten 0xFF bytes make a pack blank; a single differing bit in the tenth must already turn the
  // verdict into a bad header.
  std::vector<std::uint8_t> almost(10, 0xFF);
  almost[9] = 0xFE;
  const SelectCase cases[] = {
      {"empty socket", nullptr, {}, 0x80, R_NPRES, 0x80},
      {"blank pack", "eprom:32k:paged", {}, 0x80, R_BLANK, 0x80},
      {"good 128k paged EPROM", "eprom:128k:paged", header(0x46, 16), 0x80, R_GOOD, 0x84},
      {"good 64k linear RAM", "ram:64k:linear", header(0x40, 8), 0x80, R_GOOD, 0xE3},
      {"good 32k paged EPROM", "eprom:32k:paged", header(0x4E, 4), 0x80, R_GOOD, 0x82},
      {"bad flags", "eprom:32k:paged", header(0xC2, 4), 0x80, R_BHEAD, 0x80},
      {"bad flags 0x43", "eprom:32k:paged", header(0x43, 4), 0x80, R_BHEAD, 0x80},
      {"bad size byte", "eprom:32k:paged", header(0x42, 3), 0x80, R_BSIZE, 0x80},
      {"nine 0xFF and 0xFE", "eprom:32k:paged", almost, 0x80, R_BHEAD, 0x80},
      {"bad flags, fixed type", "eprom:32k:paged", header(0xC2, 4), 0x02, R_GOOD, 0x02},
      {"blank, fixed type", "eprom:32k:paged", {}, 0x22, R_BLANK, 0x22},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // Neighbours that must not be read instead.
    rig.insert(2, "eprom:32k:paged", header(0x46, 2));
    rig.insert(4, "ram:32k:paged", header(0x44, 2));
    if (c.kind != nullptr) rig.insert(3, c.kind, c.image);
    rig.zz.zz_rtyp(c.type_in);
    const int ret = rig.zz.zz_rsel(3);
    const SlotRecord& r = rig.zz.st.zzs_pk[3];
    EXPECT_EQ(r.res, c.res);
    EXPECT_EQ(ret, c.res == R_GOOD ? 0 : 1);
    EXPECT_EQ(rig.zz.st.zzi_rtyp, c.type_out);
    EXPECT_EQ(rig.zz.st.zzi_rsel, 3);
    EXPECT_EQ(rig.zz.st.zzl_radd, 0u);
    EXPECT_EQ(rig.bench.power_state(), 1);
    // An empty socket reads as 0x00 and an unprogrammed pack as 0xFF; the image then replaces as
    // many of the ten bytes as it has.
    std::vector<std::uint8_t> expected(10, c.kind == nullptr ? 0x00 : 0xFF);
    for (std::size_t i = 0; i < c.image.size() && i < 10; ++i) expected[i] = c.image[i];
    EXPECT_EQ(std::vector<std::uint8_t>(r.hed.begin(), r.hed.end()), expected);
    // The slot stays selected and readable at position 0 whatever the verdict.
    EXPECT_EQ(rig.zz.zz_rbyt(), expected[0]);
  }
}

TEST(Selection, OutOfRangeSlotsSelectTheInternalRam) {
  // 9 is the internal RAM's own number; -1 and 10 lie just outside 0 to 9 and must end up at
  // record 9 too.
  for (std::int16_t slot : {std::int16_t{-1}, std::int16_t{10}, std::int16_t{9}}) {
    SCOPED_TRACE(slot);
    Rig rig;
    rig.bench.set_bytes(9, 0, header(0x7C, 32));
    rig.zz.zz_rtyp(0x80);
    EXPECT_EQ(rig.zz.zz_rsel(slot), 0);
    EXPECT_EQ(rig.zz.st.zzi_rsel, 9);
    EXPECT_EQ(rig.zz.st.zzs_pk[9].res, R_GOOD);
    EXPECT_EQ(rig.zz.st.zzs_pk[9].hed[0], 0x7C);
    EXPECT_EQ(rig.zz.st.zzi_rtyp, 0xC5);
  }
}

TEST(Selection, MasterSlotHasItsOwnDeviceAndEnable) {
  Rig rig;
  rig.insert(0, "eprom:32k:paged", header(0x46, 4));
  rig.insert(1, "ram:8k:linear", header(0x40, 1));
  rig.zz.zz_rtyp(0x80);
  EXPECT_EQ(rig.zz.zz_rsel(0), 0);
  EXPECT_EQ(rig.zz.st.zzs_pk[0].hed[0], 0x46);
  EXPECT_EQ(rig.zz.st.zzi_rtyp, 0x82);
  // Slots 1 to 8 on their own leave 0x01 in this latch; the master slot adds 0x10, its enable.
  EXPECT_EQ(rig.bench.power_latch(), 0x11);

  rig.zz.zz_rtyp(0x80);
  EXPECT_EQ(rig.zz.zz_rsel(1), 0);
  EXPECT_EQ(rig.zz.st.zzs_pk[1].hed[0], 0x40);
  EXPECT_EQ(rig.bench.power_latch(), 0x11);  // selecting another slot keeps the enable

  rig.zz.zz_poff();
  EXPECT_EQ(rig.port.zzb_ctl2, 0x00);
  EXPECT_EQ(rig.bench.power_state(), 0);
  EXPECT_EQ(rig.zz.st.zzi_rsel, -1);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
  EXPECT_EQ(rig.bench.power_latch(), 0x00);
  EXPECT_EQ(rig.bench.led_latch(), 0x00);
  EXPECT_EQ(rig.bench.select_latch(), 0xFF);
}

TEST(Status, TopFourBitsAreReversed) {
  struct Case {
    std::uint16_t raw, stat;
  };
  // Only the top four bits turn round: 0xA001 begins with 1010, which becomes 0101, so 0x5001.
  // 0x0, 0x6 and 0xF read the same both ways and pass unchanged.
  const Case cases[] = {{0x8000, 0x1000}, {0x1000, 0x8000}, {0x6ABC, 0x6ABC}, {0x4000, 0x2000},
                        {0x2FFF, 0x4FFF}, {0xA001, 0x5001}, {0x0123, 0x0123}, {0xF000, 0xF000}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParallelPackAccess::status_from_raw(c.raw), c.stat) << c.raw;
  }
}

TEST(Status, CopierWordThroughTheStatusCycles) {
  struct Case {
    std::uint16_t number;
    std::uint8_t type;
  };
  for (const Case c : {Case{1, 5}, Case{0x123, 1}, Case{4095, 8}, Case{7, 0}}) {
    SCOPED_TRACE(c.number);
    sim::BenchConfig config;
    config.number = c.number;
    config.type = c.type;
    BenchRig rig(config);
    rig.trace().reset();
    rig.zz.zz_gtst();
    // The type sits above a number of twelve bits: number 0x123 with type 1 gives 0x1123, and 4095
    // is the largest number that fits.
    EXPECT_EQ(rig.zz.st.zzu_stat, (c.type << 12) | c.number);
    EXPECT_EQ(rig.trace().status_reads, 2u);
  }
}

TEST(Connection, PortOpensWithoutFailure) {
  sim::Bench bench;
  test::BenchGuard guard(bench);
  ParallelPort port(bench, bench.clock(), bench.bios());
  ParallelPackAccess zz(port);
  EXPECT_EQ(zz.zz_port("2"), 0);
  EXPECT_EQ(port.data_port, 0x278);
  EXPECT_EQ(bench.register_value(0x27A), 0x3D);
}

// The byte-level check that the parallel pack verify is made of: a compare
// and a sum of the bytes from the read position.
TEST(ParallelVerify, CompareAndSumReadFromThePosition) {
  BenchRig rig;
  ParallelPackAccess& zz = rig.zz;
  std::vector<std::uint8_t> image(64, 0x10);
  image[30] = 0x01;
  image[31] = 0xFF;
  image[32] = 0x02;
  test::insert_pack(rig.bench, 0, "eprom:32k", image);
  std::vector<std::uint8_t> expected(8, 0x10);
  // Nothing is selected yet, so both checks must say so and not report a difference or a sum.
  EXPECT_EQ(zz.zz_verf(expected.data(), 8), R_NOSEL);
  EXPECT_EQ(zz.zz_chek(3), R_NOSEL);
  zz.zz_rtyp(0x02);
  zz.zz_rsel(0);

  zz.zz_radd(20);
  EXPECT_EQ(zz.zz_verf(expected.data(), 8), 0);
  EXPECT_EQ(zz.st.zzl_radd, 28u);
  expected[2] = 0x11;
  zz.zz_radd(20);
  EXPECT_EQ(zz.zz_verf(expected.data(), 8), 1);
  EXPECT_EQ(zz.st.zzl_radd, 22u) << "left at the byte that differs";

  zz.zz_radd(30);
  // 0x01 + 0xFF + 0x02 = 0x0102: the values are chosen so that the sum has to carry into its high
  // byte.
  EXPECT_EQ(zz.zz_chek(3), 0x0102);
  EXPECT_EQ(zz.st.zzu_chek, 0x0102);
  EXPECT_EQ(zz.st.zzl_radd, 33u);
}

}  // namespace
}  // namespace mc
