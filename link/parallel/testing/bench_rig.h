// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated bench in memory with the parallel pack access on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/parallel/parallel_port.h"
#include "link/parallel/parallel_pack_access.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc::test {

// Puts a pack of kind (an mcrig KIND text) into an empty socket, holding
// image from address 0 (the rest blank), with addresses that never program.
inline void insert_pack(sim::Bench& bench, int slot, const std::string& kind,
                        std::vector<std::uint8_t> image = {},
                        const std::vector<std::uint32_t>& dead = {}) {
  sim::PackOptions options;
  options.image = std::move(image);
  for (std::uint32_t address : dead) options.dead.insert(address);
  bench.insert(slot, sim::PackKind::parse(kind), options);
}

struct BenchRig {
  explicit BenchRig(const sim::BenchConfig& config = {}) : bench(config) { zz.zz_port("1"); }

  void insert(int slot, const std::string& kind, std::vector<std::uint8_t> image = {}) {
    insert_pack(bench, slot, kind, std::move(image));
  }
  std::uint64_t now() { return bench.clock().now_us(); }
  sim::Trace& trace() { return bench.trace(); }

  sim::Bench bench;
  ParallelPort port{bench, bench.clock(), bench.bios()};
  ParallelPackAccess zz{port};
  BenchGuard guard{bench};
};

// A 10-byte header with the given flags and size byte.
inline std::vector<std::uint8_t> header(std::uint8_t flags, std::uint8_t size) {
  return {flags, size, 23, 12, 99, 10, 30, 0, 0, 0};
}

// Bytes that differ from address to address and from segment to segment.
inline std::uint8_t pattern(std::uint32_t a) {
  return static_cast<std::uint8_t>(a ^ (a >> 8) * 3 ^ (a >> 14) * 77);
}

}  // namespace mc::test
