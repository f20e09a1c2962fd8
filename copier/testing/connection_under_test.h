// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel link as a program holds it, in the contract suite of every
// pack access: through the connection's stand-in, which passes every
// operation on to the realisation it opened.
#pragma once

#include "copier/connection_pack_access.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "pack/testing/realisation_under_test.h"

namespace mc::test {

class ParallelThroughConnection final : public RealisationUnderTest {
 public:
  explicit ParallelThroughConnection(const sim::BenchConfig& config) : bench_(config) {
    zz_.attach(opened_);
    zz_.zz_port("1");
  }
  sim::Bench& bench() override { return bench_; }
  PackAccess& zz() override { return zz_; }
  BenchGuard& guard() override { return guard_; }

 private:
  sim::Bench bench_;
  ParallelPort port_{bench_, bench_.clock(), bench_.bios()};
  ConnectionPackAccess zz_;
  ParallelPackAccess opened_{port_, zz_.st};
  BenchGuard guard_{bench_};
};

}  // namespace mc::test
