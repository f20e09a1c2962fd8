// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/vcd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/protected_link.h"
#include "sim/bench.h"

namespace mc::sim {

namespace {

// d[0] to d[7] are '(' to '/'.
constexpr char kData0 = '(';
// These six identifiers are typed out again in the constructor's $var lines, so a change here must
// be made there too.
constexpr char kStrobe = '"';
constexpr char kAutofd = '#';
constexpr char kInit = '$';
constexpr char kSelin = '%';
constexpr char kBit4 = '&';
constexpr char kDir = '\'';

}  // namespace

VcdWriter::VcdWriter(const std::string& path, std::uint64_t now_us, const PortLines& lines)
    : path_(path), last_time_(now_us), last_(lines) {
  // A trace is never written through a symbolic link at its end, nor
  // through one on the way that someone else planted.
  std::string refused;
  fd_ = open_unplanted(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644, refused);
  if (fd_ < 0) {
    const std::string why = !refused.empty() ? refused
                            : errno == ELOOP ? "it is a symbolic link"
                                             : std::strerror(errno);
    throw BenchError("cannot create trace file " + path + ": " + why);
  }
  put("$version memcart simulated bench $end\n");
  put("$timescale 1 us $end\n");
  put("$scope module copier $end\n");
  // The data lines as eight one-bit wires d[7] .. d[0]: readers that do
  // not take vectors (sigrok among them) still see every line.
  for (int bit = 7; bit >= 0; --bit) {
    put("$var wire 1 ");
    put_char(static_cast<char>(kData0 + bit));
    put(" d [");
    put_char(static_cast<char>('0' + bit));
    put("] $end\n");
  }
  put("$var wire 1 \" strobe $end\n");
  put("$var wire 1 # autofd $end\n");
  put("$var wire 1 $ init $end\n");
  put("$var wire 1 % selin $end\n");
  put("$var wire 1 & bit4 $end\n");
  put("$var wire 1 ' dir $end\n");
  put("$upscope $end\n");
  put("$enddefinitions $end\n");
  put_char('#');
  put_number(now_us);
  put("\n$dumpvars\n");
  // Every line is written here because last_ already equals lines: a comparison would find no
  // change and leave readers without starting values.
  put_lines(lines, true);
  put("$end\n");
}

void report_lost_trace(const std::string& path, int err) {
  std::fprintf(stderr, "%s: trace file %s: %s; the trace is incomplete\n",
               program_invocation_short_name, path.c_str(), std::strerror(err));
  std::fflush(stderr);
}

VcdWriter::~VcdWriter() {
  flush();
  // An error already recorded by a write is kept, since the first failure is the one reported.
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR && error_ == 0) error_ = errno;
  if (error_ != 0) report_lost_trace(path_, error_);
}

void VcdWriter::update(std::uint64_t now_us, const PortLines& lines) {
  // Returning before the time stamp keeps idle stretches out of the file, so last_time_ is the
  // last stamp written, not the time of the last call.
  if (lines == last_) return;
  if (now_us != last_time_) {
    put_char('#');
    put_number(now_us);
    put_char('\n');
    last_time_ = now_us;
  }
  // This must come before last_ is replaced, because put_lines finds the changes by comparing with
  // it.
  put_lines(lines, false);
  last_ = lines;
}

void VcdWriter::finish(std::uint64_t now_us) {
  // A second call at the same time adds no second stamp.
  if (now_us > last_time_) {
    put_char('#');
    put_number(now_us);
    put_char('\n');
    last_time_ = now_us;
  }
  flush();
}

void VcdWriter::put_lines(const PortLines& lines, bool all) {
  for (int bit = 7; bit >= 0; --bit) {
    // For example, going from 0xA5 to 0x3C changes bits 7, 4, 3 and 0, which gives the four lines
    // "0/", "1,", "1+" and "0(".
    const bool v = ((lines.d >> bit) & 1) != 0;
    if (all || v != (((last_.d >> bit) & 1) != 0)) put_bit(v, static_cast<char>(kData0 + bit));
  }
  if (all || lines.strobe != last_.strobe) put_bit(lines.strobe, kStrobe);
  if (all || lines.autofd != last_.autofd) put_bit(lines.autofd, kAutofd);
  if (all || lines.init != last_.init) put_bit(lines.init, kInit);
  if (all || lines.selin != last_.selin) put_bit(lines.selin, kSelin);
  if (all || lines.bit4 != last_.bit4) put_bit(lines.bit4, kBit4);
  if (all || lines.dir != last_.dir) put_bit(lines.dir, kDir);
}

void VcdWriter::put_bit(bool v, char id) {
  put_char(v ? '1' : '0');
  put_char(id);
  put_char('\n');
}

// The digits come out lowest first and are written in reverse. The loop body runs once even for 0,
// which gives "0", and the largest 64-bit value has 20 digits, so the array holds any v.
void VcdWriter::put_number(std::uint64_t v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) put_char(digits[--n]);
}

void VcdWriter::put(const char* text) {
  while (*text != '\0') put_char(*text++);
}

void VcdWriter::put_char(char c) {
  // flush() sets used_ to 0 even after a failed write, so the index below stays inside the buffer.
  if (used_ == buffer_.size()) flush();
  buffer_[used_++] = c;
}

void VcdWriter::flush() {
  std::size_t done = 0;
  while (error_ == 0 && fd_ >= 0 && done < used_) {
    // A write may take only part of the bytes, so done moves on by what was accepted. Once error_
    // is set the loop is no longer entered, and later text is simply discarded.
    const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;  // the rest is dropped; the end of the run tells
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

}  // namespace mc::sim
