// SPDX-License-Identifier: GPL-2.0-or-later
// A serial device on the host: a tty file descriptor (a UART, a USB
// adapter, a pseudo-terminal) opened non-blocking and set raw, with the
// line settings, the modem lines and non-blocking reads and writes the
// serial unit needs. Line errors come in marked: 0xFF 0x00 X for a
// character X received with a framing or parity error (0xFF 0x00 0x00 for
// a break), 0xFF 0xFF for a received 0xFF.
//
// The members are virtual so that a test can stand in for the modem lines
// a pseudo-terminal cannot show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mc {

struct TtyMode {
  std::uint32_t rate_tenths = 96000;  // bit/s x 10 (1345 for 134.5)
  int data_bits = 8;                  // 5 to 8
  bool two_stop = false;
  enum class Parity { none, even, odd, mark, space } parity = Parity::none;
};

// The modem lines a device reports. Where it cannot (a pseudo-terminal),
// every line reads as present.
struct ModemLines {
  bool cts = true;
  bool dsr = true;
  bool dcd = true;
};

class TtyHost {
 public:
  virtual ~TtyHost() = default;
  // Opens path read-write, non-blocking, not as the controlling terminal,
  // and notes its settings. Returns the fd, or -1 with error set.
  virtual int open(const char* path, std::string& error);
  // Puts the settings noted at open back, then closes.
  virtual void close(int fd);
  // Raw mode with the given rate and frame, receiver on, modem lines not
  // obeyed by the kernel, line errors marked. A rate the device cannot
  // take is refused with error set.
  virtual bool set_mode(int fd, const TtyMode& mode, std::string& error);
  virtual ModemLines lines(int fd);
  virtual void set_dtr(int fd, bool on);
  virtual void set_rts(int fd, bool on);
  // Bytes read or written now (0 when nothing could be), never blocking;
  // -1 when the device has gone (hung up, the other side of a
  // pseudo-terminal closed, an error).
  virtual long read(int fd, std::uint8_t* buf, std::size_t cap);
  virtual long write(int fd, const std::uint8_t* buf, std::size_t n);

 private:
  // The settings each open device had (a termios, kept as bytes so that
  // this header does not bring in <termios.h>).
  struct Found {
    int fd = -1;
    alignas(8) std::array<unsigned char, 64> mode{};
  };
  std::array<Found, 4> found_{};
};

// Sets (or reads back) an arbitrary rate through the kernel's termios2
// interface; in its own file because its kernel header clashes with
// <termios.h>. Return false when the device refuses.
bool tty_set_any_rate(int fd, std::uint32_t rate);
bool tty_get_any_rate(int fd, std::uint32_t& rate);

}  // namespace mc
