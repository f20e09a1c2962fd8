// SPDX-License-Identifier: GPL-2.0-or-later
// Write physics through the port: EPROM bytes program only under settled
// programming voltage with PGM enabled, bits only go from 1 to 0, weak
// bytes need longer pulses, dead bytes never program; RAM packs and the
// internal RAM store plain writes; refusals and pulses are traced.
#include <gtest/gtest.h>

#include "sim/bench.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

using test::PortCycles;

// Matches by substring, so a test can look for the place and the reason of a refusal separately.
// An empty list gives false.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The bench is declared before the port and the guard, because both are built from it. Members are
// destroyed in reverse order, so both are gone before the bench.
class Programming : public ::testing::Test {
 protected:
  void SetUp() override { port.init(); }
  // The targets selected for writing, PGM enabled, counter at 0.
  void select_targets(std::uint8_t mask) {
    port.pset(1);
    port.sled(mask);
    // The select lines are active low, bit 0 for slot 1. Mask 0x14 (slots 3 and 5) goes out as
    // 0xEB.
    port.csel(static_cast<std::uint8_t>(~mask));
    port.sdev(4);
    port.cpgm();
    port.reset_address();
  }
  void voltage_on() {
    // State 3 supplies the programming voltage; in states 1 and 2 an EPROM write is refused.
    port.pset(3);
    port.sdev(4);
  }
  // Looks into the pack directly instead of through the port, so a check on a write doesn't depend
  // on the read path.
  std::uint8_t byte(int slot, std::uint32_t a) { return bench.bytes(slot)[a]; }
  Bench bench;
  PortCycles port{bench};
  mc::test::BenchGuard guard{bench};
};

TEST_F(Programming, SettledVoltageAndEnabledPgmProgramAOneMillisecondPulse) {
  bench.insert(1, test::eprom(32));
  select_targets(0x01);
  port.iclt(5);
  voltage_on();
  // Drops what the set-up left in the trace, so the pulse count below belongs to this one write.
  bench.trace().reset();
  port.wrdv(0x3C, 1);
  EXPECT_EQ(byte(1, 5), 0x3C);
  const Trace& t = bench.trace();
  ASSERT_EQ(t.pulses.size(), 1u);
  EXPECT_EQ(t.pulses[0].length_us, 1001u);  // the wait plus the access that ends it
  EXPECT_EQ(t.pulses[0].slots, 0x01);
  EXPECT_EQ(t.pulses[0].value, 0x3C);
  EXPECT_TRUE(t.refused.empty());
  // The byte reads back at the same address.
  EXPECT_EQ(port.rddv(), 0x3C);
}

enum class Fault { power1, power2, unsettled, pgm_idle };

struct RefusalCase {
  Fault fault;
  const char* reason;
};

// Joins the bench fixture with a parameter, so one test body runs once for each broken condition.
class Refusal : public Programming, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, AWriteOutsideTheProgrammingConditionsChangesNothing) {
  const RefusalCase c = GetParam();
  guard.expect_refusal("slot 2: write of 0x00 at 0x00000: ");
  guard.expect_refusal(c.reason);
  bench.insert(2, test::eprom(16));
  select_targets(0x02);
  // Each case breaks one condition and leaves the others met, so the reason in the refusal can be
  // told apart.
  switch (c.fault) {
    case Fault::power1:
      port.pset(1);
      break;
    case Fault::power2:
      port.pset(2);
      break;
    case Fault::unsettled:
      port.pset(3, false);  // 10 ms are needed from state 1
      // One millisecond short of the 10. The 5 ms pulse below would last beyond that point, yet
      // the byte must stay 0xFF.
      bench.clock().wait_ms(9);
      break;
    case Fault::pgm_idle:
      port.pset(3);
      // Undoes the cpgm of select_targets while the voltage is settled, so the idle line alone
      // causes the refusal.
      port.spgm();
      break;
  }
  port.sdev(4);
  bench.trace().reset();
  port.wrdv(0x00, 5);
  EXPECT_EQ(byte(2, 0), 0xFF);
  EXPECT_TRUE(mentions(bench.trace().refused, c.reason)) << bench.trace().refused.size();
  EXPECT_TRUE(mentions(bench.trace().refused, "slot 2"));
}

