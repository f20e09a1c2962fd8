// SPDX-License-Identifier: GPL-2.0-or-later
// The realisations of PackAccess that the contract suite runs over, each on
// a simulated bench of its own. A link joins the suite with one entry in
// kRealisations.
#pragma once

#include <memory>
#include <ostream>
#include <span>

#include "copier/connection_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "link/parallel/testing/bench_rig.h"
#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "pack/pack_access.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/serial_copier.h"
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

// The serial link to the bench's serial copier, whose controller works on a
// pseudo-terminal pair in bench time; the link opened on COM1.
class SerialLinkUnderTest final : public LinkUnderTest {
 public:
  explicit SerialLinkUnderTest(const sim::BenchConfig& config) : bench_(config) {
    zz_.zz_port("1");
  }
  sim::Bench& bench() override { return bench_; }
  PackAccess& zz() override { return zz_; }
  BenchGuard& guard() override { return guard_; }

 private:
  sim::Bench bench_;
  std::unique_ptr<sim::SerialCopier> copier_ = sim::SerialCopier::open(bench_);
  TtyHost host_;
  SerialDevices dev_{bench_.clock(), *copier_, {copier_->path(), copier_->path()}, host_};
  SerialPackAccess zz_{dev_};
  BenchGuard guard_{bench_};
};

// The parallel link as a program holds it: through the connection's
// stand-in, which passes every operation on to the realisation it opened.
class ParallelThroughConnection final : public LinkUnderTest {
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

inline const Realisation kRealisations[] = {
    {"Parallel",
     [](const sim::BenchConfig& config) -> std::unique_ptr<LinkUnderTest> {
       return std::make_unique<ParallelLink>(config);
     }},
    {"ParallelThroughConnection",
     [](const sim::BenchConfig& config) -> std::unique_ptr<LinkUnderTest> {
       return std::make_unique<ParallelThroughConnection>(config);
     }},
    {"Serial",
     [](const sim::BenchConfig& config) -> std::unique_ptr<LinkUnderTest> {
       return std::make_unique<SerialLinkUnderTest>(config);
     }},
};

}  // namespace mc::test
