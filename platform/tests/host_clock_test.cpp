// SPDX-License-Identifier: GPL-2.0-or-later
// The host clock's waits: never shorter than asked, and not wildly longer.
// The upper bounds are loose and take the best of a few tries, so a busy
// machine cannot make them fail; this is no measure of performance.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace mc {
namespace {

TEST(HostClock, IsMonotonic) {
  HostClock clock;
  std::uint64_t last = clock.now_us();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = clock.now_us();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(HostClock, MillisecondWaitsAreNeverShorterAndNotTenTimesLonger) {
  HostClock clock;
  for (std::uint32_t ms : {1u, 3u, 20u}) {
    SCOPED_TRACE(ms);
    std::uint64_t best = UINT64_MAX;
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t t = clock.now_us();
      clock.wait_ms(ms);
      const std::uint64_t spent = clock.now_us() - t;
      EXPECT_GE(spent, ms * 1000u);
      best = std::min(best, spent);
    }
    EXPECT_LT(best, ms * 10000u);
  }
  const std::uint64_t t = clock.now_us();
  clock.wait_ms(0);
  EXPECT_LT(clock.now_us() - t, 1000u);
}

TEST(HostClock, MicrosecondWaitsAreNeverShorter) {
  HostClock clock;
  for (std::uint32_t us : {1u, 9u, 200u}) {
    const std::uint64_t t = clock.now_us();
    clock.wait_us(us);
    EXPECT_GE(clock.now_us() - t, us);
  }
}

TEST(HostClock, MicrosecondWaitsAreNeverShorterToTheNanosecond) {
  // The pause is held against a clock finer than the microsecond: a
  // deadline truncated to whole microseconds could end it early.
  HostClock clock;
  for (std::uint32_t us : {1u, 2u, 9u}) {
    SCOPED_TRACE(us);
    for (int i = 0; i < 200; ++i) {
      const auto t = std::chrono::steady_clock::now();
      clock.wait_us(us);
      const auto spent = std::chrono::steady_clock::now() - t;
      ASSERT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                static_cast<long long>(us) * 1000);
    }
  }
}

TEST(HostClock, TickPassesCountsOverOneTick) {
  HostClock clock;
  const std::uint64_t t = clock.now_us();
  const std::uint32_t passes = clock.tick_passes();
  const std::uint64_t spent = clock.now_us() - t;
  EXPECT_GT(passes, 0u);
  EXPECT_GE(spent, 54900u);  // 1/18.2 s
  EXPECT_LT(spent, 549000u);
}

}  // namespace
}  // namespace mc
