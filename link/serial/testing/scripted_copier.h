// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted far end for the serial link's tests: a real pseudo-terminal
// pair whose terminal side the serial unit opens as COM1, and a test peer
// on the other side that reads the PC's frames and answers on a script, in
// bench time.
//
// A pseudo-terminal hands bytes over asynchronously in the kernel, so the
// peer never relies on timing: it counts the bytes the unit has written
// (through the counting host) and reads until it has them all, and after
// writing it waits until the terminal side shows its bytes. Both waits are
// bounded only as a guard against a broken test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/serial/serial_devices.h"
#include "platform/tty_host.h"
#include "platform/tty_line.h"
#include "sim/virtual_clock.h"

namespace serialtest {

using Bytes = std::vector<std::uint8_t>;

// The host's tty calls, counting what the unit writes, with modem lines
// the test sets and, when given, raw input in place of the device's.
class CountingHost : public mc::TtyHost {
 public:
  long write(int fd, const std::uint8_t* buf, std::size_t n) override {
    const long w = mc::TtyHost::write(fd, buf, n);
    if (w > 0) written += static_cast<std::size_t>(w);
    return w;
  }
  long read(int fd, std::uint8_t* buf, std::size_t cap) override {
    if (!raw_input.empty()) {
      std::size_t n = 0;
      while (n < cap && !raw_input.empty()) {
        buf[n++] = raw_input.front();
        raw_input.pop_front();
      }
      return static_cast<long>(n);
    }
    return mc::TtyHost::read(fd, buf, cap);
  }
  mc::ModemLines lines(int fd) override {
    if (!fake_lines) return mc::TtyHost::lines(fd);
    return modem;
  }
  // Records each line asked for. A pseudo-terminal carries only 8 data
  // bits without parity; with uart_frames other frames are taken as a UART
  // would take them, without reaching the terminal.
  bool set_mode(int fd, const mc::TtyMode& mode, std::string& error) override {
    modes.push_back(mode);
    const bool plain = mode.data_bits == 8 && mode.parity == mc::TtyMode::Parity::none;
    if (uart_frames && !plain) return true;
    return mc::TtyHost::set_mode(fd, mode, error);
  }
  void set_rts(int fd, bool on) override {
    rts_changes.push_back(on);
    mc::TtyHost::set_rts(fd, on);
  }

  std::size_t written = 0;
  std::deque<std::uint8_t> raw_input;
  bool fake_lines = false;
  mc::ModemLines modem;
  std::vector<bool> rts_changes;
  std::vector<mc::TtyMode> modes;
  bool uart_frames = false;
};

class ScriptedCopier {
 public:
  ScriptedCopier(mc::sim::VirtualClock& clock, CountingHost& host) : clock_(clock), host_(host) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    path_ = ttyname(slave);
    // The slave stays open here as well, so the terminal keeps its
    // settings between opens and the peer can see what is waiting there.
    slave_ = slave;
  }
  ~ScriptedCopier() {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  // The far end goes away.
  void hang_up() {
    close(master_);
    master_ = -1;
  }
  ScriptedCopier(const ScriptedCopier&) = delete;
  ScriptedCopier& operator=(const ScriptedCopier&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Reads every byte the unit has written so far, then hands complete
  // request frames to the script.
  void collect() {
    while (taken_ < host_.written) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) throw std::runtime_error("written bytes never arrived");
      std::uint8_t b[512];
      const ssize_t n = ::read(master_, b, sizeof b);
      if (n <= 0) throw std::runtime_error("peer read failed");
      taken_ += static_cast<std::size_t>(n);
      received.insert(received.end(), b, b + n);
      inbox_.insert(inbox_.end(), b, b + n);
    }
    while (framing && inbox_.size() >= 2) {
      const std::size_t n = (static_cast<std::size_t>(inbox_[0]) << 8) | inbox_[1];
      if (inbox_.size() < n + 2) break;
      Bytes frame(inbox_.begin() + 2, inbox_.begin() + 2 + static_cast<long>(n));
      inbox_.erase(inbox_.begin(), inbox_.begin() + 2 + static_cast<long>(n));
      frames.push_back(frame);
      sent_at.push_back(clock_.time());
      if (on_frame) on_frame(frame);
    }
  }

