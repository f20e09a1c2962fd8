// SPDX-License-Identifier: GPL-2.0-or-later
// The host's monotonic clock. A wait sleeps for the bulk of its length and
// spins on the clock for the rest, so it is never shorter than asked and a
// 1 ms programming pulse stays close to 1 ms.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace mc {

namespace {

// The part of a wait left to spinning: a sleep may overshoot by the
// scheduler's latency, a spin does not.
constexpr std::uint64_t kSpinUs = 300;
// One timer tick of the PC: 10000 / 182 ms.
constexpr std::uint64_t kTickUs = 10000u * 1000u / 182u;

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t monotonic_us() { return monotonic_ns() / 1000u; }

void sleep_us(std::uint64_t us) {
  timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void wait_until(std::uint64_t deadline) {
  std::uint64_t now = monotonic_us();
  if (deadline > now + kSpinUs) {
    sleep_us(deadline - now - kSpinUs);
    now = monotonic_us();
  }
  while (now < deadline) now = monotonic_us();
}

}  // namespace

std::uint64_t HostClock::now_us() { return monotonic_us(); }

void HostClock::wait_ms(std::uint32_t n) {
  if (n == 0) return;
  // +1: now_us() truncates to whole microseconds, so the first one may be
  // partly gone already.
  wait_until(monotonic_us() + static_cast<std::uint64_t>(n) * 1000u + 1u);
}

void HostClock::wait_us(std::uint32_t n) {
  if (n == 0) return;
  // A recovery pause is a few microseconds: the deadline is kept in
  // nanoseconds, so the pause ends when n microseconds have passed, not
  // up to one more (truncated to the microsecond plus one).
  const std::uint64_t deadline = monotonic_ns() + static_cast<std::uint64_t>(n) * 1000u;
  while (monotonic_ns() < deadline) {
  }
}

std::uint32_t HostClock::tick_passes() {
  // The calibration loop: each pass is one update of a 32-bit counter and
  // one test; the tick that ends it is the passing of one tick period.
  volatile std::uint32_t passes = 0;
  const std::uint64_t end = monotonic_us() + kTickUs;
  while (monotonic_us() < end) passes = passes + 1;
  return passes;
}

}  // namespace mc