INSTANTIATE_TEST_SUITE_P(Conditions, Refusal,
                         ::testing::Values(RefusalCase{Fault::power1, "no programming voltage"},
                                           RefusalCase{Fault::power2, "no programming voltage"},
                                           RefusalCase{Fault::unsettled, "not settled"},
                                           RefusalCase{Fault::pgm_idle, "programming line idle"}));

TEST_F(Programming, SettlingTimeDependsOnTheStateLeft) {
  guard.expect_refusal("slot 1: write of 0x00 at 0x00000: programming voltage not settled");
  bench.insert(1, test::eprom(8));
  select_targets(0x01);
  // Leaves state 1 first. From there 10 ms would do and the write after 100 ms would succeed; from
  // state 0 it must fail, and pass after 50 ms more.
  port.pset(0);
  port.pset(3, false);  // from 0: 150 ms
  bench.clock().wait_ms(100);
  port.sdev(4);
  port.wrdv(0x00, 1);
  EXPECT_EQ(byte(1, 0), 0xFF);
  bench.clock().wait_ms(50);
  port.wrdv(0x00, 1);
  EXPECT_EQ(byte(1, 0), 0x00);
}

TEST_F(Programming, BitsOnlyGoFromOneToZero) {
  PackOptions options;
  options.image = {0x0F};
  bench.insert(1, test::eprom(8), options);
  select_targets(0x01);
  voltage_on();
  port.wrdv(0x55, 1);
  // 0x0F AND 0x55 is 0x05. Bits 4 and 6 are asked to be 1 where the cell already holds 0, which is
  // what the refusal reports.
  EXPECT_EQ(byte(1, 0), 0x05);
  EXPECT_TRUE(mentions(bench.trace().refused, "0 bits"));
  guard.expect_refusal("0 bits");
}

TEST_F(Programming, WeakBytesAccumulatePulsesAndDeadBytesNeverProgram) {
  PackOptions options;
  // Three milliseconds in total, not in one pulse: after two pulses of 1 ms the byte still reads
  // 0xFF, and the third programs it. The read in between doesn't lose the time gathered.
  options.weak_ms[1] = 3;
  options.dead.insert(2);
  bench.insert(1, test::eprom(8, false), options);
  select_targets(0x01);
  port.iclt();
  voltage_on();
  port.wrdv(0x12, 1);
  port.wrdv(0x12, 1);
  EXPECT_EQ(byte(1, 1), 0xFF);
  EXPECT_EQ(port.rddv(), 0xFF);
  port.wrdv(0x12, 1);
  EXPECT_EQ(byte(1, 1), 0x12);
  port.iclt();
  for (int i = 0; i < 25; ++i) port.wrdv(0x34, 1);
  port.wrdv(0x34, 48);
  EXPECT_EQ(byte(1, 2), 0xFF);
  EXPECT_TRUE(mentions(bench.trace().refused, "0x00002 never programs"));
  guard.expect_refusal("slot 1: 0x00002 never programs");
}

TEST_F(Programming, APulseGoesToEverySelectedSlotAndReadBackPicksOne) {
  PackOptions bad;
  bad.dead.insert(0);
  bench.insert(3, test::eprom(16));
  bench.insert(5, test::eprom(16), bad);
  guard.expect_refusal("slot 5: 0x00000 never programs");
  select_targets(0x14);
  voltage_on();
  bench.trace().reset();
  port.wrdv(0x7F, 48);
  EXPECT_EQ(byte(3, 0), 0x7F);
  EXPECT_EQ(byte(5, 0), 0xFF);
  ASSERT_EQ(bench.trace().pulses.size(), 1u);
  EXPECT_EQ(bench.trace().pulses[0].slots, 0x14);
  EXPECT_EQ(bench.trace().pulses[0].length_us, 48001u);
  // The read select takes the slot number less one, so 2 reads slot 3 and 4 reads slot 5.
  port.sred(2);
  EXPECT_EQ(port.rddv(), 0x7F);
  port.sred(4);
  EXPECT_EQ(port.rddv(), 0xFF);
}

