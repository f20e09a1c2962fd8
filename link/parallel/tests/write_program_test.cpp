// SPDX-License-Identifier: GPL-2.0-or-later
// Programming packs and the internal RAM over the parallel link, as the
// simulated bench sees it: pulses with their lengths, power states,
// segment loads and the bytes the packs hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "link/parallel/testing/write_rig.h"
#include "platform/break.h"

namespace mc {
namespace {

using test::power_steps;
using test::programmable;
using test::ProgressLog;
using test::pulse_ms;
using test::WriteRig;

// Checks how the parallel driver programs packs and the internal RAM, and how a WriteRun lets
// blocks that follow one another share one positioning and one rise of the programming voltage. A
// test selects its targets, sets the address with zz_wadd and hands bytes to zz_writ, which moves
// zzl_wadd on and takes a failing target out of zzi_wsel. The write type settles the pulse
// lengths, so it has to be in force before the write. Results are judged by the bench's pulses,
// power states and pack contents as well as by the driver's own records.
struct PulseCase {
  std::string kind;
  std::uint16_t type;
  std::uint32_t weak_ms;  // pulse time the byte needs
  std::vector<std::uint32_t> pulses;
};

// GoogleTest finds this through the type of the argument; without it a failing case would be shown
// as raw bytes.
void PrintTo(const PulseCase& c, std::ostream* os) {
  *os << c.kind << " needing " << c.weak_ms << " ms";
}

// Holds no state: the test body builds a new rig for each case, so no pack, voltage or trace
// carries over from one row to the next.
class PulsesPerByte : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PulsesPerByte, TriesThenOneOverProgrammingPulse) {
  const PulseCase& c = GetParam();
  WriteRig rig;
  // 0x1234 lies inside the smallest pack of the table, whose 8 KiB end at 0x2000, so one address
  // serves all rows.
  rig.insert_faulty(1, c.kind, {{0x1234, c.weak_ms}});
  rig.target(0x01, c.type);

  const std::uint8_t byte = 0x5A;
  rig.zz.zz_wadd(0x1234);
  ASSERT_EQ(rig.zz.zz_writ(&byte, 1, {}), 0);

  EXPECT_EQ(pulse_ms(rig.trace()), c.pulses);
  for (const sim::Pulse& p : rig.trace().pulses) {
    EXPECT_EQ(p.slots, 0x01);
    EXPECT_EQ(p.value, byte);
  }
  EXPECT_EQ(rig.bench.bytes(1)[0x1234], byte);
  EXPECT_EQ(rig.zz.st.zzl_wadd, 0x1235u);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 1);
  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_GOOD);
  EXPECT_EQ(rig.bench.power_state(), 1);
  // The pulses need state 3; the write has to raise it itself and be back in state 1 when it
  // returns.
  EXPECT_EQ(power_steps(rig.trace()), (std::vector<std::pair<int, int>>{{1, 3}, {3, 1}}));
}

// The closing pulse depends on the type. On the 8, 16 and 32 KiB packs it is 4 ms for each try, so
// three tries give 12 and one gives 4. On the 64 KiB packs it is 2 ms after one try and after four
// alike. On the 128 KiB pack two tries are followed by 6.
INSTANTIATE_TEST_SUITE_P(Table, PulsesPerByte,
                         ::testing::Values(PulseCase{"eprom:8k", 0x00, 3, {1, 1, 1, 12}},
                                           PulseCase{"eprom:16k:linear", 0x21, 2, {1, 1, 8}},
                                           PulseCase{"eprom:32k", 0x02, 1, {1, 4}},
                                           PulseCase{"eprom:64k", 0x03, 1, {1, 2}},
                                           PulseCase{"eprom:64k:linear", 0x23, 4, {1, 1, 1, 1, 2}},
                                           PulseCase{"eprom:128k", 0x04, 2, {1, 1, 6}}));

