// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated bench as every link's simulated back end holds it: the
// bench MCCOPIER names, opened (the default one made when missing), held
// for the run and saved, and the file MCTRACE names.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "copier/backends.h"
#include "sim/bench.h"

namespace mc {

// The simulated bench a back end runs on: saved when the run has changed
// it and at the end, let go at each key wait.
class BenchHold {
 public:
  explicit BenchHold(std::unique_ptr<sim::Bench> bench) : bench_(std::move(bench)) {}
  sim::Bench& bench() { return *bench_; }
  void save() { bench_->save(); }
  // At a key wait the bench is saved and let go, so that packs can be
  // swapped with mcrig; after the key it is taken again with the sockets
  // as they are then. Silence mode never waits, so it holds the bench for
  // the whole run.
  void key_wait_starting() { bench_->release(); }
  void key_wait_ended() { bench_->take(); }
  void finish() {
    try {
      bench_->end_run();
      bench_->save();
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("the simulated bench could not be saved: ") + e.what());
    }
  }

 private:
  std::unique_ptr<sim::Bench> bench_;
};

// The bench MCCOPIER names; null with the reason on standard error.
std::unique_ptr<sim::Bench> open_bench(const CopierChoice& choice, const std::string& name,
                                       int& result);

// The file MCTRACE names, or null.
const char* trace_file();

}  // namespace mc
