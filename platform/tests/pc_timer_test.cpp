// SPDX-License-Identifier: GPL-2.0-or-later
// Counter 0 of the PC timer as a clock-driven model: the BIOS's square
// wave, the latch and read-back commands, and a mode command.
#include "platform/pc_timer.h"

#include <gtest/gtest.h>

namespace mc {
namespace {

constexpr std::uint64_t kMs = 1000000;  // ns

std::uint16_t latched(PcTimer& t, std::uint64_t ns) {
  t.out(0x43, 0x06, ns);
  const std::uint8_t low = t.in(0x40, ns);
  const std::uint8_t high = t.in(0x40, ns);
  return static_cast<std::uint16_t>((high << 8) | low);
}

TEST(PcTimer, SquareWaveCountsDownByTwoPerInputClock) {
  PcTimer t;
  EXPECT_EQ(latched(t, 0), 0);  // 65536 shows as 0
  EXPECT_EQ(latched(t, kMs), 65536 - 2386);
  EXPECT_EQ(latched(t, 10 * kMs), 65536 - 23862);
  // Read-back of the status: output high in the first half period,
  // low byte then high byte, mode 3.
  t.out(0x43, 0xE2, 0);
  EXPECT_EQ(t.in(0x40, 0), 0xB6);
  t.out(0x43, 0xE2, 30 * kMs);  // 35795 clocks: past half the period of 65536, low
  EXPECT_EQ(t.in(0x40, 30 * kMs) & 0x80, 0);
}

TEST(PcTimer, ALatchedCountHoldsUntilBothBytesAreRead) {
  PcTimer t;
  t.out(0x43, 0x06, kMs);
  const std::uint8_t low = t.in(0x40, 5 * kMs);
  t.out(0x43, 0x06, 6 * kMs);  // ignored: the first latch is still being read
  const std::uint8_t high = t.in(0x40, 7 * kMs);
  EXPECT_EQ((high << 8) | low, 65536 - 2386);
  // Read-back with count and status: status first, then the count.
  t.out(0x43, 0xC2, 2 * kMs);
  EXPECT_EQ(t.in(0x40, 9 * kMs), 0xB6);
  const std::uint8_t count_low = t.in(0x40, 9 * kMs);
  EXPECT_EQ(count_low | (t.in(0x40, 9 * kMs) << 8), 65536 - 4772);
}

TEST(PcTimer, AModeCommandAndCountStartARateGenerator) {
  PcTimer t;
  t.out(0x43, 0x34, 0);  // counter 0, low then high, mode 2
  t.out(0x40, 0x00, kMs);
  t.out(0x40, 0x10, kMs);  // 4096, counted from here
  EXPECT_EQ(latched(t, 2 * kMs), 4096 - 1193);
  t.out(0x43, 0xE2, 2 * kMs);
  const std::uint8_t status = t.in(0x40, 2 * kMs);
  EXPECT_EQ(status & 0x0E, 0x04);  // mode 2: bit 2 alone
  EXPECT_EQ(t.in(0x41, 0), 0xFF);  // counters 1 and 2 are not there
}

}  // namespace
}  // namespace mc
