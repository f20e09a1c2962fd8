// SPDX-License-Identifier: GPL-2.0-or-later
// The serial link in the contract suite of every pack access: the link to
// the bench's serial copier, whose controller works on a pseudo-terminal
// pair in bench time; the link opened on COM1.
#pragma once

#include <memory>

#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "pack/testing/realisation_under_test.h"
#include "platform/tty_host.h"
#include "sim/serial_copier.h"

namespace mc::test {

class SerialUnderTest final : public RealisationUnderTest {
 public:
  explicit SerialUnderTest(const sim::BenchConfig& config) : bench_(config) { zz_.zz_port("1"); }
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

}  // namespace mc::test
