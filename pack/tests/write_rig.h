// Helpers for the tests of target selection, programming, copy and verify:
// a bench rig that makes write selections, and readers of the bench trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pack/tests/bench_rig.h"

namespace mc::test {

struct WriteRig : BenchRig {
  // A pack with faults: addresses that need ms of pulses, addresses that
  // never program.
  void insert_faulty(int slot, const std::string& kind,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>> weak,
                     std::vector<std::uint32_t> dead = {}, std::vector<std::uint8_t> image = {}) {
    sim::PackOptions options;
    options.image = std::move(image);
    for (const auto& [address, ms] : weak) options.weak_ms[address] = ms;
    for (std::uint32_t address : dead) options.dead.insert(address);
    bench.insert(slot, sim::PackKind::parse(kind), options);
  }

  // Makes the slots of mask the write selection with a fixed write type,
  // the way zz_csam leaves it, and clears the trace.
  void target(std::uint16_t mask, std::uint16_t type) {
    zz.zz_wsel(mask);
    ASSERT_EQ(zz.zz_csam(type), 0);
    trace().reset();
  }

  // Sizes the blank packs of mask; they become the write selection.
  void size_targets(std::uint16_t mask) {
    zz.zz_wsel(mask);
    ASSERT_EQ(zz.zz_size(0), 0);
    trace().reset();
  }

  std::vector<std::uint8_t> bytes(int slot, std::uint32_t from, std::uint32_t n) {
    const std::vector<std::uint8_t> all = bench.bytes(slot);
    return {all.begin() + from, all.begin() + from + n};
  }
};

// Lengths of the programming pulses, in whole milliseconds.
inline std::vector<std::uint32_t> pulse_ms(const sim::Trace& trace) {
  std::vector<std::uint32_t> v;
  for (const sim::Pulse& p : trace.pulses) v.push_back(p.length_us / 1000);
  return v;
}

// Power state changes (from, to), leaving out rewrites of the same state.
inline std::vector<std::pair<int, int>> power_steps(const sim::Trace& trace) {
  std::vector<std::pair<int, int>> v;
  for (const sim::PowerChange& c : trace.power_changes) {
    if (c.from != c.to) v.emplace_back(c.from, c.to);
  }
  return v;
}

// Records the calls of a progress routine.
struct ProgressLog {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> calls;
  Progress routine() {
    return [this](std::uint32_t address, std::uint16_t flag) { calls.emplace_back(address, flag); };
  }
  std::vector<std::uint32_t> addresses(std::uint16_t flag) const {
    std::vector<std::uint32_t> v;
    for (const auto& [address, f] : calls) {
      if (f == flag) v.push_back(address);
    }
    return v;
  }
};

// Bytes 1, 2, ... 254, 1, 2, ...: never 0xFF, so every one is programmed.
inline std::vector<std::uint8_t> programmable(std::uint32_t n, std::uint32_t from = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((from + i) % 254 + 1);
  return v;
}

}  // namespace mc::test
