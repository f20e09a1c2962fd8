// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper: a small PC side for the serial copier. It opens the
// copier's terminal like a serial port, writes request frames as raw bytes
// and reads the replies, waiting through the copier's TtyLine on bench
// time.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/serial_copier.h"

namespace mc::sim::test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kTimeoutUs = 10'000'000;

inline Bytes be24(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Command code and arguments.
inline Bytes cmd(std::uint8_t code, Bytes args = {}) {
  args.insert(args.begin(), code);
  return args;
}
inline Bytes cmd24(std::uint8_t code, std::uint32_t v) { return cmd(code, be24(v)); }

class SerialPc {
 public:
  explicit SerialPc(Bench& bench, const std::string& trace = {}, speed_t rate = B9600)
      : bench_(bench), copier_(SerialCopier::open(bench, trace)) {
    fd_ = ::open(copier_->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + copier_->path());
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, rate);
    ::cfsetospeed(&t, rate);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~SerialPc() { ::close(fd_); }

  SerialCopier& copier() { return *copier_; }
  int fd() const { return fd_; }
  std::uint64_t now() { return bench_.clock().now_us(); }

  // Writes the bytes and waits until they have left.
  void write_raw(const Bytes& bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("short write to the terminal");
    }
    copier_->wait_sent(fd_, now() + kTimeoutUs);
  }
  void send(const Bytes& body) {
    Bytes frame = {static_cast<std::uint8_t>(body.size() >> 8),
                   static_cast<std::uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    write_raw(frame);
  }
  // Up to n bytes, as many as come before the deadline.
  Bytes receive(std::size_t n, std::uint64_t deadline) {
    Bytes got;
    for (;;) {
      std::uint8_t buf[8192];
      while (got.size() < n) {
        const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
      }
      if (got.size() >= n || !copier_->wait_input(fd_, deadline)) return got;
    }
  }
  // Whatever waits to be read now.
  Bytes pending() { return receive(1 << 16, now()); }
  // A whole exchange: the reply after its length bytes, or nothing when
  // either half does not come within ten seconds.
  std::optional<Bytes> exchange(const Bytes& body) {
    ::tcflush(fd_, TCIFLUSH);
    send(body);
    const Bytes length = receive(2, now() + kTimeoutUs);
    if (length.size() < 2) return std::nullopt;
    const std::size_t m = (static_cast<std::size_t>(length[0]) << 8) | length[1];
    Bytes reply = receive(m, now() + kTimeoutUs);
    if (reply.size() < m) return std::nullopt;
    return reply;
  }
  // The reply of an exchange that must succeed.
  Bytes ask(const Bytes& body) {
    auto r = exchange(body);
    if (!r) throw std::runtime_error("no reply");
    return *r;
  }

 private:
  Bench& bench_;
  std::unique_ptr<SerialCopier> copier_;
  int fd_ = -1;
};

}  // namespace mc::sim::test
