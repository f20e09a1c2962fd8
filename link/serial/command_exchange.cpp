// SPDX-License-Identifier: GPL-2.0-or-later
// Exchanges with the copier. Every request started on the link semaphore
// is completed or cancelled, and its completion taken, before an exchange
// returns, so nothing is left over for the next one. A break can cut an
// exchange off while the copier still works on its command or sends its
// reply; the next exchange (the power-off of the wind-up) first takes the
// rest of that reply, so that the copier is ready for its request and the
// reply it takes is its own.
//
// A copier that is not there (the cable out, the copier off) would make
// every exchange wait out its ten seconds: once an exchange has had no
// byte at all within its time-out the copier counts as gone, and later
// exchanges (the power-off above all) still go out but wait at most a
// second, until a byte comes again. A break against a copier that has not
// answered ends the wait at once and leaves no reply to take: the
// power-off goes out at once and waits its short time-out.
#include "link/serial/command_exchange.h"

#include <cstring>

namespace mc {

CommandExchange::CommandExchange(SerialDevices& devices)
    : dev_(devices), buf_(std::make_unique<std::uint8_t[]>(kBufferSize)) {}

int CommandExchange::open(char unit_digit) {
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

int CommandExchange::zz_xchg(std::uint16_t n) {
  reply_length_ = 0;
  if (tty_ < 0) return 1;
  sem_.count = 0;  // what a broken-off exchange may have left
  if (in_flight_) {
    // The command goes in the buffer's request part, which the rest of
    // the old reply would overwrite.
    std::uint8_t command[kBufferSize];
    std::memcpy(command, buf_.get() + 2, n);
    settle();
    std::memcpy(buf_.get() + 2, command, n);
  }
  IoRequest reset{F_RESET};
  dev_.iow(tty_, reset);

  std::uint8_t* b = buf_.get();
  b[0] = static_cast<std::uint8_t>(n >> 8);
  b[1] = static_cast<std::uint8_t>(n);
  IoRequest write{F_WRITE, b, static_cast<std::int32_t>(n) + 2};
  in_flight_ = true;
  taken_ = 0;
  if (dev_.iow(tty_, write) < 0) {
    in_flight_ = false;
    return 1;
  }

  const int got = [&] {
    if (receive(0, 2) != 0) return 1;
    const std::uint16_t m = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    announced_ = m;
    // A reply that announces more than the buffer holds is not taken in.
    if (m > kBufferSize) return 1;
    if (receive(0, m) != 0) return 1;
    reply_length_ = m;
    return 0;
  }();
  in_flight_ = false;
  if (got != 0) return 1;

  IoRequest pause{F_START, nullptr, kPause, 0, &sem_};
  if (dev_.start(tim_, pause) == 0) dev_.wait(sem_);
  return 0;
}

void CommandExchange::settle() {
  in_flight_ = false;
  if (copier_ == Copier::gone) return;  // no reply is coming
  std::uint8_t* b = buf_.get();
  // The length bytes (the first of them may have come: it is at b[0]).
  if (taken_ < 2) {
    const std::uint32_t had = taken_;
    if (receive(static_cast<std::uint16_t>(had), static_cast<std::uint16_t>(2 - had)) != 0) return;
    announced_ = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  }
  const std::uint32_t m = announced_;
  if (m > kBufferSize || taken_ >= m + 2) return;
  receive(0, static_cast<std::uint16_t>(m + 2 - taken_));
}

int CommandExchange::zz_recv(std::uint16_t n) { return receive(0, n); }

int CommandExchange::receive(std::uint16_t at, std::uint16_t n) {
  const std::int32_t timeout = copier_ == Copier::gone ? kGoneTimeout : kTimeout;
  IoRequest timer{F_START, nullptr, timeout, 0, &sem_};
  if (dev_.start(tim_, timer) != 0) return 1;
  IoRequest read{F_READ, buf_.get() + at, n, 0, &sem_};
  if (dev_.start(tty_, read) != 0) {
    cancel_and_wait(tim_);
    return 1;
  }
  try {
    dev_.wait(sem_);
  } catch (...) {
    taken_ += static_cast<std::uint32_t>(read.length);  // what came before the break
    if (read.length > 0) {
      copier_ = Copier::answering;
    } else if (taken_ == 0 && copier_ != Copier::answering) {
      copier_ = Copier::gone;
    }
    throw;
  }
  if (read.status >= 0) taken_ += static_cast<std::uint32_t>(read.length);
  if (read.status == S_PENDING) {
    // The time-out ran out first.
    cancel_and_wait(tty_);
    if (read.length > 0) {
      copier_ = Copier::answering;
    } else if (taken_ == 0) {
      copier_ = Copier::gone;
    }
    return 1;
  }
  if (read.length > 0) copier_ = Copier::answering;
  if (timer.status == S_PENDING) {
    cancel_and_wait(tim_);
  } else {
    dev_.wait(sem_);  // both completed: take the timer's completion too
  }
  return read.status >= 0 && read.length == n ? 0 : 1;
}

void CommandExchange::cancel_and_wait(int handle) {
  IoRequest cancel{F_CANCEL};
  dev_.start(handle, cancel);
  dev_.wait(sem_);
}

}  // namespace mc
