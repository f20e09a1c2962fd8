// SPDX-License-Identifier: GPL-2.0-or-later
// Counter 0 of the PC's 8253 timer, derived from a clock given in
// nanoseconds (the bench clock, or the host's monotonic clock): the BIOS
// leaves it in square-wave mode (mode 3) with the count 65536, low byte
// then high byte, counting from time 0. Its input clock is 1193182 Hz.
//
// Port 0x43 takes mode commands (a new mode and read/write form; the count
// written next to port 0x40 starts it again), the counter-latch command
// (read/write bits 00) and the read-back command (bits 7-6 = 11) with its
// status and count latches. Port 0x40 gives a latched status first, then a
// latched count, then the running count, in the read/write form set.
// Counters 1 and 2 are not modelled: their ports read 0xFF.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/port_io.h"

namespace mc {

class PcTimer {
 public:
  static constexpr std::uint64_t kInputHz = 1193182;
  static bool is_port(std::uint16_t port) { return port >= 0x40 && port <= 0x43; }

  void out(std::uint16_t port, std::uint8_t value, std::uint64_t now_ns);
  std::uint8_t in(std::uint16_t port, std::uint64_t now_ns);

  // The count counter 0 shows at now_ns, and its status byte.
  std::uint16_t count(std::uint64_t now_ns) const;
  std::uint8_t status(std::uint64_t now_ns) const;

 private:
  std::uint64_t clocks(std::uint64_t now_ns) const;
  std::uint8_t next_count_byte(std::uint16_t value, bool latched);

  int mode_ = 3;
  int access_ = 3;  // 1 low byte, 2 high byte, 3 low then high
  std::uint32_t reload_ = 0x10000;
  std::uint64_t start_ns_ = 0;  // when the present count was loaded
  bool loading_high_ = false;   // a low byte written, the high byte awaited
  std::uint16_t pending_low_ = 0;
  bool read_high_ = false;  // the next count byte read is the high byte
  bool count_latched_ = false;
  std::uint16_t latched_count_ = 0;
  bool status_latched_ = false;
  std::uint8_t latched_status_ = 0;
};

// Port access on real hardware with counter 0 stood in for: ports
// 0x40-0x43 reach a PcTimer on the host's monotonic clock (a present-day
// PC's own timer is the kernel's), every other port the given access.
class TimedPortIo final : public PortIo {
 public:
  TimedPortIo(PortIo& inner, Clock& clock) : inner_(inner), clock_(clock) {}
  std::uint8_t in(std::uint16_t port) override {
    return PcTimer::is_port(port) ? timer_.in(port, clock_.now_us() * 1000u) : inner_.in(port);
  }
  bool claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) override {
    return PcTimer::is_port(first) || inner_.claim_ports(first, count, error);
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    if (PcTimer::is_port(port)) {
      timer_.out(port, value, clock_.now_us() * 1000u);
    } else {
      inner_.out(port, value);
    }
  }

 private:
  PortIo& inner_;
  Clock& clock_;
  PcTimer timer_;
};

}  // namespace mc