TEST_F(Programming, RamPacksStorePlainWritesWhenPowered) {
  bench.insert(4, test::ram(128, true));
  port.pset(1);
  port.csel(0xF7);
  port.sdev(4);
  port.iclw();
  port.load_segment(3);
  port.ppgm();
  port.iclt(2);
  port.wrdv(0x7F);
  port.iclt();
  port.wrdv(0xFF);  // stored as any byte
  // Segment 3 of 16 KiB, one page of 256 bytes from ppgm and two steps from iclt: 0xC000 + 0x100 +
  // 2 = 0xC102.
  EXPECT_EQ(byte(4, 3 * 0x4000 + 0x102), 0x7F);
  // A write under master reset is a segment number, not data.
  port.smr();
  port.wrdv(0x01);
  port.cmr();
  // Had the write been taken as data, 0x01 could stand here. The reset also cleared the address,
  // so the next write lands on the first byte of segment 1.
  EXPECT_EQ(byte(4, 0x4000), 0xFF);
  EXPECT_EQ(bench.pack_segment(4), 1u);
  port.wrdv(0x42);
  EXPECT_EQ(byte(4, 0x4000), 0x42);
  port.pset(0);
  port.sdev(4);
  port.iclt();
  port.wrdv(0x43);
  EXPECT_EQ(byte(4, 0x4001), 0xFF);
  EXPECT_TRUE(mentions(bench.trace().refused, "switched off"));
  guard.expect_refusal("switched off");
}

TEST_F(Programming, InternalRamStoresEveryByteAtItsBankAndPage) {
  port.pset(1);
  port.sdev(6);
  port.reset_address();
  port.sred(7);
  // Bank 7, page 127, byte 255: 7 * 0x8000 + 127 * 0x100 + 0xFF = 0x3FFFF, the last byte of the
  // RAM.
  for (int i = 0; i < 127; ++i) port.ppgm();
  port.iclt(255);
  port.wrdv(0xFF);
  port.iclt();
  port.wrdv(0x5A);
  const std::vector<std::uint8_t> ram = bench.bytes(9);
  ASSERT_EQ(ram.size(), 256u * 1024);
  EXPECT_EQ(ram[0x3FFFF], 0xFF);
  EXPECT_EQ(ram[0x3FF00], 0x5A);  // bits 0-7 wrapped within the page
}

TEST_F(Programming, WritesThatReachNoPackAreRefused) {
  bench.insert(1, test::ram(8));
  port.pset(1);
  port.csel(0xFD);  // slot 2: empty
  port.sdev(4);
  port.wrdv(0x11);
  port.csel(0xFF);
  port.sdev(4);
  port.wrdv(0x22);
  port.sdev(5);
  port.wrdv(0x33);
  port.sdev(7);
  port.wrdv(0x44);
  const auto& refused = bench.trace().refused;
  EXPECT_TRUE(mentions(refused, "slot 2: write of 0x11 to an empty socket"));
  EXPECT_TRUE(mentions(refused, "0x22 to pack data with no slot selected"));
  EXPECT_TRUE(mentions(refused, "master: write of 0x33"));
  EXPECT_TRUE(mentions(refused, "device 7"));
  for (const char* text : {"empty socket", "no slot selected", "master: write", "device 7"}) {
    guard.expect_refusal(text);
  }
  // The pack in slot 1 was present throughout but not selected, so it must still be blank.
  EXPECT_EQ(bench.bytes(1), std::vector<std::uint8_t>(8 * 1024, 0xFF));
}

}  // namespace
}  // namespace mc::sim
