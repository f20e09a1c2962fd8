// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/parallel/parallel_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/parallel/tests/recording_port.h"
#include "platform/break.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

using test::Access;
using test::RecordingPort;

// zz_port("1") in SetUp picks data port 0x378, and the control port lies two above it, so the
// expected logs are tied to that option.
constexpr std::uint16_t kData = 0x378;
constexpr std::uint16_t kCtl = 0x37A;

// The four builders give kind, port and value of a log entry. A wait has port 0 and its length as
// the value; an input is expected with value 0.
Access O(std::uint16_t port, std::uint32_t v) { return {'o', port, v}; }
Access I(std::uint16_t port) { return {'i', port, 0}; }
Access U(std::uint32_t us) { return {'u', 0, us}; }
Access M(std::uint32_t ms) { return {'m', 0, ms}; }

// A control write and its recovery pause.
std::vector<Access> C(std::initializer_list<std::uint32_t> values) {
  // Two entries come from each value: C({0x3B}) is the output of 0x3B to the control port, then a
  // wait of 1 us.
  std::vector<Access> v;
  for (std::uint32_t x : values) {
    v.push_back(O(kCtl, x));
    v.push_back(U(1));
  }
  return v;
}

// Keeps the parts in order, since whole logs are compared entry by entry.
std::vector<Access> cat(std::initializer_list<std::vector<Access>> parts) {
  std::vector<Access> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// The recorder serves as both port and clock, so outputs, inputs and waits land in one log in the
// order they happen. It is declared before the port that is built on it. SetUp initialises the
// port and then empties the log, leaving a test with its own traffic alone.
struct Recorded : ::testing::Test {
  RecordingPort rec;
  ParallelPort port{rec, rec, PcBios{}};
  void SetUp() override {
    port.zz_port("1");
    rec.log.clear();
  }
};

// SetUp has already cleared the fixture's log, so a second recorder captures the initialisation.
// The data bytes alternate between the control latch and the device it selects. The device number
// sits in the top three bits: 0x42 is 2 << 5 over the resting 0x02, 0x62 selects device 3 and 0x22
// device 1.
TEST_F(Recorded, InitialisationLoadsRegisterAndLatches) {
  RecordingPort fresh;
  ParallelPort p(fresh, fresh, PcBios{});
  p.zz_port("1");
  const auto ctl = fresh.outs(kCtl);
  ASSERT_FALSE(ctl.empty());
  EXPECT_EQ(ctl.front(), 0x3D);
  EXPECT_EQ(ctl.back(), 0x3D);
  // Control latch 0x02, device 2 (LEDs) 0x00, device 3 (selects) 0xFF,
  // device 1 (power) 0x00.
  EXPECT_EQ(fresh.outs(kData),
            (std::vector<std::uint8_t>{0x02, 0x42, 0x00, 0x62, 0xFF, 0x22, 0x00}));
  EXPECT_TRUE(fresh.waits_ms().empty());
  // zzb_prtb is not the byte seen on the port: 0x26 goes with the resting control byte 0x3D, and
  // 0x27 with 0x3C, so bit 0 is inverted on the way out.
  EXPECT_EQ(p.zzb_prtb, 0x26);
  EXPECT_EQ(p.zzb_ctl2, 0x00);
}

struct CycleCase {
  const char* name;
  std::uint8_t prtb;
  std::vector<Access> expected;
};

// The full log is compared, which pins the order and the pauses as well as the values. wrdvd
// differs from wrdv by one entry: its millisecond wait falls after control byte 0x03 and before
// the return to 0x01, so it stretches the pulse itself.
TEST_F(Recorded, CyclesAreReproducedValueForValue) {
  const std::vector<CycleCase> cases = {
      {"rddv", 0x26, cat({{U(9)}, C({0x3B}), {I(kData)}, C({0x3D})})},
      {"rddv", 0x27, cat({{U(9)}, C({0x3A}), {I(kData)}, C({0x3C})})},
      {"rdst", 0x26, cat({{U(9)}, C({0x2D, 0x2B}), {I(kData)}, C({0x2D, 0x3D})})},
      {"wrdv", 0x26, cat({{U(9), O(kData, 0xA5), U(1)}, C({0x05, 0x01, 0x03, 0x01, 0x05, 0x3D})})},
      {"wrdvd", 0x26,
       cat({{U(9), O(kData, 0xA5), U(1)}, C({0x05, 0x01, 0x03}), {M(3)}, C({0x01, 0x05, 0x3D})})},
      {"wrct", 0x26, cat({{O(kData, 0x02), U(1)}, C({0x15, 0x11, 0x13, 0x11, 0x15, 0x3D})})},
      {"wrct", 0x27, cat({{O(kData, 0x02), U(1)}, C({0x14, 0x10, 0x12, 0x10, 0x14, 0x3C})})},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from prtb " + std::to_string(c.prtb));
    // Set directly rather than through zz_iclt, so that a cycle can start from either level of the
    // clock line without adding traffic.
    port.zzb_prtb = c.prtb;
    port.zzb_ctrl = 0x02;
    rec.log.clear();
    const std::string n = c.name;
    if (n == "rddv") port.zz_rddv();
    if (n == "rdst") port.zz_rdst();
    if (n == "wrdv") port.zz_wrdv(0xA5);
    if (n == "wrdvd") port.zz_wrdvd(0xA5, 3);
    if (n == "wrct") port.zz_wrct();
    EXPECT_EQ(rec.log, c.expected);
    // A cycle must leave the clock line as it found it; a stray change would be an extra clock
    // edge for the address counter.
    EXPECT_EQ(port.zzb_prtb, c.prtb);
  }
}

TEST_F(Recorded, ReadCyclesReturnTheDataLines) {
  rec.input[kData] = 0x5A;
  EXPECT_EQ(port.zz_rddv(), 0x5A);
  rec.input[kData] = 0xC3;
  EXPECT_EQ(port.zz_rdst(), 0xC3);
}

// The latch holds reset in bit 0, the programming line in bit 1, the read slot in bits 2-4 and the
// device in bits 5-7. Each routine changes its own field: slot 3 adds 3 << 2 = 0x0C, turning 0x82
// into 0x8E, and device 5 puts 0xA0 above the kept 0x03.
TEST_F(Recorded, LatchRoutinesComputeTheControlByte) {
  port.zzb_ctrl = 0x82;
  port.zz_sred(3);
  EXPECT_EQ(port.zzb_ctrl, 0x8E);
  EXPECT_EQ(rec.outs(kData), std::vector<std::uint8_t>{0x8E});

  port.zzb_ctrl = 0x03;
  port.zz_sdev(5);
  EXPECT_EQ(port.zzb_ctrl, 0xA3);
  port.zz_cmr();
  EXPECT_EQ(port.zzb_ctrl, 0xA2);
  port.zz_smr();
  EXPECT_EQ(port.zzb_ctrl, 0xA3);
  port.zz_cpgm();
  EXPECT_EQ(port.zzb_ctrl, 0xA1);
  port.zz_spgm();
  EXPECT_EQ(port.zzb_ctrl, 0xA3);
  // The read-slot field is three bits wide: a larger index never reaches the
  // device number.
  port.zz_sred(9);
  // Index 9 keeps its low three bits, 1, and 1 << 2 added to 0xA3 gives 0xA7.
  EXPECT_EQ(port.zzb_ctrl, 0xA7);
}

// The pulse flips bit 1 and flips it back, so it works from either idle level: 0x02 sends 0x00,
// 0x02 and 0x80 sends 0x82, 0x80. position_write relies on this, as it steps pages after zz_cpgm
// has cleared the line. Each latch write takes six control outputs, hence 12.
TEST_F(Recorded, PagePulseIsTwoControlCyclesAndRestoresTheLine) {
  for (std::uint8_t start : {std::uint8_t{0x02}, std::uint8_t{0x80}}) {
    rec.log.clear();
    port.zzb_ctrl = start;
    port.zz_ppgm();
    EXPECT_EQ(port.zzb_ctrl, start);
    EXPECT_EQ(rec.outs(kData),
              (std::vector<std::uint8_t>{static_cast<std::uint8_t>(start ^ 2), start}));
    EXPECT_EQ(rec.outs(kCtl).size(), 12u);
  }
}

// zz_iclt toggles the line, while zz_iclw forces it to the resting level. The second zz_iclw still
// writes 0x3D although nothing changes.
TEST_F(Recorded, ClockLine) {
  port.zz_iclt();
  port.zz_iclt();
  port.zz_iclt();
  port.zz_iclw();
  port.zz_iclw();
  EXPECT_EQ(rec.outs(kCtl), (std::vector<std::uint8_t>{0x3C, 0x3D, 0x3C, 0x3D, 0x3D}));
}

// Scaling multiplies by 182, divides by 10000 and drops the remainder: 54945 * 182 = 9999990,
// which gives 999.
TEST_F(Recorded, CalibrationAndScaling) {
  rec.passes = 54945;
  port.zz_sint();
  EXPECT_EQ(port.zzl_tcount, 54945u);
  EXPECT_EQ(ParallelPort::scale_tcount(port.zzl_tcount), 999u);
  // A pass count whose product with 182 does not fit in 32 bits.
  EXPECT_EQ(ParallelPort::scale_tcount(4000000000u), 72800000u);
  EXPECT_EQ(ParallelPort::scale_tcount(0xFFFFFFFFu), 78168404u);
}

TEST_F(Recorded, MillisecondWaits) {
  port.zz_wmms(0);
  EXPECT_TRUE(rec.log.empty());
  port.zz_wmms(250);
  EXPECT_EQ(rec.waits_ms(), std::vector<std::uint32_t>{250});
}

TEST_F(Recorded, BreakIsNoticedBetweenRoutinesNeverInsideOne) {
  // The flag is global, so the test must set it back to 0 before it ends, or the routines of the
  // next test would throw.
  g_break_signal = SIGINT;
  EXPECT_THROW(port.zz_wmms(5), BreakSignal);
  EXPECT_THROW(port.zz_rddv(), BreakSignal);
  EXPECT_THROW(port.zz_iclt(), BreakSignal);
  EXPECT_TRUE(rec.log.empty());
  g_break_signal = 0;

  // A break arriving during a programming pulse lets the cycle finish (the
  // lines end released) and is raised by the next routine.
  rec.on_wait_ms = [](std::uint32_t) { g_break_signal = SIGINT; };
  EXPECT_NO_THROW(port.zz_wrdvd(0x00, 1));
  EXPECT_EQ(rec.outs(kCtl).back(), 0x3D);
  EXPECT_THROW(port.zz_sdev(4), BreakSignal);
  g_break_signal = 0;
  rec.on_wait_ms = nullptr;
}

TEST_F(Recorded, Ps2SwitchEntersAndLeavesSetup) {
  // Setup is entered by clearing bit 7 of port 0x94, 0xA4 to 0x24, and left by writing the old
  // value back. In between, option "1" keeps the low five bits of 0xF5, 0x15, and adds 0x20,
  // giving 0x35.
  rec.input[0x94] = 0xA4;
  rec.input[0x102] = 0xF5;
  port.zz_bdir("1");
  EXPECT_EQ(rec.outs(0x94), (std::vector<std::uint8_t>{0x24, 0xA4}));
  EXPECT_EQ(rec.outs(0x102), std::vector<std::uint8_t>{0x35});
  rec.log.clear();
  port.zz_boff();
  EXPECT_EQ(rec.outs(0x94), (std::vector<std::uint8_t>{0x24, 0xA4}));
  EXPECT_EQ(rec.outs(0x102), std::vector<std::uint8_t>{0xF5});
}

TEST(BufferBlock, FarAddressesAndCopies) {
  // The offset is split into 16-byte paragraphs and a remainder: 0x12345 adds 0x1234 to the
  // segment and leaves offset 5.
  EXPECT_EQ(ParallelPort::far_address(0x2000, 0x12345).segment, 0x3234);
  EXPECT_EQ(ParallelPort::far_address(0x2000, 0x12345).offset, 5);

  RecordingPort rec;
  ParallelPort port(rec, rec, PcBios{});
  // The size is asked for in paragraphs, so 0x1240 of them make 0x12400 bytes.
  ASSERT_EQ(port.zz_smem(0x1240), 0);
  EXPECT_EQ(port.zzi_base, ParallelPort::kBlockSegment);
  EXPECT_EQ(port.block_size(), 0x12400u);
  const auto far = ParallelPort::far_address(port.zzi_base, 0x12345);
  EXPECT_EQ(far.segment, port.zzi_base + 0x1234);
  EXPECT_EQ(far.offset, 5);

  const std::uint8_t src[4] = {1, 2, 3, 4};
  std::uint8_t dst[6] = {9, 9, 9, 9, 9, 9};
  port.zz_cptm(0x12345, src, 4);
  // Reading one byte more on either side shows that the copy stayed in its range and that a new
  // block holds zeros.
  port.zz_cpfm(0x12344, dst, 6);
  EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 6), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 0}));

  // Copies that would leave the block are refused; count 0 copies nothing.
  std::uint8_t keep[4] = {7, 7, 7, 7};
  // 0x123FE + 4 is 0x12402, two bytes past the end. The copy is refused whole, not shortened, so
  // keep holds its four sevens.
  port.zz_cptm(0x123FE, src, 4);
  port.zz_cpfm(0x123FE, keep, 4);
  port.zz_cpfm(0x12345, keep, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(keep, keep + 4), (std::vector<std::uint8_t>{7, 7, 7, 7}));
  port.zz_rmem();
  EXPECT_EQ(port.block_size(), 0u);
  // With the block released its size is 0, so even address 0 lies outside it.
  port.zz_cpfm(0, keep, 4);
  EXPECT_EQ(keep[0], 7);
}

