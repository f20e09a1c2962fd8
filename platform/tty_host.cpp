// SPDX-License-Identifier: GPL-2.0-or-later
// The host's serial devices through termios and the modem-control ioctls.
#include "platform/tty_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace mc {

namespace {

// Opens serial devices, sets them raw with a given frame and rate, and moves bytes without
// blocking. open() copies the device's termios into a free slot of found_, and close() writes that
// copy back, so both have to go through the same object. set_mode() belongs between them and
// starts from the settings in force. Rates in the table are set through termios, others afterwards
// through tty_set_any_rate().
static_assert(sizeof(termios) <= 64, "a termios fits the room kept for it");

struct PlainSpeed {
  std::uint32_t rate_tenths;
  speed_t speed;
};

// The rates termios names; every other rate goes through termios2.
constexpr std::array<PlainSpeed, 13> kPlainSpeeds = {{
    {500, B50},
    {750, B75},
    {1100, B110},
    {1345, B134},  // Linux's B134 is 134.5 bit/s
    {1500, B150},
    {3000, B300},
    {6000, B600},
    {12000, B1200},
    {18000, B1800},
    {24000, B2400},
    {48000, B4800},
    {96000, B9600},
    {192000, B19200},
}};

// Reads errno, so it has to run before any other call that could change it.
std::string describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

tcflag_t data_bits_flag(int bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

}  // namespace

int TtyHost::open(const char* path, std::string& error) {
  // O_NONBLOCK also keeps the open itself from waiting for a carrier.
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = describe(path);
    return -1;
  }
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    error = std::string(path) + ": not a terminal device";
    ::close(fd);
    return -1;
  }
  // A slot with fd -1 is free. The copy is taken here, before set_mode() can change anything.
  for (Found& f : found_) {
    if (f.fd >= 0) continue;
    f.fd = fd;
    std::memcpy(f.mode.data(), &t, sizeof t);
    break;
  }
  return fd;
}

void TtyHost::close(int fd) {
  if (fd < 0) return;
  for (Found& f : found_) {
    if (f.fd != fd) continue;
    termios t{};
    std::memcpy(&t, f.mode.data(), sizeof t);
    // Must come before the descriptor is closed. The slot is then freed, since the kernel may give
    // the same number to the next device.
    tcsetattr(fd, TCSANOW, &t);
    f.fd = -1;
  }
  ::close(fd);
}

bool TtyHost::set_mode(int fd, const TtyMode& mode, std::string& error) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = describe("reading the line settings");
    return false;
  }
  cfmakeraw(&t);
  // Framing and parity errors and breaks come in marked, a received 0xFF
  // doubled; the kernel neither obeys nor drops the modem lines itself.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | IXON | IXOFF | IXANY | ISTRIP);
  // Has to follow cfmakeraw(), which clears PARMRK. Without INPCK parity would not be checked on
  // input and a bad character would look like a good one.
  t.c_iflag |= PARMRK | INPCK;
  // The old frame is cleared before the new one is ORed in: the size bits are a field, and on
  // Linux CS7 on top of a leftover CS6 would read as CS8.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
  t.c_cflag |= CREAD | CLOCAL | data_bits_flag(mode.data_bits);
  if (mode.two_stop) t.c_cflag |= CSTOPB;
  switch (mode.parity) {
    case TtyMode::Parity::none:
      break;
    case TtyMode::Parity::even:
      t.c_cflag |= PARENB;
      break;
    case TtyMode::Parity::odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case TtyMode::Parity::mark:
      // With CMSPAR the parity bit is constant, and PARODD chooses mark over space.
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case TtyMode::Parity::space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  // With both at 0 a read returns at once even when nothing has arrived; read() counts on this.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  const PlainSpeed* plain = nullptr;
  for (const auto& p : kPlainSpeeds) {
    // Compared in tenths of a bit/s: 1345 finds B134, while 576000 finds nothing and leaves plain
    // null.
    if (p.rate_tenths == mode.rate_tenths) plain = &p;
  }
  if (plain != nullptr) {
    cfsetospeed(&t, plain->speed);
    cfsetispeed(&t, plain->speed);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = describe("setting the line");
    return false;
  }
  // Some devices (a pseudo-terminal) keep a frame of their own.
  const tcflag_t frame = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  termios got{};
  // tcsetattr() reports success when only some of the changes were made, so the frame is read back
  // and compared.
  if (tcgetattr(fd, &got) != 0 || (got.c_cflag & frame) != (t.c_cflag & frame)) {
    error = "the device cannot take a frame of " + std::to_string(mode.data_bits) + " data bits" +
            (mode.parity != TtyMode::Parity::none ? " with parity" : "") +
            (mode.two_stop ? " and two stop bits" : "");
    return false;
  }
  if (plain == nullptr) {
    const std::uint32_t rate = mode.rate_tenths / 10u;
    // Comes last because the tcsetattr() above still carried the old speed and would overwrite
    // this one. The division drops tenths: 576000 becomes 57600.
    if (!tty_set_any_rate(fd, rate)) {
      error = "the device cannot run at " + std::to_string(rate) + " bit/s";
      return false;
    }
  }
  return true;
}

ModemLines TtyHost::lines(int fd) {
  int bits = 0;
  ModemLines m;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return m;  // cannot tell: present
  m.cts = (bits & TIOCM_CTS) != 0;
  m.dsr = (bits & TIOCM_DSR) != 0;
  m.dcd = (bits & TIOCM_CAR) != 0;
  return m;
}

void TtyHost::set_dtr(int fd, bool on) {
  int bit = TIOCM_DTR;
  (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);  // a pty has no DTR
}

void TtyHost::set_rts(int fd, bool on) {
  int bit = TIOCM_RTS;
  (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

long TtyHost::read(int fd, std::uint8_t* buf, std::size_t cap) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, cap);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) {
      // VMIN 0: nothing there, unless the line has hung up for good.
      pollfd p{fd, POLLIN, 0};
      // The zero timeout makes this a check, not a wait; an idle line gives 0 and a hung-up one
      // -1.
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

long TtyHost::write(int fd, const std::uint8_t* buf, std::size_t n) {
  for (;;) {
    const ssize_t w = ::write(fd, buf, n);
    // May be less than n; the caller has to send the rest again.
    if (w >= 0) return static_cast<long>(w);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

}  // namespace mc
