// SPDX-License-Identifier: GPL-2.0-or-later
// The bench time a sequence of exchanges with the serial copier takes, as
// the command protocol prescribes it: each request frame on the line (ten
// bit times a byte at 9600 bit/s), the copier's own work on it, its reply
// frame on the line, then the pause, a timer start of one tenth of a
// second, which completes at the second tick of the PC's timer (18.2 a
// second) after it began. The copier's work is the bench's: it is taken
// from a trace of the run (the time between the end of a request and the
// start of its reply): the work of the next request of the same bytes in
// the run's order (a power off takes 80 ms with the packs powered and
// nothing without), or else of the next one of the same command and
// length (the blocks of a write); a request the run never made costs no
// work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace benchseq {

class SerialSequence {
 public:
  // The trace a serial copier wrote (one frame a line: ms, > or <, bytes).
  explicit SerialSequence(const std::string& trace) {
    std::ifstream in(trace);
    std::string line, request;
    double sent = 0;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string at, dir, byte, bytes;
      s >> at >> dir;
      while (s >> byte) bytes += byte + " ";
      if (dir == ">") {
        request = bytes;
        sent = std::stod(at);
      } else if (dir == "<" && !request.empty()) {
        const auto work = static_cast<std::uint64_t>((std::stod(at) - sent) * 1000.0);
        work_us_[request].push_back(work);
        // The frame's length bytes and command code.
        by_kind_[request.substr(0, 9)].push_back(work);
        request.clear();
      }
    }
  }

  std::uint64_t us = 0;  // the sequence's bench time so far
  std::uint64_t exchanges = 0;

  // One exchange: the request's command and arguments (the length bytes
  // are added) and the length of the reply's body (status and data).
  void exchange(const std::vector<std::uint8_t>& command, std::size_t reply) {
    ++exchanges;
    std::string key;
    char hex[4];
    const std::size_t n = command.size();
    const std::uint8_t head[2] = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    for (std::uint8_t b : head) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      key += std::string(hex) + " ";
    }
    for (std::uint8_t b : command) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      key += std::string(hex) + " ";
    }
    line(2 + n);
    if (const auto w = work_us_.find(key); w != work_us_.end() && same_[key] < w->second.size()) {
      us += w->second[same_[key]++];
    } else if (const auto k = by_kind_.find(key.substr(0, 9)); k != by_kind_.end()) {
      std::size_t& next = taken_[k->first];
      if (next < k->second.size()) us += k->second[next++];
    }
    line(2 + reply);
    // The pause: a start of one tenth waits 1 x 91 / 50 + 1 = 2 ticks.
    const std::uint64_t tick = us * kTickDen / kTickNum;
    us = ((tick + 2) * kTickNum + kTickDen - 1) / kTickDen;
  }

 private:
  static constexpr std::uint64_t kTickNum = 10000000;  // us x 182 per tick
  static constexpr std::uint64_t kTickDen = 182;
  void line(std::size_t bytes) { us += (bytes * 10 * 1000000 + 9599) / 9600; }

  std::map<std::string, std::vector<std::uint64_t>> work_us_;
  std::map<std::string, std::size_t> same_;
  std::map<std::string, std::vector<std::uint64_t>> by_kind_;
  std::map<std::string, std::size_t> taken_;
};

}  // namespace benchseq
