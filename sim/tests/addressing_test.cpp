// SPDX-License-Identifier: GPL-2.0-or-later
// Packs' own counters driven through the port: linear, paged and segmented
// addressing, the internal RAM's banks, which sockets receive the lines,
// and what empty, blank and unpowered sockets answer.
#include <gtest/gtest.h>

#include "sim/bench.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

using test::PortCycles;

// A byte pattern that differs between nearby pages and segments.
std::uint8_t pattern(std::uint32_t a) {
  return static_cast<std::uint8_t>((a * 7) ^ (a >> 8) * 29 ^ (a >> 14) * 101);
}

std::vector<std::uint8_t> patterned(std::uint32_t size) {
  std::vector<std::uint8_t> v(size);
  for (std::uint32_t a = 0; a < size; ++a) v[a] = pattern(a);
  return v;
}

class Addressing : public ::testing::Test {
 protected:
  void SetUp() override { port.init(); }
  void insert_patterned(int slot, const PackKind& kind) {
    bench.insert(slot, kind);
    bench.set_bytes(slot, 0, patterned(kind.size));
  }
  // The slot alone selected, device 4, counter at 0 of segment 0.
  void start(int slot) {
    port.select_for_read(slot);
    port.sdev(4);
    port.iclw();
    port.load_segment(0);
  }
  Bench bench;
  PortCycles port{bench};
  mc::test::BenchGuard guard{bench};
};

TEST_F(Addressing, PagedPackCountsPagesWithPgmAndBytesWithTheClock) {
  insert_patterned(1, test::eprom(32, true));
  start(1);
  bench.trace().reset();
  for (int i = 0; i < 0x12; ++i) port.ppgm();
  port.iclt(0x34);
  EXPECT_EQ(bench.pack_address(1), 0x1234u);
  EXPECT_EQ(port.rddv(), pattern(0x1234));
  EXPECT_EQ(bench.trace().page_pulses, 0x12u);
  EXPECT_EQ(bench.trace().clock_edges, 0x34u);
  // The clock counts the low 8 bits only: 256 steps come back to the page start.
  port.iclt(256 - 0x34);
  EXPECT_EQ(bench.pack_address(1), 0x1200u);
  // 128 pages wrap a 32 KiB pack.
  for (int i = 0; i < 128 - 0x12; ++i) port.ppgm();
  EXPECT_EQ(bench.pack_address(1), 0u);
}

TEST_F(Addressing, LinearPackCountsEveryBitWithTheClockAndIgnoresPgm) {
  insert_patterned(2, test::eprom(16, false));
  start(2);
  port.iclt(0x1234);
  port.ppgm();
  port.cpgm();
  port.spgm();
  EXPECT_EQ(bench.pack_address(2), 0x1234u);
  EXPECT_EQ(port.rddv(), pattern(0x1234));
  port.iclt(0x4000 - 0x1234);
  EXPECT_EQ(bench.pack_address(2), 0u);  // wraps at the pack size
}

struct WrapCase {
  std::uint32_t kib;
  bool paged;
  std::uint32_t pages_to_wrap;  // page pulses that bring a paged pack back to 0
};

