// SPDX-License-Identifier: GPL-2.0-or-later
// Flash packs through the port: identifier codes of one and two chips,
// program pulses that only clear bits, erasing after the pack's number of
// erase pulses, and commands refused without programming voltage.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/bench.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

using test::PortCycles;

class Flash : public ::testing::Test {
 protected:
  void SetUp() override { port.init(); }
  void insert(const char* chip, int chips, std::uint32_t erase_pulses = 1) {
    PackOptions options;
    options.image = {0x12, 0x34, 0x56};
    options.erase_pulses = erase_pulses;
    bench.insert(2, test::flash(chip, chips), options);
  }
  // Slot 2 alone, programming voltage settled, device 4.
  void select(int power = 3) {
    port.pset(1);
    port.sled(0x02);
    port.csel(0xFD);
    port.sred(1);
    port.pset(power);
    port.sdev(4);
  }
  // Counter to offset `offset` of segment `segment`.
  void position(int segment, int offset) {
    port.iclw();
    port.load_segment(segment);
    port.iclt(offset);
  }
  // One program pulse: program command, the byte, program-verify command,
  // each strobed by auto-feed while initialise stays low. The pulse runs
  // from the byte's strobe to the program-verify strobe: 3 us of port
  // writes plus stretch_us.
  void program_pulse(std::uint8_t value, std::uint32_t stretch_us = 10) {
    const std::uint8_t c = static_cast<std::uint8_t>((port.prtb() ^ 0x1B) & 0xC7);
    const std::uint8_t low = c & 0xF9;
    bench.out(0x378, 0x40);
    ctl(c);
    ctl(c & 0xFB);
    ctl((c & 0xFB) | 0x02);
    ctl(low);
    bench.out(0x378, value);
    ctl(low | 0x02);
    ctl(low);
    bench.clock().wait_us(stretch_us);
    bench.out(0x378, 0xC0);
    ctl(low | 0x02);
    ctl(low);
    ctl(low | 0x04);
    ctl(low | 0x3C);
  }
  void erase_pulse() {
    port.wrdv(0x20);
    port.wrdv(0x20);
    bench.clock().wait_ms(10);
    port.wrdv(0xA0);
  }
  void ctl(int v) { bench.out(0x37A, static_cast<std::uint8_t>(v)); }
  Bench bench;
  PortCycles port{bench};
  mc::test::BenchGuard guard{bench};
};

struct ChipCase {
  const char* chip;
  int chips;
  std::uint8_t maker, device;
  std::uint32_t chip_size;
};

class FlashChips : public Flash, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(FlashChips, AnswerTheirIdentifierCodesAndASecondChipItsOwn) {
  const ChipCase c = GetParam();
  insert(c.chip, c.chips);
  EXPECT_EQ(bench.bytes(2).size(), c.chip_size * c.chips);
  select();
  position(0, 0);
  port.wrdv(0x90);
  EXPECT_EQ(port.rddv(), c.maker);
  position(0, 1);
  port.wrdv(0x90);
  EXPECT_EQ(port.rddv(), c.device);
  // Where a second chip would hold its device code.
  if (c.chips == 1) guard.expect_refusal("slot 2: write of 0x90 at ");
  position(static_cast<int>(c.chip_size >> 14), 1);
  port.wrdv(0x90);
  EXPECT_EQ(port.rddv(), c.chips == 2 ? c.device : 0x00);
  // Without programming voltage the chips read their array again.
  port.pset(1);
  port.sdev(4);
  position(0, 0);
  EXPECT_EQ(port.rddv(), 0x12);
}

INSTANTIATE_TEST_SUITE_P(Table, FlashChips,
                         ::testing::Values(ChipCase{"89b8", 1, 0x89, 0xB8, 64 * 1024},
                                           ChipCase{"89b4", 2, 0x89, 0xB4, 128 * 1024},
                                           ChipCase{"89BD", 1, 0x89, 0xBD, 256 * 1024},
                                           ChipCase{"01a7", 1, 0x01, 0xA7, 128 * 1024},
                                           ChipCase{"012a", 2, 0x01, 0x2A, 256 * 1024}));