TEST(Programming, TargetThatNeverTakesAByteIsDroppedAndTheOtherGoesOn) {
  WriteRig rig;
  rig.insert(1, "eprom:16k");
  rig.insert_faulty(2, "eprom:16k", {}, {0x100});
  // The bench records a refusal for an address that never programs; this tells the guard that the
  // refusal is meant to happen.
  rig.guard.expect_refusal("slot 2: 0x00100 never programs");
  rig.target(0x03, 0x01);

  const std::uint8_t data[2] = {0x11, 0x22};
  rig.zz.zz_wadd(0x100);
  ASSERT_EQ(rig.zz.zz_writ(data, 2, {}), 0);

  // A sound byte needs one try, as the second byte shows, yet slot 1 gets all 15 here: a pulse
  // goes to the whole selection, and slot 2 leaves it only after the last try.
  std::vector<std::uint32_t> expected(15, 1);
  expected.push_back(64);  // 4 x 16 for the slot that stayed
  expected.push_back(1);   // the next byte: one try, then 4 x 1
  expected.push_back(4);
  EXPECT_EQ(pulse_ms(rig.trace()), expected);
  const std::vector<sim::Pulse>& pulses = rig.trace().pulses;
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(pulses[i].slots, 0x03) << "try " << i + 1;
  for (std::size_t i = 15; i < pulses.size(); ++i) EXPECT_EQ(pulses[i].slots, 0x01);

  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_FWRIT);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x01);
  EXPECT_EQ(rig.bench.led_latch(), 0x01);  // the dropped slot's LED is out
  EXPECT_EQ(rig.zz.st.zzl_wadd, 0x102u);
  EXPECT_EQ(rig.bytes(1, 0x100, 2), (std::vector<std::uint8_t>{0x11, 0x22}));
  // Address 0x101 is sound in slot 2 as well, so the 0xFF there shows that no pulse reached the
  // slot once it was dropped.
  EXPECT_EQ(rig.bench.bytes(2)[0x101], 0xFF);
}

TEST(Programming, OnlyTargetFailingStopsAtThatByte) {
  WriteRig rig;
  rig.insert_faulty(3, "eprom:32k", {}, {0x205});
  rig.guard.expect_refusal("slot 3: 0x00205 never programs");
  rig.target(0x04, 0x02);

  const std::vector<std::uint8_t> data = programmable(16);
  ProgressLog progress;
  rig.zz.zz_wadd(0x200);
  EXPECT_EQ(rig.zz.zz_writ(data.data(), 16, progress.routine()), 1);

  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
  // The address stays on the byte that failed, so zzl_wadd less the start, 0x205 - 0x200, gives
  // the five bytes that were written.
  EXPECT_EQ(rig.zz.st.zzl_wadd, 0x205u);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_FWRIT);
  // The failing byte gets no closing pulse because no target is left to receive it: 10 + 15 = 25
  // pulses in all.
  EXPECT_EQ(rig.trace().pulses.size(), 5u * 2 + 15);  // 5 bytes, then 15 tries
  EXPECT_EQ(rig.bytes(3, 0x200, 5), std::vector<std::uint8_t>(data.begin(), data.begin() + 5));
  EXPECT_EQ(rig.bytes(3, 0x205, 11), std::vector<std::uint8_t>(11, 0xFF));
  // One call at the start and one where the write stopped, although 0x205 is not the start of a
  // page.
  EXPECT_EQ(progress.addresses(0), (std::vector<std::uint32_t>{0x200, 0x205}));
  EXPECT_EQ(rig.bench.power_state(), 1);

  // Nothing is selected any more: the next write does nothing.
  rig.trace().reset();
  EXPECT_EQ(rig.zz.zz_writ(data.data(), 16, progress.routine()), 1);
  EXPECT_EQ(rig.trace().port_accesses, 0u);
  EXPECT_EQ(progress.calls.size(), 2u);
}

