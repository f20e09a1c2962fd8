// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel link in the contract suite of every pack access: the port
// driver on a bench of its own, the link's own bench rig.
#pragma once

#include "link/parallel/testing/bench_rig.h"
#include "pack/testing/realisation_under_test.h"

namespace mc::test {

class ParallelUnderTest final : public RealisationUnderTest {
 public:
  explicit ParallelUnderTest(const sim::BenchConfig& config) : rig_(config) {}
  sim::Bench& bench() override { return rig_.bench; }
  PackAccess& zz() override { return rig_.zz; }
  BenchGuard& guard() override { return rig_.guard; }

 private:
  BenchRig rig_;
};

}  // namespace mc::test
