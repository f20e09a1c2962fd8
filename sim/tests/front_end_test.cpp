// SPDX-License-Identifier: GPL-2.0-or-later
// The copier's front end seen from the port: cycle decoding, latches,
// status bytes, the other ports and the trace counters.
#include <gtest/gtest.h>

#include "sim/bench.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

using test::PortCycles;

class FrontEndAtBase : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(FrontEndAtBase, InitialisationLoadsTheLatches) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  PortCycles port(bench, GetParam());
  // Something in the latches first, so the loads are seen.
  port.sled(0x5A);
  port.csel(0x00);
  port.pset(3);
  port.init();
  EXPECT_EQ(bench.register_value(GetParam() + 2), 0x3D);
  EXPECT_EQ(bench.control_latch(), 0x22);  // init's pset leaves device 1 selected
  EXPECT_EQ(bench.led_latch(), 0x00);
  EXPECT_EQ(bench.select_latch(), 0xFF);
  EXPECT_EQ(bench.power_latch(), 0x00);
  EXPECT_EQ(bench.power_state(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bases, FrontEndAtBase, ::testing::Values(0x3BC, 0x378, 0x278));

TEST(FrontEnd, ControlLatchTakesTheDataLinesOfEachLoad) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  PortCycles port(bench);
  port.init();
  port.sdev(4);
  EXPECT_EQ(bench.control_latch(), 0x82);
  port.sred(3);
  EXPECT_EQ(bench.control_latch(), 0x8E);
  port.smr();
  EXPECT_EQ(bench.control_latch(), 0x8F);
  port.cpgm();
  EXPECT_EQ(bench.control_latch(), 0x8D);
  port.cmr();
  port.spgm();
  EXPECT_EQ(bench.control_latch(), 0x8E);
  port.master_enable(true);
  EXPECT_EQ(bench.power_latch(), 0x10);
  EXPECT_EQ(bench.control_latch(), 0x2E);
}

TEST(FrontEnd, EachCycleIsCountedOnceAndEveryAccessCostsOneMicrosecond) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  PortCycles port(bench);
  port.init();
  bench.trace().reset();
  const std::uint64_t t0 = bench.clock().now_us();
  port.sdev(4);  // 7 accesses
  port.wrdv(0);  // 7; no slot is selected, only the cycle counts here
  guard.expect_refusal("write of 0x00 to pack data with no slot selected");
  port.rddv();  // 3
  port.rdst();  // 5
  port.iclt();  // 1
  const Trace& t = bench.trace();
  EXPECT_EQ(t.control_loads, 1u);
  EXPECT_EQ(t.device_writes, 1u);
  EXPECT_EQ(t.device_reads, 1u);
  EXPECT_EQ(t.status_reads, 1u);
  EXPECT_EQ(t.clock_edges, 1u);
  EXPECT_EQ(t.port_accesses, 23u);
  EXPECT_EQ(bench.clock().now_us() - t0, 23u);
}

TEST(FrontEnd, DataRegisterReadsTheLinesAsThePcOrTheCopierDrivesThem) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  PortCycles port(bench);
  port.init();
  // At rest the port's direction is input and the copier silent: the
  // lines float to the port's pull-ups.
  bench.out(0x378, 0xA5);
  EXPECT_EQ(bench.in(0x378), 0xFF);
  // Direction out: the PC's byte.
  bench.out(0x37A, 0x1D);
  EXPECT_EQ(bench.in(0x378), 0xA5);
  bench.out(0x37A, 0x3D);
  // A device read of nothing (device 0): the lines are pulled low.
  port.sdev(0);
  EXPECT_EQ(port.rddv(), 0x00);
  // The copier answers, but the port drives its own byte (direction out):
  // a fight on the lines, which the bench records.
  PackOptions options;
  options.image = {0x99};
  bench.insert(1, test::eprom(8), options);
  port.select_for_read(1);
  port.sdev(4);
  port.reset_address();
  EXPECT_EQ(port.rddv(), 0x99);
  guard.expect_refusal("drove the data lines against the copier's answer");
  bench.out(0x37A, static_cast<std::uint8_t>(((port.prtb() & 0xF9) ^ 0x1B) & 0xDF));
  EXPECT_EQ(bench.in(0x378), bench.register_value(0x378));
  EXPECT_NE(bench.in(0x378), 0x99);
}

