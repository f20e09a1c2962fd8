// Exchanges with the copier. Every request started on the link semaphore
// is completed or cancelled, and its completion taken, before an exchange
// returns, so nothing is left over for the next one.
#include "link/serial/serial_link.h"

namespace mc {

SerialLink::SerialLink(SerialDevices& devices)
    : dev_(devices), buf_(std::make_unique<std::uint8_t[]>(kBufferSize)) {}

int SerialLink::open(char unit_digit) {
  const char name[6] = {'T', 'T', 'Y', ':', unit_digit, '\0'};
  const int tty = dev_.open(name);
  if (tty < 0) return tty;
  std::uint8_t settings[kSettingsSize] = {};
  IoRequest get{F_GETSETTINGS, settings};
  dev_.iow(tty, get);
  settings[4] |= HS_NO_HANDSHAKE;
  IoRequest set{F_SETTINGS, settings};
  const std::int16_t rc = dev_.iow(tty, set);
  if (rc < 0) {
    IoRequest close{F_CLOSE};
    dev_.iow(tty, close);
    return rc;
  }
  tty_ = tty;
  tim_ = dev_.open("TIM:");
  sem_.count = 0;
  return 0;
}

int SerialLink::zz_xchg(std::uint16_t n) {
  reply_length_ = 0;
  if (tty_ < 0) return 1;
  sem_.count = 0;  // what a broken-off exchange may have left
  IoRequest reset{F_RESET};
  dev_.iow(tty_, reset);

  std::uint8_t* b = buf_.get();
  b[0] = static_cast<std::uint8_t>(n >> 8);
  b[1] = static_cast<std::uint8_t>(n);
  IoRequest write{F_WRITE, b, static_cast<std::int32_t>(n) + 2};
  if (dev_.iow(tty_, write) < 0) return 1;

  if (zz_recv(2) != 0) return 1;
  const std::uint16_t m = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  // A reply that announces more than the buffer holds is not taken in.
  if (m > kBufferSize) return 1;
  if (zz_recv(m) != 0) return 1;

  IoRequest pause{F_START, nullptr, kPause, 0, &sem_};
  if (dev_.start(tim_, pause) == 0) dev_.wait(sem_);
  reply_length_ = m;
  return 0;
}

int SerialLink::zz_recv(std::uint16_t n) {
  IoRequest timer{F_START, nullptr, kTimeout, 0, &sem_};
  if (dev_.start(tim_, timer) != 0) return 1;
  IoRequest read{F_READ, buf_.get(), n, 0, &sem_};
  if (dev_.start(tty_, read) != 0) {
    cancel_and_wait(tim_);
    return 1;
  }
  dev_.wait(sem_);
  if (read.status == S_PENDING) {
    // The time-out ran out first.
    cancel_and_wait(tty_);
    return 1;
  }
  if (timer.status == S_PENDING) {
    cancel_and_wait(tim_);
  } else {
    dev_.wait(sem_);  // both completed: take the timer's completion too
  }
  return read.status >= 0 && read.length == n ? 0 : 1;
}

void SerialLink::cancel_and_wait(int handle) {
  IoRequest cancel{F_CANCEL};
  dev_.start(handle, cancel);
  dev_.wait(sem_);
}

}  // namespace mc