TEST(Programming, SegmentedPackChangesSegmentOutsideProgrammingVoltage) {
  WriteRig rig;
  rig.insert(1, "eprom:128k");
  rig.target(0x01, 0x04);

  const std::vector<std::uint8_t> data = programmable(0x300);
  ProgressLog progress;
  rig.zz.zz_wadd(0x3FC0);
  ASSERT_EQ(rig.zz.zz_writ(data.data(), 0x300, progress.routine()), 0);

  // 0x3FC0 + 0x300 = 0x42C0. Progress is reported at the start, at each page start on the way and
  // at the end.
  EXPECT_EQ(progress.addresses(0),
            (std::vector<std::uint32_t>{0x3FC0, 0x4000, 0x4100, 0x4200, 0x42C0}));
  // Segment 0 is loaded by the write as well, since zz_wadd came after the trace was cleared and
  // the targets are positioned inside zz_writ. The fall to state 1 between the two rises is where
  // segment 1 is loaded.
  EXPECT_EQ(rig.trace().segment_loads, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(power_steps(rig.trace()),
            (std::vector<std::pair<int, int>>{{1, 3}, {3, 1}, {1, 3}, {3, 1}}));

  // The drop to state 1 comes after the 64th byte (two pulses each).
  std::uint64_t drop_at = 0;
  int steps = 0;
  for (const sim::PowerChange& c : rig.trace().power_changes) {
    // The second real change is the first fall from 3 to 1; rewrites of the same state are passed
    // over so that they do not shift the count.
    if (c.from != c.to && ++steps == 2) drop_at = c.at_us;
  }
  std::size_t before = 0;
  for (const sim::Pulse& p : rig.trace().pulses) before += p.start_us < drop_at ? 1 : 0;
  EXPECT_EQ(before, 128u);

  EXPECT_EQ(rig.bytes(1, 0x3FC0, 0x300), data);
  EXPECT_EQ(rig.zz.st.zzl_wadd, 0x42C0u);
}

TEST(Programming, RamPackIsWrittenWithoutVoltageOrPulses) {
  WriteRig rig;
  // The pack starts full of 0x00, a value programmable does not yield, so written bytes differ
  // from the untouched one behind them at 0x180.
  rig.insert(4, "ram:32k", std::vector<std::uint8_t>(0x8000, 0x00));
  rig.target(0x08, 0x42);

  const std::vector<std::uint8_t> data = programmable(0x180);
  rig.zz.zz_wadd(0);
  ASSERT_EQ(rig.zz.zz_writ(data.data(), 0x180, {}), 0);

  EXPECT_TRUE(rig.trace().pulses.empty());
  EXPECT_TRUE(power_steps(rig.trace()).empty());
  EXPECT_EQ(rig.bytes(4, 0, 0x180), data);
  EXPECT_EQ(rig.bench.bytes(4)[0x180], 0x00);
}

// A block of 0xFF and whether it has to reach the memory: stored is false where the driver may
// pass over it and true where it must overwrite what was there.
struct BlankCase {
  std::string kind;  // "" = the internal RAM
  std::uint16_t type;
  std::uint32_t from;
  bool stored;
};

void PrintTo(const BlankCase& c, std::ostream* os) {
  *os << (c.kind.empty() ? "internal RAM" : c.kind) << " from " << c.from;
}

class BlankBlock : public ::testing::TestWithParam<BlankCase> {};

TEST_P(BlankBlock, SkippedOnPacksStoredInTheInternalRam) {
  const BlankCase& c = GetParam();
  WriteRig rig;
  const int slot = c.kind.empty() ? 9 : 1;
  const std::uint32_t n = 0x200;
  if (c.kind.empty()) {
    rig.bench.set_bytes(9, c.from, std::vector<std::uint8_t>(n, 0x00));
    rig.zz.zz_wsel(0);
    ASSERT_EQ(rig.zz.zz_size(0), 0);  // the internal RAM as the target
    rig.trace().reset();
  } else {
    // Old contents of 0x00 make the two outcomes visible: a skipped block leaves them, a stored
    // one turns them into 0xFF. The image reaches just to the end of the block.
    rig.insert(1, c.kind, std::vector<std::uint8_t>(c.from + n, 0x00));
    rig.target(0x01, c.type);
  }

  const std::vector<std::uint8_t> blank(n, 0xFF);
  ProgressLog progress;
  rig.zz.zz_wadd(c.from);
  ASSERT_EQ(rig.zz.zz_writ(blank.data(), static_cast<std::uint16_t>(n), progress.routine()), 0);

  // A skipped block still moves the address and reports progress up to its end, so to the caller
  // it looks like any finished write.
  EXPECT_EQ(rig.zz.st.zzl_wadd, c.from + n);
  EXPECT_EQ(rig.bytes(slot, c.from, n), std::vector<std::uint8_t>(n, c.stored ? 0xFF : 0x00));
  EXPECT_TRUE(rig.trace().pulses.empty());
  EXPECT_EQ(progress.addresses(0).front(), c.from);
  EXPECT_EQ(progress.addresses(0).back(), c.from + n);
}

// In the internal RAM 0x7F00 + 0x200 passes from bank 0 to bank 1 at 0x8000, while 0x2A5F0 starts
// in the middle of a page and stays in bank 5.
INSTANTIATE_TEST_SUITE_P(Table, BlankBlock,
                         ::testing::Values(BlankCase{"eprom:32k", 0x02, 0x300, false},
                                           BlankCase{"ram:32k:linear", 0x62, 0x300, false},
                                           BlankCase{"", 0x45, 0x7F00, true},
                                           BlankCase{"", 0x45, 0x2A5F0, true}));

TEST(Programming, InternalRamChangesBankEvery32KiB) {
  WriteRig rig;
  rig.zz.zz_wsel(0);
  ASSERT_EQ(rig.zz.zz_size(0), 0);
  rig.trace().reset();

  const std::vector<std::uint8_t> data = programmable(0x300);
  ProgressLog progress;
  // Bank 3 begins at 3 x 0x8000 = 0x18000, so the 0x300 bytes fall half into bank 2 and half into
  // bank 3, 0x180 each.
  rig.zz.zz_wadd(0x17E80);
  ASSERT_EQ(rig.zz.zz_writ(data.data(), 0x300, progress.routine()), 0);

  EXPECT_EQ(rig.trace().banks, (std::vector<std::uint8_t>{2, 3}));
  EXPECT_EQ(progress.addresses(0),
            (std::vector<std::uint32_t>{0x17E80, 0x17F00, 0x18000, 0x18100, 0x18180}));
  EXPECT_EQ(rig.bytes(9, 0x17E80, 0x300), data);
  EXPECT_TRUE(power_steps(rig.trace()).empty());
}

// A write type without programming parameters is never pulsed.
class UnknownProgramming : public ::testing::TestWithParam<std::uint16_t> {};

// The write must fail before it begins. The address stays at 0x40 and progress is not called at
// all, unlike a write that fails on a byte, which has already reported its start.
TEST_P(UnknownProgramming, EveryTargetFailsWithoutAPulse) {
  WriteRig rig;
  rig.insert(1, "eprom:64k");
  rig.insert(2, "eprom:64k");
  rig.target(0x03, GetParam());

  const std::vector<std::uint8_t> data = programmable(8);
  ProgressLog progress;
  rig.zz.zz_wadd(0x40);
  EXPECT_EQ(rig.zz.zz_writ(data.data(), 8, progress.routine()), 1);

  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, R_FWRIT);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_FWRIT);
  EXPECT_EQ(rig.zz.st.zzl_wadd, 0x40u);
  EXPECT_TRUE(rig.trace().pulses.empty());
  EXPECT_TRUE(power_steps(rig.trace()).empty());
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_EQ(rig.bytes(1, 0x40, 8), std::vector<std::uint8_t>(8, 0xFF));
}

