// The realisations of PackAccess that the contract suite runs over, each on
// a simulated bench of its own. A link joins the suite with one entry in
// kRealisations.
#pragma once

#include <memory>
#include <ostream>

#include "pack/pack_access.h"
#include "pack/tests/bench_rig.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc::test {

// A PackAccess with its connection open, the bench it drives (packs are
// put in and read back there) and the bench's guard.
class LinkUnderTest {
 public:
  virtual ~LinkUnderTest() = default;
  virtual sim::Bench& bench() = 0;
  virtual PackAccess& zz() = 0;
  virtual BenchGuard& guard() = 0;
};

struct Realisation {
  const char* name;
  std::unique_ptr<LinkUnderTest> (*make)(const sim::BenchConfig& config);
};
inline void PrintTo(const Realisation& r, std::ostream* os) { *os << r.name; }

// The parallel port driver on the bench: the pack tests' own rig.
class ParallelLink final : public LinkUnderTest {
 public:
  explicit ParallelLink(const sim::BenchConfig& config) : rig_(config) {}
  sim::Bench& bench() override { return rig_.bench; }
  PackAccess& zz() override { return rig_.zz; }
  BenchGuard& guard() override { return rig_.guard; }

 private:
  BenchRig rig_;
};

inline const Realisation kRealisations[] = {
    {"Parallel",
     [](const sim::BenchConfig& config) -> std::unique_ptr<LinkUnderTest> {
       return std::make_unique<ParallelLink>(config);
     }},
};

}  // namespace mc::test