TEST(FrontEnd, OtherPortsReadFFAndSetupPortsKeepWhatIsWritten) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  EXPECT_EQ(bench.in(0x94), 0xFF);
  bench.out(0x94, 0x7F);
  bench.out(0x102, 0x45);
  EXPECT_EQ(bench.in(0x94), 0x7F);
  EXPECT_EQ(bench.in(0x102), 0x45);
  bench.out(0x37B, 0x12);
  bench.out(0x300, 0x34);
  EXPECT_EQ(bench.in(0x37B), 0xFF) << "a PS/2 port has no EPP registers";
  EXPECT_EQ(bench.in(0x379), 0x7E) << "the status lines idle, no EPP time-out";
  EXPECT_EQ(bench.in(0x300), 0xFF);
  EXPECT_EQ(bench.in(0x2F8), 0xFF);
  EXPECT_EQ(bench.register_value(0x300), 0x34);
}

struct StatusCase {
  std::uint16_t number;
  std::uint8_t type;
  std::uint8_t high, low;  // bytes on the lines with the clock low, then high
};

class StatusBytes : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusBytes, AnswerTheNumberAndTypeInTheStatusRoutinesOrder) {
  const StatusCase c = GetParam();
  BenchConfig config;
  config.number = c.number;
  config.type = c.type;
  Bench bench(config);
  mc::test::BenchGuard guard(bench);
  PortCycles port(bench);
  port.init();
  port.iclw();
  const std::uint8_t high = port.rdst();
  port.iclt();
  const std::uint8_t low = port.rdst();
  EXPECT_EQ(high, c.high);
  EXPECT_EQ(low, c.low);
  // The status routine's decoding: reverse the order of the top four bits.
  std::uint16_t w = static_cast<std::uint16_t>((high << 8) | low);
  std::uint16_t top = 0;
  for (int i = 0; i < 4; ++i) top |= ((w >> (15 - i)) & 1) << (12 + i);
  w = static_cast<std::uint16_t>((w & 0x0FFF) | top);
  EXPECT_EQ(w, (c.type << 12) | c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Copiers, StatusBytes,
    ::testing::Values(StatusCase{1, 5, 0xA0, 0x01},      // type 0101 -> 1010
                      StatusCase{0xABC, 6, 0x6A, 0xBC},  // 0110 reads the same both ways
                      StatusCase{0x123, 1, 0x81, 0x23},  // 0001 -> 1000
                      StatusCase{4095, 8, 0x1F, 0xFF},   // 1000 -> 0001
                      StatusCase{7, 0, 0x00, 0x07}));    // type 0: no copier answers

TEST(FrontEnd, StatusReadDoesNotDisturbThePacksButTheClockStepDoes) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  bench.insert(1, test::eprom(32));
  PortCycles port(bench);
  port.init();
  port.select_for_read(1);
  port.sdev(4);
  port.reset_address();
  port.rdst();
  EXPECT_EQ(bench.pack_address(1), 0u);
  port.iclt();
  port.rdst();
  EXPECT_EQ(bench.pack_address(1), 1u);
  EXPECT_EQ(bench.trace().status_reads, 2u);
}

TEST(FrontEnd, PowerChangesAndTimeInEachStateAreTraced) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  PortCycles port(bench);
  port.init();
  bench.trace().reset();
  port.pset(1);  // waits 150 ms
  port.pset(3);  // waits 10 ms
  bench.clock().wait_ms(5);
  port.pset(3);  // same state: latch rewritten, no change
  port.pset(0);  // waits 180 ms
  const Trace& t = bench.trace();
  ASSERT_EQ(t.power_changes.size(), 3u);
  EXPECT_EQ(t.power_changes[0].from, 0);
  EXPECT_EQ(t.power_changes[0].to, 1);
  EXPECT_EQ(t.power_changes[1].to, 3);
  EXPECT_EQ(t.power_changes[2].from, 3);
  EXPECT_EQ(t.power_changes[2].to, 0);
  EXPECT_EQ(t.power_changes[1].at_us - t.power_changes[0].at_us, 150000u + 14u);
  EXPECT_EQ(t.power_time_us[1], 150000u + 14u);
  EXPECT_EQ(t.power_time_us[3], 10000u + 5000u + 2u * 14u);
  EXPECT_EQ(t.power_time_us[2], 0u);
  EXPECT_GE(t.power_time_us[0], 180000u);
}

}  // namespace
}  // namespace mc::sim