// ---------------------------------------------------------------------------
// On the simulated bench

struct PortChoice {
  const char* option;
  std::uint8_t model;
  std::uint16_t com1, com2;
  std::uint16_t base;
};

TEST(BenchPort, PortChoice) {
  // The words 0, 0 on model 0xFC give 0x278 for an empty option but 0x378 for "12", so the first
  // character decides and the rest is ignored.
  const PortChoice cases[] = {
      {"1", 0xFE, 0x3F8, 0x2F8, 0x378}, {"0", 0xFC, 0x3F8, 0x2F8, 0x3BC},
      {"2", 0xFE, 0x3F8, 0x2F8, 0x278}, {"", 0xFC, 0x3F8, 0x2F8, 0x278},
      {"", 0xFC, 0, 0, 0x278},          {"", 0xFE, 0x3F8, 0x2F8, 0x378},
      {"", 0xFC, 0x3F8, 0, 0x378},      {"", 0xFC, 0x2F8, 0x3F8, 0x378},
      {"X", 0xFC, 0, 0x2F8, 0x278},     {nullptr, 0xFC, 0x3F8, 0, 0x378},
      {"12", 0xFC, 0, 0, 0x378},
  };
  for (const PortChoice& c : cases) {
    // A null option is replaced by a text here, since a std::string must not be built from a null
    // pointer.
    SCOPED_TRACE(std::string("option '") + (c.option ? c.option : "(none)") + "' model " +
                 std::to_string(c.model) + " words " + std::to_string(c.com1) + "/" +
                 std::to_string(c.com2));
    sim::BenchConfig config;
    config.bios = {c.model, c.com1, c.com2};
    sim::Bench bench(config);
    test::BenchGuard guard(bench);
    ParallelPort port(bench, bench.clock(), bench.bios());
    port.zz_port(c.option);
    EXPECT_EQ(port.data_port, c.base);
    EXPECT_EQ(port.control_port, c.base + 2);
    EXPECT_EQ(bench.register_value(static_cast<std::uint16_t>(c.base + 2)), 0x3D);
    EXPECT_EQ(bench.power_state(), 0);
    // Null is tested before strlen may see it. No option and an empty one must both end at the
    // port that zz_pint finds by itself.
    if (c.option == nullptr || std::strlen(c.option) == 0) {
      ParallelPort automatic(bench, bench.clock(), bench.bios());
      automatic.zz_pint();
      EXPECT_EQ(automatic.data_port, c.base);
    }
  }
}