TEST_F(Flash, ProgramPulsesOnlyClearBitsAndVerifyReadsTheByte) {
  insert("89b4", 1);
  select();
  position(0, 1);
  program_pulse(0x0F);
  EXPECT_EQ(port.rddv(), 0x04);  // 0x34 AND 0x0F
  position(1, 5);
  program_pulse(0xA5);
  EXPECT_EQ(port.rddv(), 0xA5);
  EXPECT_EQ(bench.bytes(2)[0x4005], 0xA5);
}

TEST_F(Flash, ABytesProgramTimeAddsUpOverShortPulsesUntilAnErase) {
  PackOptions options;
  options.program_us = {{5, 30}};
  bench.insert(2, test::flash("89b4", 1), options);
  select();
  struct Case {
    int offset;
    int pulses;  // of 3 us each
  };
  for (const Case c : {Case{4, 4}, Case{5, 10}}) {
    SCOPED_TRACE(c.offset);
    position(0, c.offset);
    for (int i = 1; i <= c.pulses; ++i) {
      EXPECT_EQ(port.rddv(), 0xFF) << "pulse " << i;
      program_pulse(0x00, 0);
    }
    EXPECT_EQ(port.rddv(), 0x00);
  }
  // Program time received before an erase counts for nothing after it.
  position(0, 6);
  program_pulse(0x00, 0);
  program_pulse(0x00, 0);
  erase_pulse();
  position(0, 6);
  program_pulse(0x00, 0);
  program_pulse(0x00, 0);
  EXPECT_EQ(port.rddv(), 0xFF);
  program_pulse(0x00, 0);
  program_pulse(0x00, 0);
  EXPECT_EQ(port.rddv(), 0x00);
  EXPECT_EQ(bench.trace().flash_program_pulses, 20u);
  EXPECT_EQ(bench.trace().flash_erase_pulses, 1u);
}

TEST_F(Flash, EraseBringsTheChipToFFAfterItsNumberOfPulses) {
  insert("89b8", 2, 3);
  bench.set_bytes(2, 0x10000, {0x00});  // second chip
  select();
  position(0, 0);
  erase_pulse();
  EXPECT_EQ(port.rddv(), 0x12);
  erase_pulse();
  EXPECT_EQ(port.rddv(), 0x12);
  erase_pulse();
  EXPECT_EQ(port.rddv(), 0xFF);  // erase-verify reads the array
  port.iclt();
  EXPECT_EQ(port.rddv(), 0xFF);
  const auto bytes = bench.bytes(2);
  EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 0x10000, 0xFF), 0x10000);
  EXPECT_EQ(bytes[0x10000], 0x00);  // the other chip is untouched
}

TEST_F(Flash, CommandsWithoutSettledProgrammingVoltageAreRefused) {
  insert("89b4", 1);
  select(1);
  position(0, 1);
  program_pulse(0x00);
  port.wrdv(0x90);
  EXPECT_EQ(port.rddv(), 0x34);
  EXPECT_EQ(bench.bytes(2)[1], 0x34);
  guard.expect_refusal("without settled programming voltage");
  ASSERT_FALSE(bench.trace().refused.empty());
  EXPECT_NE(bench.trace().refused.front().find("without settled programming voltage"),
            std::string::npos);
}

TEST_F(Flash, VoltageOffEndsTheIdentifierMode) {
  insert("01a7", 1);
  select();
  position(0, 0);
  port.wrdv(0x90);
  EXPECT_EQ(port.rddv(), 0x01);
  port.pset(1);
  port.pset(3);
  port.sdev(4);
  EXPECT_EQ(port.rddv(), 0x12);
}

TEST(FlashKinds, UnknownChipsAndChipCountsAreErrors) {
  Bench bench;
  // Kinds that no KIND text gives reach insert only through the API.
  PackKind unknown = test::flash("89b4", 1);
  unknown.chip = "89a7";
  EXPECT_THROW(bench.insert(1, unknown), BenchError);
  PackKind three = test::flash("89b4", 1);
  three.chips = 3;
  EXPECT_THROW(bench.insert(1, three), BenchError);
  PackOptions none;
  none.erase_pulses = 0;
  EXPECT_THROW(bench.insert(1, test::flash("89b4", 1), none), BenchError);
  EXPECT_FALSE(bench.occupied(1));
}

}  // namespace
}  // namespace mc::sim