// Writes that continue one another in a run: blocks of 1024 bytes.
struct RunCase {
  std::string kind;
  std::uint16_t type;
  std::uint32_t from;
  std::uint32_t n;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.kind << " from " << c.from; }

class WriteRunOfBlocks : public ::testing::TestWithParam<RunCase> {};

// Writes data at from in blocks of 1024 bytes within a run.
int write_blocks(WriteRig& rig, const std::vector<std::uint8_t>& data, std::uint32_t from) {
  // The address is set once; after that each block goes on from where the one before left
  // zzl_wadd, and this is what allows the run to keep the targets positioned.
  WriteRun run(rig.zz);
  rig.zz.zz_wadd(from);
  int r = 0;
  // A failed block ends the loop, so the selection and address stay as the failure left them. The
  // last block may be short: 0x900 bytes go as 0x400, 0x400 and 0x100.
  for (std::size_t done = 0; done < data.size() && r == 0; done += 1024) {
    const std::size_t k = std::min<std::size_t>(1024, data.size() - done);
    r = rig.zz.zz_writ(data.data() + done, static_cast<std::uint16_t>(k), {});
  }
  // The run's end is a port routine and can raise a pending break, so it is called here, where an
  // exception can still travel to the caller, and not left to the destructor.
  run.end();
  return r;
}

