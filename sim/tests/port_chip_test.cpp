// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's port chips of the bench, from the chip's side: where each
// answers, what its data register reads as the PC or the copier drives
// the lines, the ECP card's modes (the direction bit only in 001 and 100,
// the address FIFO in 011), the writes its datasheet forbids recorded as
// refusals, the EPP time-out, and the port list its PC's kernel would show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

Bench card_bench(const char* chip = "ecp:0xDC00,0xD880") {
  BenchConfig config;
  config.port = PortChip::parse(chip);
  return Bench(config);
}

TEST(PortChip, TheChipTextsAndTheirRefusals) {
  const struct {
    const char* text;
    const char* canonical;  // nullptr: refused
    const char* why;
  } cases[] = {
      {"ps2", "ps2", ""},
      {"spp", "spp", ""},
      {"halfps2", "halfps2", ""},
      {"none", "none", ""},
      {"ecp", "ecp:0xDC00,0xD880", ""},
      {"ecp:0x378,0x778", "ecp:0x378,0x778", ""},
      {"ecp:0x3010,0x3000", "ecp:0x3010,0x3000", ""},
      {"ecp:0xDC00", nullptr, "is not spp, ps2"},
      {"ecp:0xDC00,0xDC00", nullptr, "overlaps the card's registers 0xDC00-0xDC07"},
      {"ecp:0xDC00,0xDC06", nullptr, "overlaps"},
      {"ecp:0xDC00,0xDBFE", nullptr, "overlaps"},
      {"epp", nullptr, "is not spp, ps2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.canonical != nullptr) {
      EXPECT_EQ(PortChip::parse(c.text).text(), c.canonical);
      continue;
    }
    try {
      PortChip::parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const BenchError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(PortChip, ThePortListItsKernelWouldShow) {
  const struct {
    const char* chip;
    const char* list;
  } cases[] = {
      {"ps2", "  0278-027a : parport2\n  0378-037a : parport1\n  03bc-03be : parport0\n"},
      {"none", ""},
      {"ecp:0xDC00,0xD880",
       "  d880-d882 : parport0\n  dc00-dc02 : parport0\n  dc03-dc07 : parport0\n"},
      {"ecp:0x378,0x778",
       "  0378-037a : parport0\n  037b-037f : parport0\n  0778-077a : parport0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    EXPECT_EQ(card_bench(c.chip).port_list(), c.list);
  }
}

// What the data register reads at rest (direction input, copier silent)
// and with the direction out, on each chip and each ECR mode.
TEST(PortChip, TheDataLinesAsEachChipDrivesThem) {
  const struct {
    const char* what;
    const char* chip;
    int ecr;  // -1: no ECR write
    std::uint8_t at_rest;
  } cases[] = {
      {"PS/2 port: released lines read the pull-ups", "ps2", -1, 0xFF},
      {"SPP port: its latch", "spp", -1, 0x5A},
      {"half-PS/2 port: its latch (it still drives)", "halfps2", -1, 0x5A},
      {"no port: nothing", "none", -1, 0xFF},
      {"ECP card, standard mode: forward", "ecp:0x378,0x778", 0x14, 0x5A},
      {"ECP card, byte mode: released", "ecp:0x378,0x778", 0x34, 0xFF},
      {"ECP card, EPP mode: released", "ecp:0x378,0x778", 0x94, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench = card_bench(c.chip);
    mc::test::BenchGuard guard(bench);
    if (c.ecr >= 0) bench.out(0x77A, static_cast<std::uint8_t>(c.ecr));
    bench.out(0x37A, 0x1D);  // forward
    bench.out(0x378, 0x5A);
    if (std::string(c.chip) != "none") {
      EXPECT_EQ(bench.in(0x378), 0x5A) << "driven forward";
    }
    bench.out(0x37A, 0x3D);  // the direction bit at input
    EXPECT_EQ(bench.in(0x378), c.at_rest);
  }
}

TEST(PortChip, TheDirectionBitChangesOnlyInTheModesThatAllowIt) {
  Bench bench = card_bench();
  mc::test::BenchGuard guard(bench);
  bench.out(0xDC02, 0x3D);  // mode 000: no effect
  bench.out(0xDC00, 0x5A);
  EXPECT_EQ(bench.in(0xDC00), 0x5A);
  bench.out(0xD882, 0x34);  // to the byte mode: still forward
  EXPECT_EQ(bench.in(0xDC00), 0x5A);
  bench.out(0xDC02, 0x3D);  // now it takes
  EXPECT_EQ(bench.in(0xDC00), 0xFF);
  bench.out(0xD882, 0x74);  // ECP mode keeps the direction set in 001
  bench.out(0xDC02, 0x1D);  // ... and ignores the bit
  bench.out(0xD882, 0x34);
  EXPECT_EQ(bench.in(0xDC00), 0xFF) << "reverse as set in the byte mode";
  bench.out(0xD882, 0x14);
}

TEST(PortChip, EcpModesAddressFifoAndTheirRefusals) {
  const struct {
    const char* what;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    const char* refusal;  // nullptr: none
  } cases[] = {
      {"the byte mode and back", {{0xD882, 0x34}, {0xD882, 0x14}}, nullptr},
      {"ECP mode through the byte mode",
       {{0xD882, 0x34}, {0xD882, 0x74}, {0xD882, 0x34}, {0xD882, 0x14}},
       nullptr},
      {"the read-only bits written", {{0xD882, 0x35}, {0xD882, 0x14}}, "read-only bits 1-0"},
      {"ECP mode to EPP mode directly",
       {{0xD882, 0x34}, {0xD882, 0x74}, {0xD882, 0x94}, {0xD882, 0x34}, {0xD882, 0x14}},
       "from mode 3 to mode 4, not through mode 0 or 1"},
      {"ECP mode left with bytes in its address FIFO",
       {{0xD882, 0x34},
        {0xD882, 0x74},
        {0xDC00, 0x12},
        {0xDC00, 0x34},
        {0xD882, 0x34},
        {0xD882, 0x14}},
       "left mode 3 with 2 bytes in its FIFO"},
      {"a write into the EPP data registers", {{0xDC05, 0x34}}, "the port card's EPP data"},
      {"a write into the EPP address register", {{0xDC03, 0x34}}, "EPP address"},
      {"a write into the ECP FIFO", {{0xD880, 0x34}}, "ECP FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench = card_bench();
    mc::test::BenchGuard guard(bench);
    if (c.refusal != nullptr) guard.expect_refusal(c.refusal);
    for (const auto& [port, v] : c.writes) bench.out(port, v);
    bench.end_run();
    EXPECT_EQ(bench.ecr(), 0x15);
  }
}

TEST(PortChip, TheAddressFifoTakesTheDataRegistersBytes) {
  Bench bench = card_bench();
  mc::test::BenchGuard guard(bench);
  guard.expect_refusal("left mode 3 with 16 bytes");
  bench.out(0xDC02, 0x1D);
  bench.out(0xDC00, 0x5A);
  bench.out(0xD882, 0x34);
  bench.out(0xD882, 0x74);
  EXPECT_EQ(bench.ecr(), 0x75) << "empty";
  for (int i = 0; i < 20; ++i) bench.out(0xDC00, static_cast<std::uint8_t>(i));
  EXPECT_EQ(bench.ecr(), 0x76) << "full, never drained";
  EXPECT_EQ(bench.in(0xDC00), 0x5A) << "the lines kept the byte before";
  bench.out(0xD882, 0x34);
  EXPECT_EQ(bench.ecr(), 0x35) << "a mode change resets the FIFO";
  bench.out(0xD882, 0x14);
}

TEST(PortChip, APendingEppTimeOutHoldsOffTheDataRegister) {
  BenchConfig config;
  config.port = PortChip::parse("ecp");
  config.epp_timeout = true;
  Bench bench(config);
  mc::test::BenchGuard guard(bench);
  EXPECT_EQ(bench.in(0xDC01) & 0x01, 0x01);
  bench.out(0xDC00, 0x5A);
  EXPECT_NE(bench.in(0xDC00), 0x5A) << "ignored while pending";
  bench.out(0xDC01, 0x7F);  // cleared by a write of 1
  EXPECT_EQ(bench.in(0xDC01) & 0x01, 0x00);
  bench.out(0xDC00, 0x5A);
  EXPECT_EQ(bench.in(0xDC00), 0x5A);
}

// The copier's answer on a half-PS/2 port: its drivers win, and the fight
// on the lines is recorded; on a PS/2 port with the direction out the PC
// fights it the same way.
TEST(PortChip, AFightOnTheDataLinesIsRecorded) {
  const struct {
    const char* chip;
    std::uint8_t read_control;  // the status read's strobe, as written
    std::uint8_t reads;
  } cases[] = {
      {"halfps2", 0x2B, 0xA0},  // direction bit at input, ignored: the copier wins
      {"ps2", 0x0B, 0x5A},      // direction out on a PS/2 port: the PC's byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    Bench bench = card_bench(c.chip);
    mc::test::BenchGuard guard(bench);
    guard.expect_refusal("drove the data lines against the copier's answer");
    test::PortCycles port(bench);
    port.init();
    bench.out(0x378, 0x5A);
    bench.out(0x37A, 0x2D);
    bench.out(0x37A, c.read_control);  // initialise and auto-feed low: the status
    EXPECT_EQ(bench.in(0x378), c.reads);
    bench.out(0x37A, 0x2D);
    bench.out(0x37A, 0x3D);
  }
}

TEST(PortChip, WithoutACableNothingAnswers) {
  BenchConfig config;
  config.cable = false;
  Bench bench(config);
  mc::test::BenchGuard guard(bench);
  test::PortCycles port(bench);
  port.init();
  EXPECT_EQ(port.rdst(), 0xFF) << "the pull-ups";
  EXPECT_EQ(bench.trace().status_reads, 0u);
  EXPECT_EQ(bench.trace().control_loads, 0u);
}

}  // namespace
}  // namespace mc::sim
