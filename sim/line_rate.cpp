// SPDX-License-Identifier: GPL-2.0-or-later
// Kept apart: the kernel's termios2 cannot share a file with <termios.h>.
#include "sim/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace mc::sim {

std::uint32_t line_rate(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace mc::sim
