// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier on a pseudo-terminal pair: the PC opens the terminal
// side (path()) as its serial port; the copier's controller works on the
// master side, on the bench's packs.
//
// The line: each byte takes ten bit times at the rate the PC set on the
// terminal (1.04 ms at 9600 bit/s), in each direction on its own. A
// request frame reaches the controller byte by byte at those times; the
// controller carries it out when the last byte is in (its work takes
// bench time), then its reply goes out byte by byte.
//
// Two ways to run it:
// - In the PC's process, on bench time: the copier is the PC's TtyLine. A
//   wait advances the bench clock to the next thing the line or the
//   copier does (or to the deadline), so a run is deterministic and a
//   ten-second time-out costs no host time. Bytes written to the pair are
//   waited for explicitly on the terminal's input count, never left to
//   the kernel's scheduling. What the PC writes goes on the line at its
//   next wait, and the copier works only while the PC waits: the PC opens
//   the terminal non-blocking (a blocking write larger than the pair can
//   hold would wait for ever). Replies come in bursts of what is due
//   before the PC's wait ends (a whole reply as a rule, at most 2 KiB or
//   2 s of line time at once), each handed over when its last byte is
//   due, never before: a frame costs a few system calls, none per byte.
//   A command still at work when a wait's deadline comes stops
//   there (after the bus cycle or pulse under way) and goes on at the
//   next wait.
// - In a process of its own (mcrig serve), in host time: serve() paces the
//   line and the copier's work on the host's clock.
//
// MCTRACE: one line per frame, "MS DIR BYTES": bench milliseconds since
// the pair was made (three decimals), '>' for a request (when the copier
// has it whole) or '<' for a reply (when it starts to go out), and the
// bytes as it crossed, in hexadecimal.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tty_host.h"
#include "platform/tty_line.h"
#include "sim/bench.h"
#include "sim/serial_controller.h"

namespace mc::sim {

class SerialCopier final : public TtyLine {
 public:
  // A new pair for the bench's copier; trace_path empty: no trace.
  // BenchError when the pair or the trace cannot be made.
  static std::unique_ptr<SerialCopier> open(Bench& bench, const std::string& trace_path = {});
  ~SerialCopier() override;
  SerialCopier(const SerialCopier&) = delete;
  SerialCopier& operator=(const SerialCopier&) = delete;

  // The terminal the PC opens as its serial port.
  const std::string& path() const { return path_; }

  // The PC's side of the pair as its serial unit sees the device: the host
  // calls on the terminal, but what the pair's end here knows costs no
  // system call: the modem lines a pseudo-terminal does not have, whether
  // anything waits to be read, whether the PC wrote anything to take.
  // Other devices go to the host as they are.
  TtyHost& host() { return host_; }

  // Called around each command the copier carries out, on the caller's
  // thread: before it starts, and after it has finished (changed: it
  // changed a pack or the display).
  void on_command(std::function<void()> before, std::function<void(bool changed)> after) {
    before_ = std::move(before);
    after_ = std::move(after);
  }

  // TtyLine, in bench time.
  bool wait_input(int fd, std::uint64_t deadline_us) override;
  bool wait_sent(int fd, std::uint64_t deadline_us) override;
  // The pair's modem lines never change: a wait needs no look at them
  // before its deadline (a ten-second time-out at the most).
  std::uint64_t lines_look_us() const override { return 10000000; }

  // In host time until stop_fd becomes readable.
  void serve(int stop_fd);

 private:
  SerialCopier(Bench& bench, int master, int keep, std::string path, std::FILE* trace);

  class Host final : public TtyHost {
   public:
    explicit Host(SerialCopier& copier) : copier_(copier) {}
    int open(const char* path, std::string& error) override;
    void close(int fd) override;
    bool set_mode(int fd, const TtyMode& mode, std::string& error) override;
    ModemLines lines(int fd) override;
    void set_dtr(int fd, bool on) override;
    void set_rts(int fd, bool on) override;
    long read(int fd, std::uint8_t* buf, std::size_t cap) override;
    long write(int fd, const std::uint8_t* buf, std::size_t n) override;

   private:
    bool ours(int fd) const { return fd >= 0 && fd == copier_.pc_fd_; }
    SerialCopier& copier_;
  };

  struct Timed {
    std::uint8_t byte;
    std::uint64_t at_us;
  };
  // A ring of bytes with their times, of fixed room.
  class Queue {
   public:
    explicit Queue(std::size_t room) : items_(room) {}
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == items_.size(); }
    std::size_t room() const { return items_.size() - size_; }
    const Timed& front() const { return items_[head_]; }
    void push(Timed t) {
      items_[(head_ + size_) % items_.size()] = t;
      ++size_;
    }
    Timed pop() {
      const Timed t = items_[head_];
      head_ = (head_ + 1) % items_.size();
      --size_;
      return t;
    }

