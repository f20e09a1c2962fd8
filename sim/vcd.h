// SPDX-License-Identifier: GPL-2.0-or-later
// A value change dump (IEEE 1364) of the copier port's lines in bench
// time: the data lines d[7:0] (as the one-bit wires d[7] .. d[0]), strobe,
// autofd, init, selin (pin levels), bit4 and dir (control register bits 4
// and 5), timescale 1 us. Changes are formatted
// into a fixed buffer that is written out when it fills and at close, so
// recording costs no allocation and no system call per port access.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mc::sim {

struct PortLines {
  std::uint8_t d = 0;
  bool strobe = false, autofd = false, init = false, selin = false, bit4 = false, dir = false;
  bool operator==(const PortLines&) const = default;
};

// A trace file that could not be written whole: one line on standard
// error naming it, with the reason (err, an errno value).
void report_lost_trace(const std::string& path, int err);

// A trace that cannot be written does not stop the run: the writer drops
// the rest and, when it is closed, says so with report_lost_trace().
class VcdWriter {
 public:
  // Creates (truncates) the file; throws BenchError naming it on failure.
  VcdWriter(const std::string& path, std::uint64_t now_us, const PortLines& lines);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // The lines as they are from now_us on; only what changed is dumped.
  void update(std::uint64_t now_us, const PortLines& lines);
  // Ends the dump at now_us (a last time stamp, so that readers show the
  // lines up to then) and writes out the buffer.
  void finish(std::uint64_t now_us);
  void flush();
  // The errno of the first write that failed, or 0.
  int error() const { return error_; }

 private:
  void put(const char* text);
  void put_char(char c);
  void put_number(std::uint64_t v);
  void put_bit(bool v, char id);
  void put_lines(const PortLines& lines, bool all);

  int fd_ = -1;
  std::string path_;
  int error_ = 0;
  std::uint64_t last_time_ = 0;
  PortLines last_;
  std::array<char, 64 * 1024> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace mc::sim
