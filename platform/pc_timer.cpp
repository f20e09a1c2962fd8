// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pc_timer.h"

namespace mc {

// Computes the counter from elapsed time instead of ticking it: each read derives the count from
// the clocks since start_ns_, the mode and the reload value. Writes to 0x43 set the form or latch
// a value, and writes to 0x40 load a count and restart the time. Callers pass now_ns, which must
// not fall below the time of the last load.
std::uint64_t PcTimer::clocks(std::uint64_t now_ns) const {
  const std::uint64_t t = now_ns - start_ns_;
  // Whole seconds and the remainder are scaled apart, as t * kInputHz would overflow 64 bits after
  // about 4.3 hours. 1.5 s gives 1193182 + 596591 = 1789773.
  return t / 1000000000u * kInputHz + t % 1000000000u * kInputHz / 1000000000u;
}

std::uint16_t PcTimer::count(std::uint64_t now_ns) const {
  const std::uint64_t n = clocks(now_ns);
  std::uint32_t value = 0;
  switch (mode_) {
    case 2:  // rate generator: reload down to 1
      value = reload_ - static_cast<std::uint32_t>(n % reload_);
      break;
    case 3: {  // square wave: down by two, twice per period (an odd count loses one)
      const std::uint32_t even = reload_ & ~1u;
      // A reload of 1 makes even 0, so 2 stands in to avoid a division by zero.
      value = even - static_cast<std::uint32_t>((2 * n) % (even == 0 ? 2 : even));
      break;
    }
    default:  // one-shot and strobe modes: down from the count, on through 0
      // Unsigned wrap carries the count past 0: a count of 5 after 7 clocks reads 0xFFFE.
      value = static_cast<std::uint32_t>((reload_ - n % 0x10000u) & 0xFFFFu);
      break;
  }
  // A full count of 0x10000 reads as 0.
  return static_cast<std::uint16_t>(value & 0xFFFFu);
}

std::uint8_t PcTimer::status(std::uint64_t now_ns) const {
  bool output = true;
  if (mode_ == 3) {
    // High for the first half of each period.
    output = (2 * clocks(now_ns)) % (2ull * reload_) < reload_;
  }
  return static_cast<std::uint8_t>((output ? 0x80 : 0) | (access_ << 4) | (mode_ << 1));
}

void PcTimer::out(std::uint16_t port, std::uint8_t value, std::uint64_t now_ns) {
  if (port == 0x40) {
    if (access_ == 3 && !loading_high_) {
      pending_low_ = value;
      loading_high_ = true;
      return;
    }
    std::uint32_t v = access_ == 1   ? value
                      : access_ == 2 ? static_cast<std::uint32_t>(value) << 8
                                     : (static_cast<std::uint32_t>(value) << 8) | pending_low_;
    loading_high_ = false;
    // Bytes 0xA9 then 0x04 load 1193, about 1 ms. The old count runs on until the second byte
    // arrives.
    reload_ = v == 0 ? 0x10000 : v;
    start_ns_ = now_ns;
    return;
  }
  if (port != 0x43) return;
  const int select = value >> 6;
  if (select == 3) {                  // read-back
    if ((value & 0x02) == 0) return;  // counter 0 not named
    // The latch bits are active low, so 0xC2 latches both. A value already latched is kept until
    // it is read.
    if ((value & 0x10) == 0 && !status_latched_) {
      status_latched_ = true;
      latched_status_ = status(now_ns);
    }
    if ((value & 0x20) == 0 && !count_latched_) {
      count_latched_ = true;
      latched_count_ = count(now_ns);
      read_high_ = false;
    }
    return;
  }
  if (select != 0) return;  // counters 1 and 2
  const int access = (value >> 4) & 3;
  if (access == 0) {  // counter latch
    if (!count_latched_) {
      count_latched_ = true;
      latched_count_ = count(now_ns);
      read_high_ = false;
    }
    return;
  }
  access_ = access;
  mode_ = (value >> 1) & 7;
  if (mode_ > 5) mode_ -= 4;  // 6 and 7 are modes 2 and 3
  loading_high_ = false;
  read_high_ = false;
  count_latched_ = false;
  status_latched_ = false;
}

std::uint8_t PcTimer::next_count_byte(std::uint16_t value, bool latched) {
  std::uint8_t b = 0;
  bool done = true;
  switch (access_) {
    case 1:
      b = static_cast<std::uint8_t>(value & 0xFF);
      break;
    case 2:
      b = static_cast<std::uint8_t>(value >> 8);
      break;
    default:
      b = read_high_ ? static_cast<std::uint8_t>(value >> 8) : static_cast<std::uint8_t>(value);
      // Taken before the flip, so a two-byte latch is freed only after its high byte: 0x1234 gives
      // 0x34, then 0x12.
      done = read_high_;
      read_high_ = !read_high_;
      break;
  }
  if (latched && done) count_latched_ = false;
  return b;
}

std::uint8_t PcTimer::in(std::uint16_t port, std::uint64_t now_ns) {
  if (port != 0x40) return 0xFF;
  if (status_latched_) {
    status_latched_ = false;
    return latched_status_;
  }
  if (count_latched_) return next_count_byte(latched_count_, true);
  return next_count_byte(count(now_ns), false);
}

}  // namespace mc
