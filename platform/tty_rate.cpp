// SPDX-License-Identifier: GPL-2.0-or-later
// Rates that have no plain termios speed, through termios2 and BOTHER.
// This file includes the kernel's own termios definitions and so must not
// see <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace mc {

bool tty_get_any_rate(int fd, std::uint32_t& rate);

bool tty_set_any_rate(int fd, std::uint32_t rate) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  if (ioctl(fd, TCSETS2, &t) != 0) return false;
  std::uint32_t got = 0;
  if (!tty_get_any_rate(fd, got)) return false;
  // A device whose clock cannot come within 2 % of the rate refuses it.
  const std::uint32_t diff = got > rate ? got - rate : rate - got;
  return diff * 50u <= rate;
}

bool tty_get_any_rate(int fd, std::uint32_t& rate) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  rate = t.c_ospeed;
  return true;
}

}  // namespace mc