TEST_P(WriteRunOfBlocks, CostsWhatOneWriteOfAllTheBytesCosts) {
  const RunCase& c = GetParam();
  const std::vector<std::uint8_t> data = programmable(c.n, c.from);
  // Both rigs get the same pack and data. The single write in whole sets the measure, so the test
  // needs no counts of its own and holds for linear, paged, segmented and RAM packs alike.
  WriteRig whole, blocks;
  for (WriteRig* rig : {&whole, &blocks}) {
    rig->insert(2, c.kind);
    rig->target(0x02, c.type);
  }
  whole.zz.zz_wadd(c.from);
  ASSERT_EQ(whole.zz.zz_writ(data.data(), static_cast<std::uint16_t>(c.n), {}), 0);
  ASSERT_EQ(write_blocks(blocks, data, c.from), 0);

  EXPECT_EQ(blocks.bytes(2, c.from, c.n), data);
  EXPECT_EQ(blocks.bench.bytes(2), whole.bench.bytes(2));
  EXPECT_EQ(blocks.zz.st.zzl_wadd, c.from + c.n);
  // Positioned once, the supply settled once per segment, as one write.
  const sim::Trace& a = whole.trace();
  const sim::Trace& b = blocks.trace();
  EXPECT_EQ(b.clock_edges, a.clock_edges);
  EXPECT_EQ(b.page_pulses, a.page_pulses);
  EXPECT_EQ(b.segment_loads, a.segment_loads);
  EXPECT_EQ(b.pulse_count, a.pulse_count);
  EXPECT_EQ(power_steps(b), power_steps(a));
  EXPECT_EQ(blocks.bench.power_state(), 1);
}

// The second row starts off a page boundary. In the third 0x3C00 + 0x400 = 0x4000, so the segment
// changes exactly between the two blocks, where the run has to drop the voltage just as one long
// write does.
INSTANTIATE_TEST_SUITE_P(Kinds, WriteRunOfBlocks,
                         ::testing::Values(RunCase{"eprom:64k:linear", 0x23, 0x3000, 0x1000},
                                           RunCase{"eprom:32k", 0x02, 0x100A, 0xC00},
                                           RunCase{"eprom:128k", 0x04, 0x3C00, 0x800},
                                           RunCase{"ram:32k", 0x42, 0x10, 0x900}));

TEST(WriteRun, AnythingElseEndsTheHeldWriteFirst) {
  WriteRig rig;
  rig.insert(1, "eprom:32k");
  rig.target(0x01, 0x02);
  const std::vector<std::uint8_t> data = programmable(0x200);
  {
    WriteRun run(rig.zz);
    rig.zz.zz_wadd(0x400);
    ASSERT_EQ(rig.zz.zz_writ(data.data(), 0x100, {}), 0);
    EXPECT_EQ(rig.bench.power_state(), 3);  // held for the next block
    // A read between the writes: the voltage goes off before it, and the
    // next write positions the targets again.
    rig.zz.zz_rsel(1);
    EXPECT_EQ(rig.bench.power_state(), 1);
    rig.zz.zz_wsel(0x01);
    ASSERT_EQ(rig.zz.zz_csam(0x02), 0);
    // No zz_wadd comes before this write: the selection for reading left the write address at
    // 0x500, and the bytes must follow on from the first block.
    ASSERT_EQ(rig.zz.zz_writ(data.data() + 0x100, 0x80, {}), 0);
    // A write elsewhere does not go on from the last one.
    rig.zz.zz_wadd(0x1000);
    ASSERT_EQ(rig.zz.zz_writ(data.data() + 0x180, 0x80, {}), 0);
    run.end();
  }
  EXPECT_EQ(rig.bench.power_state(), 1);
  // One rise and one fall for each of the three writes: the selection for reading closes the
  // first, the new address the second and the run's end the third.
  EXPECT_EQ(power_steps(rig.trace()),
            (std::vector<std::pair<int, int>>{{1, 3}, {3, 1}, {1, 3}, {3, 1}, {1, 3}, {3, 1}}));
  EXPECT_EQ(rig.bytes(1, 0x400, 0x180),
            std::vector<std::uint8_t>(data.begin(), data.begin() + 0x180));
  EXPECT_EQ(rig.bytes(1, 0x1000, 0x80),
            std::vector<std::uint8_t>(data.begin() + 0x180, data.end()));
}

