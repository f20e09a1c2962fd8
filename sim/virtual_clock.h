// SPDX-License-Identifier: GPL-2.0-or-later
// Bench time: a clock that moves only when the bench or a program says so.
// Waits return at once after advancing it, so a run that waits seconds of
// settling and programming pulses costs the host nothing.
//
// Time is kept in nanoseconds so that the PC's own loop passes, which take
// a fraction of a microsecond each, add up exactly; the bench's port
// accesses and waits move it in whole microseconds.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace mc::sim {

class VirtualClock final : public Clock {
 public:
  // Passes of the delay loop in one timer tick: 1 ms of calibrated delay
  // after the connection's scaling (54945 * 182 / 10000 = 999).
  static constexpr std::uint32_t kTickPasses = 54945;
  // Counts of the PC timer's counter 0 in square-wave mode per second (it
  // counts down by two per input clock of 1193182 Hz).
  static constexpr std::uint64_t kTimerUnitsPerSecond = 2u * 1193182u;

  std::uint64_t now_us() override { return time(); }
  void wait_ms(std::uint32_t n) override { advance(static_cast<std::uint64_t>(n) * 1000u); }
  void wait_us(std::uint32_t n) override { advance(n); }
  std::uint32_t tick_passes() override { return kTickPasses; }
  // 1000 passes of the countdown loop take loop_units counts of the
  // square-wave timer (the PC's loop speed of bench.json).
  void spin(std::uint32_t passes) override {
    // ns = (passes x loop_units / 1000) units x 10^9 / kTimerUnitsPerSecond,
    // with the remainder kept.
    __extension__ using Wide = unsigned __int128;
    const Wide scaled = static_cast<Wide>(passes) * loop_units_ * 1000000u + spin_remainder_;
    now_ns_ += static_cast<std::uint64_t>(scaled / kTimerUnitsPerSecond);
    spin_remainder_ = static_cast<std::uint64_t>(scaled % kTimerUnitsPerSecond);
  }
  void set_loop_units(std::uint32_t units) { loop_units_ = units; }

  void advance(std::uint64_t us) { now_ns_ += us * 1000u; }
  std::uint64_t time() const { return now_ns_ / 1000u; }
  std::uint64_t time_ns() const { return now_ns_; }

 private:
  std::uint64_t now_ns_ = 0;
  std::uint64_t spin_remainder_ = 0;
  std::uint32_t loop_units_ = 3000;
};

}  // namespace mc::sim
