// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks set their runs' times beside: the frames that
// crossed the serial line (from the copier's trace file) and the time the
// programming pulses and the supply's settling take (from the bench's
// trace; the settling waits are those the port driver keeps); and the
// scratch directory a benchmark's files live in.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "link/parallel/parallel_port.h"
#include "sim/bench.h"

namespace benchfig {

// A new directory under /tmp for the benchmark's files, removed with all
// it holds at the end; with enter, also the current directory meanwhile
// (the programs open their files relative to it). ok() is false, with the
// reason on stderr, when it could not be made.
class Scratch {
 public:
  explicit Scratch(const char* name, bool enter = false) {
    std::string tmpl = std::string("/tmp/") + name + "XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      return;
    }
    path_ = tmpl;
    if (enter) {
      here_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~Scratch() {
    std::error_code ec;
    if (!here_.empty()) std::filesystem::current_path(here_, ec);
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, here_;
};

// Request frames and the bytes of all frames in both directions.
struct Traffic {
  std::uint64_t exchanges = 0, bytes = 0;
};
inline Traffic traffic_of(const std::filesystem::path& trace) {
  Traffic t;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string at, dir, byte;
    s >> at >> dir;
    if (dir == ">") ++t.exchanges;
    while (s >> byte) ++t.bytes;
  }
  return t;
}

// The pulses' lengths and the settling after every power change, in us.
inline std::uint64_t programming_us(const mc::sim::Trace& trace) {
  std::uint64_t us = trace.pulse_time_us;
  for (std::size_t from = 0; from < 4; ++from) {
    for (std::size_t to = 0; to < 4; ++to) {
      us += 1000u * mc::ParallelPort::kSettle[from][to] * trace.power_transitions[from][to];
    }
  }
  return us;
}

}  // namespace benchfig