   private:
    std::vector<Timed> items_;
    std::size_t head_ = 0, size_ = 0;
  };

  // The copier's bus as the controller sees it: each cycle, then a pause
  // when the bench clock has reached where the controller is to stop.
  class WatchedBus final : public CopierBus {
   public:
    explicit WatchedBus(SerialCopier& copier) : copier_(copier), bus_(copier.bench_.bus()) {}
    void load_control(std::uint8_t value) override {
      bus_.load_control(value);
      copier_.checkpoint();
    }
    void write(std::uint8_t value, std::uint32_t hold_us) override {
      bus_.write(value, hold_us);
      copier_.checkpoint();
    }
    std::uint8_t read() override {
      const std::uint8_t v = bus_.read();
      copier_.checkpoint();
      return v;
    }
    void clock_step() override {
      bus_.clock_step();
      copier_.checkpoint();
    }
    void wait_settled() override {
      bus_.wait_settled();
      copier_.checkpoint();
    }

   private:
    SerialCopier& copier_;
    CopierBus& bus_;
  };

  // The controller carries commands out on a thread of its own, and only
  // while the line has handed it the turn: never at the same time as the
  // line, so every run is the same.
  void controller_thread();
  void checkpoint();               // on the controller's thread
  void work(std::uint64_t until);  // the turn to the controller until then
  void finished(const SerialController::Outcome& out);

  std::uint64_t now() { return bench_.clock().now_us(); }
  void advance_to(std::uint64_t t);
  std::uint32_t byte_us() const;
  // Takes what the PC has written so far onto the line.
  void collect();
  // Runs the line and the copier up to bench time limit; with
  // stop_on_delivery it returns as soon as bytes went to the PC. Returns
  // how many bytes went to the PC.
  std::size_t run(std::uint64_t limit, bool stop_on_delivery);
  std::uint64_t next_event();
  std::size_t deliver(std::uint64_t limit);
  void trace(char direction, const std::uint8_t* bytes, std::size_t n, std::uint64_t at);
  int terminal_input() const;
  // What the PC's terminal holds to read: counted at each burst and at
  // each read of the PC's, so that looking costs no system call.
  int terminal_held() const;
  // Until the terminal holds count bytes; returns what it holds then.
  int wait_terminal(int count) const;
  // The PC's terminal opened through host(), the one the counts below
  // follow (-1: none, or more than one).
  bool followed() const { return pc_fd_ >= 0; }

  Bench& bench_;
  WatchedBus bus_{*this};
  SerialController controller_;
  int master_;
  int keep_;  // the terminal side held open, so the master never hangs up
  std::string path_;
  std::FILE* trace_;
  std::string trace_path_;
  int trace_error_ = 0;  // the errno of the first trace write that failed
  std::uint64_t origin_us_;
  std::function<void()> before_;
  std::function<void(bool)> after_;
  Queue to_copier_;
  Queue to_pc_;
  std::uint64_t to_copier_free_ = 0;  // when the line towards the copier is free
  std::uint64_t to_pc_free_ = 0;
  std::vector<std::uint8_t> out_;  // a burst towards the PC
  bool in_process_ = true;

  Host host_{*this};
  int pc_fd_ = -1;
  int pc_opens_ = 0;
  // Bytes the PC wrote through host() that the line has not taken yet.
  std::size_t from_pc_ = 0;
  // The line's rate, read again after the PC set its mode (0: read it).
  mutable std::uint32_t rate_ = 0;
  // Bytes the PC's terminal holds to read, as last counted (-1: not
  // known, ask the terminal), and whether it doubles a 0xFF it receives.
  int held_ = -1;
  bool doubles_ff_ = false;

  // The turn between the line and the controller's thread: one word
  // that the side whose turn it is sets to the other's. A side waits for
  // its turn spinning for a while first (a command is a few microseconds
  // of host time as a rule), then asleep on the word; a hand-over wakes
  // the other side only when it sleeps, so a command costs a system call
  // or two, not one per wait and wake.
  class Turn {
   public:
    enum Side : std::uint32_t { kLine = 0, kController = 1 };
    void give(Side to);
    // Until the turn is `me`; spins at most `spins` rounds before sleeping.
    void await(Side me, unsigned spins);

   private:
    std::atomic<std::uint32_t> side_{kLine};
    std::atomic<std::uint32_t> sleepers_{0};
  };
  Turn turn_;
  bool busy_ = false;  // a command under way
  bool done_ = false;  // it has finished; outcome_ holds what it gave
  bool quit_ = false;
  std::uint64_t stop_at_ = 0;
  SerialController::Outcome outcome_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace mc::sim