// The bench comes first because guard and port refer to it; members are destroyed in reverse
// order, so it also outlives them.
struct BenchPortTest : ::testing::Test {
  sim::Bench bench;
  test::BenchGuard guard{bench};
  ParallelPort port{bench, bench.clock(), bench.bios()};
  void SetUp() override { port.zz_port("1"); }
  std::uint64_t now() { return bench.clock().now_us(); }
  // Bench time of one power change.
  std::uint64_t timed_pset(std::uint16_t state) {
    const std::uint64_t t = now();
    port.zz_pset(state);
    return now() - t;
  }
};

TEST_F(BenchPortTest, InitialisationLeavesTheCopierLatchesAtRest) {
  EXPECT_EQ(bench.led_latch(), 0x00);
  EXPECT_EQ(bench.select_latch(), 0xFF);
  EXPECT_EQ(bench.power_latch(), 0x00);
  EXPECT_EQ(bench.control_latch() & 0x1F, 0x02);  // PGM idle, no reset, read slot 0
  EXPECT_EQ(bench.control_latch() >> 5, 1);       // the power latch was the last device
  EXPECT_EQ(bench.register_value(0x37A), 0x3D);
}

TEST_F(BenchPortTest, PowerStateSettlingWaits) {
  // Rows are the state left, columns the state entered, in milliseconds: going from 3 to 0 waits
  // 180, from 0 to 3 waits 150.
  const std::uint32_t expected_ms[4][4] = {
      {0, 150, 150, 150}, {80, 0, 5, 10}, {80, 5, 0, 10}, {180, 70, 70, 0}};
  for (std::uint16_t from = 0; from < 4; ++from) {
    for (std::uint16_t to = 0; to < 4; ++to) {
      SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
      port.zz_pset(from);
      ASSERT_EQ(bench.power_state(), from);
      // Setting the same state again costs the latch write alone. Subtracting that from the timed
      // change leaves the settling wait exactly.
      const std::uint64_t cycle_cost = timed_pset(from);  // same state: no wait
      const std::uint64_t writes = bench.trace().device_writes;
      const std::uint64_t spent = timed_pset(to);
      EXPECT_EQ(bench.power_state(), to);
      EXPECT_EQ(spent - cycle_cost, expected_ms[from][to] * 1000u);
      EXPECT_EQ(bench.trace().device_writes, writes + 1);  // the latch is always rewritten
    }
  }
}

