// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting on a serial line. The serial unit never blocks on its file
// descriptor itself: it asks a TtyLine to wait until input is there, or
// until what it wrote has left the PC, or until a deadline on the link's
// Clock, whichever comes first.
//
// On real hardware (or a terminal served by another process) the waits
// are poll() and the transmitter queue, in host time. When the copier's
// controller runs in the same process on the other side of a
// pseudo-terminal pair, the simulated bench provides the TtyLine: a wait
// advances bench time and lets the controller work meanwhile (take the
// bytes the PC has written, answer when its reply is due), so a run is
// deterministic and a ten-second time-out costs no host time. Bytes take
// ten bit times each at the rate the PC set on the line.
#pragma once

#include <cstdint>

namespace mc {

class TtyLine {
 public:
  virtual ~TtyLine() = default;
  // Until fd has bytes to read or the clock reaches deadline_us. Returns
  // true when input is there.
  virtual bool wait_input(int fd, std::uint64_t deadline_us) = 0;
  // Until every byte written to fd has been sent, or the clock reaches
  // deadline_us. Returns true when the line is drained.
  virtual bool wait_sent(int fd, std::uint64_t deadline_us) = 0;
  // The longest a wait goes before the serial unit looks at the modem
  // lines again. A line whose modem lines cannot change during a wait
  // (the simulated copier in this process) lets the waits run to their
  // deadlines.
  virtual std::uint64_t lines_look_us() const { return 50000; }
};

}  // namespace mc
