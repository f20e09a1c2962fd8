// SPDX-License-Identifier: GPL-2.0-or-later
// Time for the link: millisecond waits (settling, segment changes,
// programming pulses) and the short I/O recovery pauses between port
// writes. Waits are never shorter than asked.
#pragma once

#include <cstdint>

namespace mc {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in microseconds since an arbitrary origin.
  virtual std::uint64_t now_us() = 0;
  // Wait n milliseconds (0: return at once).
  virtual void wait_ms(std::uint32_t n) = 0;
  // Wait n microseconds (I/O recovery pauses).
  virtual void wait_us(std::uint32_t n) = 0;
  // Passes of the delay loop counted in one timer tick (1/18.2 s), the
  // figure that the delay calibration measures.
  virtual std::uint32_t tick_passes() = 0;
  // Runs the one-instruction countdown loop of the flash timing `passes`
  // times: processor time that no port access measures.
  virtual void spin(std::uint32_t passes) {
    volatile std::uint32_t n = passes;
    while (n != 0) n = n - 1;
  }
};

// The host's monotonic clock: sleeps for the bulk of a wait, then spins on
// the clock for the last stretch, so a 1 ms wait stays close to 1 ms.
class HostClock final : public Clock {
 public:
  std::uint64_t now_us() override;
  void wait_ms(std::uint32_t n) override;
  void wait_us(std::uint32_t n) override;
  std::uint32_t tick_passes() override;
};

}  // namespace mc