TEST_F(BenchPortTest, SettlingTimeIsSpentInTheNewState) {
  port.zz_pset(1);
  bench.trace().reset();
  port.zz_pset(3);
  port.zz_pset(0);
  // The change from 1 to 3 waits 10 ms, and this must be counted in state 3. The upper bound
  // leaves 200 us for the latch cycles and shows that the 180 ms wait of the next change falls in
  // state 0.
  EXPECT_GE(bench.trace().power_time_us[3], 10000u);
  EXPECT_LT(bench.trace().power_time_us[3], 10200u);
  ASSERT_EQ(bench.trace().power_changes.size(), 2u);
  EXPECT_EQ(bench.trace().power_changes[1].from, 3);
  EXPECT_EQ(bench.trace().power_changes[1].to, 0);
}

TEST_F(BenchPortTest, WaitsAreBenchTime) {
  const std::uint64_t t0 = now();
  port.zz_wmms(0);
  EXPECT_EQ(now(), t0);
  port.zz_wmms(7);
  EXPECT_EQ(now() - t0, 7000u);
}

TEST_F(BenchPortTest, CalibrationOnTheBenchClockScalesToOneMillisecond) {
  port.zz_sint();
  EXPECT_EQ(port.zzl_tcount, 54945u);
  EXPECT_EQ(ParallelPort::scale_tcount(port.zzl_tcount), 999u);
}

