// SPDX-License-Identifier: GPL-2.0-or-later
// Host waits on a tty. Deadlines are on the link's clock; poll() sleeps in
// whole milliseconds, rounded up, so a wait never ends before its deadline
// for want of input.
#include "platform/host_tty_line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>

namespace mc {

namespace {

// How often the transmitter queue is looked at: about one byte time at
// 9600 bit/s.
constexpr std::uint64_t kSentPollUs = 1000;

}  // namespace

bool HostTtyLine::wait_input(int fd, std::uint64_t deadline_us) {
  for (;;) {
    const std::uint64_t now = clock_.now_us();
    const std::uint64_t left = deadline_us > now ? deadline_us - now : 0;
    pollfd p{fd, POLLIN, 0};
    const int ms = static_cast<int>(std::min<std::uint64_t>((left + 999) / 1000, 60000));
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && (p.revents & POLLIN) != 0) return true;
    // The other side has gone: the unit finds out when it reads.
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    if (clock_.now_us() >= deadline_us) return false;
  }
}

bool HostTtyLine::wait_sent(int fd, std::uint64_t deadline_us) {
  for (;;) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    const std::uint64_t now = clock_.now_us();
    if (now >= deadline_us) return false;
    if (deadline_us - now >= kSentPollUs) {
      clock_.wait_ms(static_cast<std::uint32_t>(kSentPollUs / 1000));
    } else {
      clock_.wait_us(static_cast<std::uint32_t>(deadline_us - now));
    }
  }
}

}  // namespace mc
