#include "flash/open_copier.h"

#include <cstdlib>
#include <filesystem>

#include "frame/program.h"

namespace mc::flash {

bool open_copier(FlashCopier& copier, std::string& error) {
  CopierChoice choice;
  if (!choose_copier(choice, error)) return false;
  if (choice.kind == CopierChoice::Kind::hw) {
    copier.raw = RawPortIo::open(error);
    if (!copier.raw) return false;
    copier.host_clock = std::make_unique<HostClock>();
    copier.timed = std::make_unique<TimedPortIo>(*copier.raw, *copier.host_clock);
    copier.io = copier.timed.get();
    copier.clock = copier.host_clock.get();
    copier.hardware = true;
    return true;
  }
  try {
    if (sim::Bench::exists(choice.dir)) {
      copier.bench = sim::Bench::open(choice.dir);
    } else if (choice.create_demo) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(choice.dir).parent_path(), ec);
      copier.bench = sim::Bench::create_demo(choice.dir);
    } else {
      error = "no simulated bench in " + choice.dir + " (make one with: mcrig init " + choice.dir +
              ")";
      return false;
    }
    if (const char* trace = std::getenv("MCTRACE"); trace != nullptr && trace[0] != '\0') {
      copier.bench->open_vcd(trace);
    }
  } catch (const std::exception& e) {
    error = "simulated bench " + choice.dir + ": " + e.what();
    return false;
  }
  copier.io = copier.bench.get();
  copier.clock = &copier.bench->clock();
  return true;
}

}  // namespace mc::flash