TEST_F(BenchPortTest, PagePulseAndClockEdgesAsTheBenchCountsThem) {
  // One page pulse is two loads of the control latch. Both directions of the clock line count as
  // edges, so two toggles make two edges and bring the line back low.
  bench.trace().reset();
  port.zz_ppgm();
  port.zz_iclt();
  port.zz_iclt();
  port.zz_iclw();  // already low: no edge
  EXPECT_EQ(bench.trace().page_pulses, 1u);
  EXPECT_EQ(bench.trace().clock_edges, 2u);
  EXPECT_EQ(bench.trace().control_loads, 2u);
}

struct BidirCase {
  const char* option;
  std::uint8_t select;
};

TEST(BenchPort, Ps2BidirectionalSwitchAndRestore) {
  const BidirCase cases[] = {{"2", 0x40}, {"1", 0x20}, {"0", 0x00}, {"", 0x00}};
  for (const BidirCase& c : cases) {
    SCOPED_TRACE(std::string("option '") + c.option + "'");
    sim::Bench bench;
    test::BenchGuard guard(bench);
    bench.out(0x94, 0xA4);
    bench.out(0x102, 0xF5);
    ParallelPort port(bench, bench.clock(), bench.bios());
    port.zz_bdir(c.option);
    EXPECT_EQ(port.saved_option, 0xF5);
    // Bits 5-7 are replaced by the option's choice: 0xF5 & 0x1F is 0x15, so "2" reads back as 0x55
    // and "0" as 0x15.
    EXPECT_EQ(bench.in(0x102), (0xF5 & 0x1F) | c.select);
    EXPECT_EQ(bench.in(0x94), 0xA4);  // setup left again
    port.zz_boff();
    EXPECT_EQ(bench.in(0x102), 0xF5);
    EXPECT_EQ(bench.in(0x94), 0xA4);
  }
}

}  // namespace
}  // namespace mc