  // Bytes for the PC, due at bench time `at`.
  void send_at(std::uint64_t at, Bytes bytes) { due_.push_back({at, std::move(bytes)}); }
  void send(Bytes bytes) { send_at(clock_.time(), std::move(bytes)); }
  // A reply frame: two length bytes, the status, the data.
  static Bytes reply(std::uint8_t status, const Bytes& data = {}) {
    const std::size_t m = data.size() + 1;
    // Sized at once: an insert after a list of three is read by GCC's
    // optimiser as a copy out of bounds.
    Bytes r(m + 2);
    r[0] = static_cast<std::uint8_t>(m >> 8);
    r[1] = static_cast<std::uint8_t>(m);
    r[2] = status;
    std::copy(data.begin(), data.end(), r.begin() + 3);
    return r;
  }

  // Writes bytes to the PC now and waits until the terminal side has them.
  void deliver(const Bytes& bytes) {
    int before = 0;
    ioctl(slave_, FIONREAD, &before);
    std::size_t off = 0;
    int retries = 0;
    while (off < bytes.size()) {
      const ssize_t w = ::write(master_, bytes.data() + off, bytes.size() - off);
      if (w < 0 && (errno == EINTR || errno == EAGAIN) && ++retries < 50) {
        // A signal of the test's runner (libFuzzer's alarm) or a full
        // terminal buffer: wait for room and write again.
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      if (w <= 0) {
        throw std::runtime_error(std::string("peer write failed: ") +
                                 (w < 0 ? std::strerror(errno) : "nothing written"));
      }
      off += static_cast<std::size_t>(w);
    }
    for (int i = 0; i < 5000; ++i) {
      int now = 0;
      ioctl(slave_, FIONREAD, &now);
      if (now >= before + static_cast<int>(bytes.size())) return;
      usleep(1000);
    }
    throw std::runtime_error("delivered bytes never showed");
  }

  // The line's waits: what is due before the deadline goes out, and bench
  // time moves on to it.
  bool wait_input(std::uint64_t deadline) {
    if (on_wait) on_wait();
    collect();
    if (!due_.empty() && due_.front().at <= deadline) {
      if (due_.front().at > clock_.time()) clock_.advance(due_.front().at - clock_.time());
      const Bytes b = due_.front().bytes;
      due_.pop_front();
      deliver(b);
      return true;
    }
    if (deadline > clock_.time()) clock_.advance(deadline - clock_.time());
    return false;
  }

  bool framing = true;
  std::function<void(const Bytes& frame)> on_frame;
  std::function<void()> on_wait;  // at each wait for input
  std::vector<Bytes> frames;
  std::vector<std::uint64_t> sent_at;
  Bytes received;

 private:
  struct Due {
    std::uint64_t at;
    Bytes bytes;
  };
  mc::sim::VirtualClock& clock_;
  CountingHost& host_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::size_t taken_ = 0;
  Bytes inbox_;
  std::deque<Due> due_;
};

class ScriptedCopierLine : public mc::TtyLine {
 public:
  explicit ScriptedCopierLine(ScriptedCopier& peer) : peer_(peer) {}
  bool wait_input(int /*fd*/, std::uint64_t deadline_us) override {
    return peer_.wait_input(deadline_us);
  }
  bool wait_sent(int /*fd*/, std::uint64_t /*deadline_us*/) override {
    peer_.collect();
    return true;
  }

 private:
  ScriptedCopier& peer_;
};

// The whole arrangement: bench clock, counting host, peer, line and the
// devices with the pseudo-terminal as COM1 (COM2 has no device).
struct Rig {
  mc::sim::VirtualClock clock;
  CountingHost host;
  ScriptedCopier peer{clock, host};
  ScriptedCopierLine line{peer};
  mc::SerialDevices dev{clock, line, {peer.path(), ""}, host};
};

}  // namespace serialtest
