// SPDX-License-Identifier: GPL-2.0-or-later
// A realisation of PackAccess as the contract suite of every pack access
// runs it: its connection open, the bench it drives (packs are put in and
// read back there) and the bench's guard. Each link gives its own in its
// testing/ folder.
#pragma once

#include <memory>
#include <ostream>

#include "pack/pack_access.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc::test {

class RealisationUnderTest {
 public:
  virtual ~RealisationUnderTest() = default;
  virtual sim::Bench& bench() = 0;
  virtual PackAccess& zz() = 0;
  virtual BenchGuard& guard() = 0;
};

struct Realisation {
  const char* name;
  std::unique_ptr<RealisationUnderTest> (*make)(const sim::BenchConfig& config);
};
inline void PrintTo(const Realisation& r, std::ostream* os) { *os << r.name; }

// A realisation's entry: its name and its RealisationUnderTest made on a bench
// of config.
template <class L>
Realisation realisation(const char* name) {
  return {.name = name,
          .make = [](const sim::BenchConfig& config) -> std::unique_ptr<RealisationUnderTest> {
            return std::make_unique<L>(config);
          }};
}

}  // namespace mc::test
