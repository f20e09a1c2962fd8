// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the tests of target selection, programming, copy and verify:
// a bench rig that makes write selections, and readers of the bench trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/parallel/testing/bench_rig.h"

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

// A source pack: header (its checksum bytes 0xAB 0xCD on purpose not the
// sum of its header), the MAIN entry, a long record of patterned data when
// there is room, and the end marker at address end.
inline std::vector<std::uint8_t> source_image(std::uint8_t flags, std::uint8_t size,
                                              std::uint32_t end) {
  std::vector<std::uint8_t> v = header(flags, size);
  v[8] = 0xAB;
  v[9] = 0xCD;
  const std::vector<std::uint8_t> entry = {0x09, 0x81, 'M', 'A', 'I', 'N',
                                           ' ',  ' ',  ' ', ' ', 0x90};
  v.insert(v.end(), entry.begin(), entry.end());
  if (end > v.size()) {
    const std::uint32_t n = end - static_cast<std::uint32_t>(v.size()) - 4;
    v.insert(v.end(),
             {0x01, 0x80, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    while (v.size() < end) v.push_back(pattern(static_cast<std::uint32_t>(v.size())));
  }
  v.push_back(0xFF);
  v.push_back(0xFF);
  return v;
}

// What the verification tests compare: a RAM pack's header (flags 0x7C,
// 32 KiB) and kVerifyData patterned bytes behind it, more than one transfer
// buffer; the master holds the same under EPROM flags 0x7E.
inline constexpr std::uint32_t kVerifyData = 5000;
inline std::vector<std::uint8_t> verify_image() {
  std::vector<std::uint8_t> image = header(0x7C, 4);
  for (std::uint32_t a = 10; a < 10 + kVerifyData; ++a) image.push_back(pattern(a));
  return image;
}
// The 16-bit sum of the data part of verify_image().
inline std::uint16_t verify_sum() {
  std::uint16_t sum = 0;
  for (std::uint32_t a = 10; a < 10 + kVerifyData; ++a) {
    sum = static_cast<std::uint16_t>(sum + pattern(a));
  }
  return sum;
}

// Bytes 1, 2, ... 254, 1, 2, ...: never 0xFF, so every one is programmed.
inline std::vector<std::uint8_t> programmable(std::uint32_t n, std::uint32_t from = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((from + i) % 254 + 1);
  return v;
}

}  // namespace mc::test
