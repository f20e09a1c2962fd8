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
//   within 20 ms, each handed over when its last byte is due, never
//   before. A command that is still at work when a wait's deadline comes
//   finishes first; the wait then returns at the end of the work.
// - In a process of its own (mcrig serve), in host time: serve() paces the
//   line and the copier's work on the host's clock.
//
// MCTRACE: one line per frame, "MS DIR BYTES": bench milliseconds since
// the pair was made (three decimals), '>' for a request (when the copier
// has it whole) or '<' for a reply (when it starts to go out), and the
// bytes as it crossed, in hexadecimal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

  // Called after each command that changed a pack or the display.
  void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

  // TtyLine, in bench time.
  bool wait_input(int fd, std::uint64_t deadline_us) override;
  bool wait_sent(int fd, std::uint64_t deadline_us) override;

  // In host time until stop_fd becomes readable.
  void serve(int stop_fd);

 private:
  SerialCopier(Bench& bench, int master, int keep, std::string path, std::FILE* trace);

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

  std::uint64_t now() { return bench_.clock().now_us(); }
  void advance_to(std::uint64_t t);
  std::uint32_t byte_us() const;
  // Takes what the PC has written so far onto the line.
  void collect();
  // Runs the line and the copier up to bench time limit; with
  // stop_on_delivery it returns as soon as bytes went to the PC. Returns
  // how many bytes went to the PC.
  std::size_t run(std::uint64_t limit, bool stop_on_delivery);
  std::uint64_t next_event() const;
  std::size_t deliver(std::uint64_t limit);
  void carry_out();
  void trace(char direction, const std::uint8_t* bytes, std::size_t n, std::uint64_t at);
  int terminal_input() const;
  void wait_terminal(int count) const;

  Bench& bench_;
  SerialController controller_;
  int master_;
  int keep_;  // the terminal side held open, so the master never hangs up
  std::string path_;
  std::FILE* trace_;
  std::uint64_t origin_us_;
  std::function<void()> changed_;
  Queue to_copier_;
  Queue to_pc_;
  std::uint64_t to_copier_free_ = 0;  // when the line towards the copier is free
  std::uint64_t to_pc_free_ = 0;
  std::vector<std::uint8_t> out_;  // a burst towards the PC
  bool in_process_ = true;
};

}  // namespace mc::sim