class PackWrap : public Addressing, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(PackWrap, PagedPacksWrapAfterTheirPagesLinearAfterTheirBytes) {
  const WrapCase c = GetParam();
  bench.insert(1, test::eprom(c.kib, c.paged));
  start(1);
  if (c.paged) {
    for (std::uint32_t i = 0; i + 1 < c.pages_to_wrap; ++i) port.ppgm();
    EXPECT_EQ(bench.pack_address(1), (c.pages_to_wrap - 1) * 256);
    port.ppgm();
  } else {
    port.iclt(static_cast<int>(c.kib * 1024 - 1));
    EXPECT_EQ(bench.pack_address(1), c.kib * 1024 - 1);
    port.iclt();
  }
  EXPECT_EQ(bench.pack_address(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackWrap,
                         ::testing::Values(WrapCase{8, true, 32}, WrapCase{64, true, 256},
                                           WrapCase{8, false, 0}, WrapCase{64, false, 0},
                                           WrapCase{128, true, 64}));

TEST_F(Addressing, SegmentedPackTakesItsSegmentUnderMasterReset) {
  insert_patterned(3, test::eprom(128, true));
  start(3);
  bench.trace().reset();
  port.load_segment(7);
  port.ppgm();
  port.iclt(0x23);
  EXPECT_EQ(bench.pack_address(3), 0x1C123u);
  EXPECT_EQ(port.rddv(), pattern(0x1C123));
  EXPECT_EQ(bench.trace().segment_loads, std::vector<std::uint8_t>{7});
  EXPECT_EQ(bench.trace().master_resets, 1u);
  // A segment number past the last wraps: segment 8 is segment 0.
  port.load_segment(8);
  EXPECT_EQ(bench.pack_address(3), 0u);
  EXPECT_EQ(port.rddv(), pattern(0));
}

TEST_F(Addressing, ASegmentLoadReachesOnlyThePacksOfTheDeviceWritten) {
  // Master and slot both receive the lines; each device loads its own.
  insert_patterned(0, test::eprom(128, true));
  insert_patterned(3, test::eprom(128, true));
  start(3);
  port.master_enable(true);
  port.sdev(4);
  port.load_segment(7);
  EXPECT_EQ(bench.pack_segment(3), 7u);
  EXPECT_EQ(bench.pack_segment(0), 0u);
  port.sdev(5);
  port.load_segment(2);
  EXPECT_EQ(bench.pack_segment(0), 2u);
  EXPECT_EQ(bench.pack_segment(3), 7u);
}

TEST_F(Addressing, LinearSegmentedPackWrapsWithinItsSegment) {
  insert_patterned(4, test::ram(128, false));
  start(4);
  port.load_segment(5);
  port.iclt(0x3FFF);
  EXPECT_EQ(bench.pack_address(4), 5u * 0x4000 + 0x3FFF);
  EXPECT_EQ(port.rddv(), pattern(5 * 0x4000 + 0x3FFF));
  port.iclt();
  EXPECT_EQ(bench.pack_address(4), 5u * 0x4000);
}

TEST_F(Addressing, InternalRamTakesBankFromTheReadSlotFieldAndCountsOnlyOnDevice6) {
  bench.set_bytes(9, 0, patterned(256 * 1024));
  port.pset(1);
  port.sdev(6);
  port.reset_address();
  bench.trace().reset();
  port.sred(5);
  for (int i = 0; i < 37; ++i) port.ppgm();
  port.iclt(255);
  EXPECT_EQ(bench.pack_address(9), 0x2A5FFu);
  EXPECT_EQ(port.rddv(), pattern(0x2A5FF));
  EXPECT_EQ(bench.trace().banks, std::vector<std::uint8_t>{5});
  // Clock and PGM on another device leave it alone; so does another read slot.
  port.sdev(4);
  port.sred(2);
  port.iclt(3);
  port.ppgm();
  port.sdev(6);
  EXPECT_EQ(bench.pack_address(9), 0x125FFu);  // bank 2 while the field holds 2
  port.sred(5);
  EXPECT_EQ(bench.pack_address(9), 0x2A5FFu);
  // Each load that changes only the read-slot field under device 6 sets a bank.
  EXPECT_EQ(bench.trace().banks, (std::vector<std::uint8_t>{5, 5}));
  // Bits 0-7 wrap within the page, bits 8-14 within the bank.
  port.iclt();
  EXPECT_EQ(bench.pack_address(9), 0x2A500u);
  for (int i = 0; i < 128 - 37; ++i) port.ppgm();
  EXPECT_EQ(bench.pack_address(9), 0x28000u);
}

TEST_F(Addressing, OnlySelectedSlotsReceiveTheLinesAndAnswer) {
  insert_patterned(1, test::eprom(32, false));
  insert_patterned(2, test::eprom(32, false));
  // Both selected: both count.
  port.pset(1);
  port.csel(0xFC);
  port.sdev(4);
  port.reset_address();
  port.iclt(10);
  // Slot 2 alone: slot 1 stays.
  port.csel(0xFD);
  port.iclt(5);
  EXPECT_EQ(bench.pack_address(1), 10u);
  EXPECT_EQ(bench.pack_address(2), 15u);
  port.sdev(4);
  port.sred(1);
  EXPECT_EQ(port.rddv(), pattern(15));
  port.sred(0);  // slot 1 is not selected: nothing drives the lines
  EXPECT_EQ(port.rddv(), 0x00);
  // Master reset while slot 1 is deselected does not reach it.
  port.smr();
  port.cmr();
  EXPECT_EQ(bench.pack_address(1), 10u);
  EXPECT_EQ(bench.pack_address(2), 0u);
}

TEST_F(Addressing, MasterSocketReceivesTheLinesWhileEnabled) {
  insert_patterned(0, test::eprom(32, true));
  port.pset(1);
  port.master_enable(true);
  port.sdev(5);
  port.reset_address();
  port.ppgm();
  port.iclt(3);
  EXPECT_EQ(port.rddv(), pattern(0x103));
  port.master_enable(false);
  port.sdev(5);
  port.iclt(3);
  EXPECT_EQ(bench.pack_address(0), 0x103u);
  EXPECT_EQ(port.rddv(), 0x00);
}

TEST_F(Addressing, EmptyBlankAndUnpoweredSockets) {
  bench.insert(1, test::eprom(8));
  start(2);  // nothing in slot 2
  EXPECT_EQ(port.rddv(), 0x00);
  start(1);
  EXPECT_EQ(port.rddv(), 0xFF);
  port.pset(0);
  port.sdev(4);
  EXPECT_EQ(port.rddv(), 0x00);
}

struct KindCase {
  PackKind kind;
  std::uint8_t byte0;   // put at address 0
  std::uint8_t answer;  // device read under master reset
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << static_cast<int>(c.kind.tech) << ":" << c.kind.size << ":" << c.kind.chip;
}

class KindByte : public Addressing, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindByte, UnderMasterResetAPackAnswersItsKind) {
  const KindCase c = GetParam();
  PackOptions options;
  options.image = {c.byte0, 0x11, 0x22};
  bench.insert(5, c.kind, options);
  port.pset(1);
  port.csel(0x00);  // every slot selected, as the kind probe does
  port.sdev(4);
  port.iclw();
  port.smr();
  port.wrdv(0);
  port.sred(4);
  EXPECT_EQ(port.rddv(), c.answer);
  port.cmr();
  EXPECT_EQ(port.rddv(), c.byte0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindByte,
                         ::testing::Values(KindCase{test::eprom(32), 0x7F, 0x7F},
                                           KindCase{test::eprom(128), 0x46, 0x46},
                                           KindCase{test::ram(16), 0x40, 0x01},
                                           KindCase{test::ram(128), 0x40, 0x01},
                                           KindCase{test::flash("89b4", 2), 0x36, 0x02},
                                           KindCase{test::gen1(32), 0x82, 0x82}));

TEST_F(Addressing, MasterResetHoldsTheCountersAtZero) {
  insert_patterned(1, test::eprom(32, false));
  start(1);
  port.iclt(9);
  port.smr();
  EXPECT_EQ(bench.pack_address(1), 0u);
  port.iclt(4);
  port.ppgm();
  EXPECT_EQ(bench.pack_address(1), 0u);
  // A slot selected while master reset is held is reset too.
  insert_patterned(2, test::eprom(32, false));
  port.cmr();
  port.csel(0xFD);
  port.sdev(4);
  port.iclt(6);
  port.csel(0xFE);
  port.smr();
  port.csel(0xFC);
  port.cmr();
  EXPECT_EQ(bench.pack_address(2), 0u);
}

TEST_F(Addressing, OnePgmPulseIsOnePageFromEitherLevel) {
  bench.insert(1, test::eprom(32, true));
  start(1);
  port.ppgm();  // from idle
  EXPECT_EQ(bench.pack_address(1), 0x100u);
  port.cpgm();  // enabling the line is the page edge
  EXPECT_EQ(bench.pack_address(1), 0x200u);
  port.ppgm();  // from enabled
  EXPECT_EQ(bench.pack_address(1), 0x300u);
  port.spgm();  // back to idle: no page
  EXPECT_EQ(bench.pack_address(1), 0x300u);
}

}  // namespace
}  // namespace mc::sim
