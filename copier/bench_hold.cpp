// SPDX-License-Identifier: GPL-2.0-or-later
#include "copier/bench_hold.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "pack/pack.h"
#include "platform/break.h"
#include "platform/protected_link.h"
#include "sim/store.h"

namespace mc {

namespace fs = std::filesystem;

namespace {

// The default bench, made as the demo bench when there is none (which
// standard error is told).
std::unique_ptr<sim::Bench> open_default_bench(const std::string& dir, const std::string& name) {
  // Nothing is made on the way to a bench through a planted link.
  if (std::string why; refused_link(dir, why)) throw sim::BenchError(dir + ": refused: " + why);
  if (sim::Bench::exists(dir)) return sim::Bench::open(dir);
  std::error_code ec;
  fs::create_directories(fs::path(dir).parent_path(), ec);
  try {
    std::unique_ptr<sim::Bench> bench = sim::Bench::create_demo(dir);
    std::fprintf(stderr, "%s: made the demo bench in %s (mcrig show %s lists its packs)\n",
                 name.c_str(), dir.c_str(), dir.c_str());
    return bench;
  } catch (const sim::BenchError&) {
    // Another program may have made it in the meantime.
    if (sim::Bench::exists(dir)) return sim::Bench::open(dir);
    throw;
  }
}

}  // namespace

std::unique_ptr<sim::Bench> open_bench(const CopierChoice& choice, const std::string& name,
                                       int& result) {
  std::unique_ptr<sim::Bench> bench;
  // A bench another program holds is waited for; a break ends the wait.
  sim::set_hold_wait({name, [] { check_break(); }, {}});
  try {
    if (choice.unnamed) {
      // Whoever forgot MCCOPIER=hw with a copier cabled learns that the
      // results are the simulation's.
      std::fprintf(stderr,
                   "%s: no MCCOPIER: the simulated copier in %s; MCCOPIER=hw drives a real one\n",
                   name.c_str(), choice.dir.c_str());
    }
    if (choice.create_demo) {
      bench = open_default_bench(choice.dir, name);
    } else if (!sim::Bench::exists(choice.dir)) {
      std::fprintf(stderr, "%s: no simulated bench in %s (make one with: mcrig init %s)\n",
                   name.c_str(), choice.dir.c_str(), choice.dir.c_str());
      result = R_NOCOP;
      return nullptr;
    } else {
      bench = sim::Bench::open(choice.dir);
    }
    // Driven here, never while mcrig serve offers it on its terminal.
    bench->claim_driving();
  } catch (const BreakSignal&) {
    std::fprintf(stderr, "%s: break while waiting for the simulated bench %s\n", name.c_str(),
                 choice.dir.c_str());
    result = R_BREAK;
    return nullptr;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: simulated bench %s: no memory left to open it\n", name.c_str(),
                 choice.dir.c_str());
    result = R_NOMEM;
    return nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: simulated bench %s: %s\n", name.c_str(), choice.dir.c_str(),
                 e.what());
    result = R_NOCOP;
    return nullptr;
  }
  return bench;
}

const char* trace_file() {
  const char* trace = std::getenv("MCTRACE");
  return trace != nullptr && trace[0] != '\0' ? trace : nullptr;
}

}  // namespace mc
