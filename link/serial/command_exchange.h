// SPDX-License-Identifier: GPL-2.0-or-later
// The command protocol spoken to the copier's controller: one request
// frame (two length bytes, the command, its arguments) answered by one
// reply frame (two length bytes, a status byte, the reply data), at 9600
// bit/s, 8 data bits, no parity, no hardware handshake.
#pragma once

#include <cstdint>
#include <memory>

#include "link/serial/serial_devices.h"

namespace mc {

// Copier commands.
enum : std::uint8_t {
  ZS_POFF = 0x01,
  ZS_RTYP = 0x02,
  ZS_WSEL = 0x03,
  ZS_WLON = 0x04,
  ZS_SIZE = 0x05,
  ZS_WADD = 0x06,
  ZS_PCPY = 0x07,
  ZS_VPAK = 0x08,
  ZS_WRIT = 0x09,
  ZS_VDAT = 0x0A,
  ZS_RSEL = 0x0C,
  ZS_RADD = 0x0D,
  ZS_READ = 0x0E,
  ZS_DISP = 0x15,
  ZS_STAT = 0x1A,
};

class CommandExchange {
 public:
  // The exchange buffer: the request frame, then the reply over it.
  static constexpr std::size_t kBufferSize = 4200;
  // The reply time-out of each half of a reply, and the pause after an
  // exchange, in tenths of a second.
  static constexpr std::int32_t kTimeout = 100;
  static constexpr std::int32_t kPause = 1;
  // The time-out while the copier counts as gone: once an exchange has had
  // no byte at all within its time-out, every later exchange still goes
  // out but waits at most this long, until a byte comes again.
  static constexpr std::int32_t kGoneTimeout = 10;

  explicit CommandExchange(SerialDevices& devices);

  // Opens "TTY:<unit digit>" with the link's line settings, "TIM:" and the
  // link semaphore. Returns 0, or the serial unit's refusal.
  int open(char unit_digit);
  bool is_open() const { return tty_ >= 0; }

  // The request's command and arguments go from command() on; the reply
  // comes back from reply() on (byte 0 the status byte).
  std::uint8_t* command() { return buf_.get() + 2; }
  const std::uint8_t* reply() const { return buf_.get(); }
  // The reply length of the last exchange that succeeded.
  std::uint16_t reply_length() const { return reply_length_; }

  // Sends the n bytes at command() and receives the reply into the start
  // of the buffer: 0, or 1 when it fails.
  int zz_xchg(std::uint16_t n);
  // Receives exactly n bytes into the start of the buffer within the
  // time-out: 0 or 1.
  int zz_recv(std::uint16_t n);

  SerialDevices& devices() { return dev_; }
  // Completions not yet taken from the link semaphore (none between
  // exchanges).
  std::uint32_t stray_completions() const { return sem_.count; }

  // What the link knows of the copier: nothing yet, that it answers (a
  // byte came), or that it is gone (an exchange had no byte at all
  // within its time-out, or a break cut off the wait of a copier that
  // had not answered).
  enum class Copier { unknown, answering, gone };
  Copier copier() const { return copier_; }

 private:
  void cancel_and_wait(int handle);
  // Receives n bytes into the buffer from at on, within the time-out,
  // counting what it takes of the reply in flight: 0 or 1.
  int receive(std::uint16_t at, std::uint16_t n);
  // Takes what is left of the reply to an exchange that a break cut off,
  // so that the copier has done that command and the next exchange's
  // reply is its own.
  void settle();

  SerialDevices& dev_;
  int tty_ = -1;
  int tim_ = -1;
  Semaphore sem_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::uint16_t reply_length_ = 0;
  // An exchange under way: its request sent or being sent, and how many
  // bytes of its reply (length bytes included) have come.
  bool in_flight_ = false;
  std::uint32_t taken_ = 0;
  std::uint16_t announced_ = 0;  // the reply's length, once its length bytes came
  Copier copier_ = Copier::unknown;
};

}  // namespace mc
