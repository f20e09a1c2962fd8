// The program harness of the parallel tools: picks the copier, builds the
// link and the pack access on it, runs the tool, turns a break into a
// clean end, and saves the simulated bench.
#include "frame/program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "link/parallel/parallel_port.h"
#include "pack/pack.h"
#include "pack/parallel_pack_access.h"
#include "platform/break.h"
#include "platform/clock.h"
#include "platform/raw_port_io.h"
#include "sim/bench.h"
#include "sim/store.h"

namespace mc {

namespace fs = std::filesystem;

namespace {

sim::Bench* g_running_bench = nullptr;

int exit_status(int code) { return code & 0xFF; }

std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "mc";
  return fs::path(argv[0]).filename().string();
}

// The break signals are held back while a run is being wound up, so that
// a second Ctrl-C cannot cut the power-off or the save in two. A break
// that arrives meanwhile has nothing left to stop and is dropped.
class BreakHold {
 public:
  void hold() {
    if (held_) return;
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
    held_ = true;
    g_break_signal = 0;
  }
  ~BreakHold() {
    if (!held_) return;
    sigprocmask(SIG_SETMASK, &old_, nullptr);
    g_break_signal = 0;
  }

 private:
  sigset_t old_{};
  bool held_ = false;
};

std::unique_ptr<sim::Bench> open_default_bench(const std::string& dir) {
  if (sim::Bench::exists(dir)) return sim::Bench::open(dir);
  std::error_code ec;
  fs::create_directories(fs::path(dir).parent_path(), ec);
  try {
    return sim::Bench::create_demo(dir);
  } catch (const sim::BenchError&) {
    // Another program may have made it in the meantime.
    if (sim::Bench::exists(dir)) return sim::Bench::open(dir);
    throw;
  }
}

// Leaves the copier safe and the terminal as it was after a break or a
// failure that unwound the tool.
// Each step runs even when an earlier one fails.
template <class F>
void step(const std::string& name, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
  } catch (...) {
  }
}

void wind_up(const std::string& name, Frame& frame, ParallelPort& port, ParallelPackAccess& zz,
             bool show_break) {
  // The port registers are only driven once the port was chosen; before
  // that there is nothing under power.
  if (port.data_port != 0) step(name, [&] { zz.zz_poff(); });
  if (show_break) step(name, [&] { frame.c_err(R_BREAK); });
  step(name, [&] { frame.ut_soff(); });
  step(name, [&] { frame.ut_koff(); });
  step(name, [&] { frame.ut_zzend(); });
}

}  // namespace

bool choose_copier(CopierChoice& choice, std::string& error) {
  const char* env = std::getenv("MCCOPIER");
  const std::string value = env != nullptr ? env : "";
  choice = CopierChoice{};
  if (value.empty() || value == "sim") {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
      base = xdg;
    } else {
      const char* home = std::getenv("HOME");
      if (home == nullptr || home[0] == '\0') {
        error =
            "neither XDG_DATA_HOME nor HOME is set, so there is no place for the "
            "simulated bench; set MCCOPIER=sim:DIR";
        return false;
      }
      base = std::string(home) + "/.local/share";
    }
    choice.kind = CopierChoice::Kind::sim;
    choice.dir = base + "/memcart/rig";
    choice.create_demo = true;
    return true;
  }
  if (value.rfind("sim:", 0) == 0) {
    choice.kind = CopierChoice::Kind::sim;
    choice.dir = value.substr(4);
    if (choice.dir.empty()) {
      error = "MCCOPIER=sim: names no bench directory (use sim:DIR)";
      return false;
    }
    return true;
  }
  if (value == "hw") {
    choice.kind = CopierChoice::Kind::hw;
    return true;
  }
  error = "MCCOPIER=" + value + " is not a copier: use sim, sim:DIR or hw";
  return false;
}

void save_bench_now() {
  if (g_running_bench != nullptr) g_running_bench->save();
}

int run_parallel_tool(int argc, char** argv, const ToolMain& tool) {
  const std::string name = program_name(argc, argv);
  install_break_handlers();

  CopierChoice choice;
  std::string error;
  if (!choose_copier(choice, error)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return exit_status(R_BPARM);
  }

  std::unique_ptr<sim::Bench> bench;
  std::unique_ptr<RawPortIo> raw;
  HostClock host_clock;
  PortIo* io = nullptr;
  Clock* clock = nullptr;
  PcBios bios;
  if (choice.kind == CopierChoice::Kind::sim) {
    // A bench another program holds is waited for; a break ends the wait.
    sim::set_hold_wait({name, [] { check_break(); }});
    try {
      if (choice.create_demo) {
        bench = open_default_bench(choice.dir);
      } else if (!sim::Bench::exists(choice.dir)) {
        std::fprintf(stderr, "%s: no simulated bench in %s (make one with: mcrig init %s)\n",
                     name.c_str(), choice.dir.c_str(), choice.dir.c_str());
        return exit_status(R_NOCOP);
      } else {
        bench = sim::Bench::open(choice.dir);
      }
    } catch (const BreakSignal&) {
      std::fprintf(stderr, "%s: break while waiting for the simulated bench %s\n", name.c_str(),
                   choice.dir.c_str());
      return exit_status(R_BREAK);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: simulated bench %s: %s\n", name.c_str(), choice.dir.c_str(),
                   e.what());
      return exit_status(R_NOCOP);
    }
    if (const char* trace = std::getenv("MCTRACE"); trace != nullptr && trace[0] != '\0') {
      try {
        bench->open_vcd(trace);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: MCTRACE=%s: %s\n", name.c_str(), trace, e.what());
        return exit_status(R_FOPEN);
      }
    }
    io = bench.get();
    clock = &bench->clock();
    bios = bench->bios();
  } else {
    raw = RawPortIo::open(error);
    if (!raw) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
      return exit_status(R_PORT);
    }
    io = raw.get();
    clock = &host_clock;
  }

  ParallelPort port(*io, *clock, bios);
  ParallelPackAccess zz(port);
  Frame frame;
  frame.zz = &zz;
  g_running_bench = bench.get();

  int status = 0;
  BreakHold hold;
  try {
    status = exit_status(tool(frame, zz, argc, argv));
    hold.hold();
    // The tool switches the packs off itself; a run must never end with
    // them still powered, whatever the tool did.
    if (port.data_port != 0 && (port.zzb_ctl2 & 3) != 0) zz.zz_poff();
  } catch (const BreakSignal&) {
    hold.hold();
    wind_up(name, frame, port, zz, true);
    status = exit_status(R_BREAK);
  } catch (const std::exception& e) {
    hold.hold();
    wind_up(name, frame, port, zz, false);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    status = exit_status(-1);
  } catch (...) {
    hold.hold();
    wind_up(name, frame, port, zz, false);
    std::fprintf(stderr, "%s: the run failed unexpectedly\n", name.c_str());
    status = exit_status(-1);
  }

  g_running_bench = nullptr;
  if (bench) {
    try {
      bench->save();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: the simulated bench could not be saved: %s\n", name.c_str(),
                   e.what());
      if (status == 0) status = exit_status(R_FWRIT);
    }
  }
  return status;
}

}  // namespace mc
