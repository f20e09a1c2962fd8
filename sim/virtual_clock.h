// Bench time: a clock that moves only when the bench or a program says so.
// Waits return at once after advancing it, so a run that waits seconds of
// settling and programming pulses costs the host nothing.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace mc::sim {

class VirtualClock final : public Clock {
 public:
  // Passes of the delay loop in one timer tick: 1 ms of calibrated delay
  // after the connection's scaling (54945 * 182 / 10000 = 999).
  static constexpr std::uint32_t kTickPasses = 54945;

  std::uint64_t now_us() override { return now_; }
  void wait_ms(std::uint32_t n) override { now_ += static_cast<std::uint64_t>(n) * 1000u; }
  void wait_us(std::uint32_t n) override { now_ += n; }
  std::uint32_t tick_passes() override { return kTickPasses; }

  void advance(std::uint64_t us) { now_ += us; }
  std::uint64_t time() const { return now_; }

 private:
  std::uint64_t now_ = 0;
};

}  // namespace mc::sim
