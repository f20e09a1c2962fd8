// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting on a serial line in host time: poll() for input, the kernel's
// transmitter queue for what was written.
#pragma once

#include "platform/clock.h"
#include "platform/tty_line.h"

namespace mc {

class HostTtyLine final : public TtyLine {
 public:
  explicit HostTtyLine(Clock& clock) : clock_(clock) {}
  bool wait_input(int fd, std::uint64_t deadline_us) override;
  bool wait_sent(int fd, std::uint64_t deadline_us) override;

 private:
  Clock& clock_;
};

}  // namespace mc