TEST(WriteRun, ABreakInsideTheRunLeavesTheHeldWriteToTheNextOperation) {
  WriteRig rig;
  rig.insert(1, "eprom:32k");
  rig.target(0x01, 0x02);
  const std::vector<std::uint8_t> data = programmable(0x400);
  // The break comes at the end of the second block, while the run holds
  // the voltage: the next port routine (the run's end) raises it, and the
  // run is left without touching the port again.
  int calls = 0;
  // The first block is written without a progress routine, so the count begins with the second.
  // Its calls come at 0x300, 0x400 and 0x500, which makes the third one its end.
  const Progress raise = [&calls](std::uint32_t, std::uint16_t) {
    if (++calls == 3) g_break_signal = SIGINT;
  };
  bool broke = false;
  try {
    WriteRun run(rig.zz);
    rig.zz.zz_wadd(0x100);
    ASSERT_EQ(rig.zz.zz_writ(data.data(), 0x200, {}), 0);
    rig.zz.zz_writ(data.data() + 0x200, 0x200, raise);
    run.end();
  } catch (const BreakSignal&) {
    broke = true;
  }
  // The flag is global: left set, it would still be pending for leave_safe below and for the tests
  // that follow.
  g_break_signal = 0;
  EXPECT_TRUE(broke);
  EXPECT_EQ(rig.bench.power_state(), 3);
  // Leaving the copier safe settles the held write first, then powers off.
  rig.zz.leave_safe();
  EXPECT_EQ(rig.bench.power_state(), 0);
  const std::vector<std::pair<int, int>> steps = power_steps(rig.trace());
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[steps.size() - 2], (std::pair<int, int>{3, 1}));
  EXPECT_EQ(steps.back(), (std::pair<int, int>{1, 0}));
  // The break was raised after the last byte of the second block, so all 0x400 bytes are in the
  // pack.
  EXPECT_EQ(rig.bytes(1, 0x100, 0x400), data);
}

TEST(WriteRun, AFailureInsideABlockEndsTheWriteAtTheFailingByte) {
  WriteRig rig;
  // 0x200 + 0x400 = 0x600, so the dead address is the first byte of the second block: the first
  // block is complete, and the third is not sent.
  rig.insert_faulty(3, "eprom:32k", {}, {0x600});
  rig.guard.expect_refusal("slot 3: 0x00600 never programs");
  rig.target(0x04, 0x02);
  const std::vector<std::uint8_t> data = programmable(0xC00, 0x200);
  EXPECT_EQ(write_blocks(rig, data, 0x200), 1);

  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_FWRIT);
  // All bytes below 0x600 are confirmed, the failing one itself is not.
  EXPECT_EQ(rig.zz.write_confirmed(), 0x600u);
  EXPECT_EQ(rig.bytes(3, 0x200, 0x400),
            std::vector<std::uint8_t>(data.begin(), data.begin() + 0x400));
  EXPECT_EQ(rig.bytes(3, 0x600, 0x600), std::vector<std::uint8_t>(0x600, 0xFF));
  // The voltage went off with the failed write, not only at the run's end.
  EXPECT_EQ(power_steps(rig.trace()), (std::vector<std::pair<int, int>>{{1, 3}, {3, 1}}));
  EXPECT_EQ(rig.bench.power_state(), 1);
}

// 0x05 and 0x25 carry size code 5, beyond the codes 0 to 4 that the table of pulses covers. 0x0103
// has code 3 like the 64 KiB packs, but a bit above the low byte keeps it from being taken for
// one.
INSTANTIATE_TEST_SUITE_P(Types, UnknownProgramming,
                         ::testing::Values(std::uint16_t{0x05}, std::uint16_t{0x25},
                                           std::uint16_t{0x0103}));

}  // namespace
}  // namespace mc
