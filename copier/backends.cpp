// The copier back ends and the connections over them.
#include "copier/backends.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "copier/realtime.h"
#include "link/parallel/parallel_port.h"
#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "pack/pack.h"
#include "pack/parallel_pack_access.h"
#include "platform/break.h"
#include "platform/host_tty_line.h"
#include "platform/raw_port_io.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/serial_copier.h"
#include "sim/store.h"

namespace mc {

namespace fs = std::filesystem;

namespace {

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

// A simulated bench: its clock and BIOS words, saved when the run has
// changed it and at the end.
class BenchBackend : public Backend {
 public:
  explicit BenchBackend(std::unique_ptr<sim::Bench> bench) : bench_(std::move(bench)) {
    clock = &bench_->clock();
    bios = bench_->bios();
  }
  sim::Bench& bench() { return *bench_; }
  void save() override { bench_->save(); }
  // At a key wait the bench is saved and let go, so that packs can be
  // swapped with mcrig; after the key it is taken again with the sockets
  // as they are then. Silence mode never waits, so it holds the bench for
  // the whole run.
  void key_wait_starting() override { bench_->release(); }
  void key_wait_ended() override { bench_->take(); }
  void finish() override {
    try {
      bench_->save();
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("the simulated bench could not be saved: ") + e.what());
    }
  }

 private:
  std::unique_ptr<sim::Bench> bench_;
};

// The simulated bench, driven in-process through its port; MCTRACE names
// the file it traces the port's lines into.
class SimulatedBackend final : public BenchBackend {
 public:
  explicit SimulatedBackend(std::unique_ptr<sim::Bench> b) : BenchBackend(std::move(b)) {
    io = &bench();
  }
};

// The bench MCCOPIER names; null with the reason on standard error.
std::unique_ptr<sim::Bench> open_bench(const CopierChoice& choice, const std::string& name,
                                       int& status) {
  std::unique_ptr<sim::Bench> bench;
  // A bench another program holds is waited for; a break ends the wait.
  sim::set_hold_wait({name, [] { check_break(); }});
  try {
    if (choice.create_demo) {
      bench = open_default_bench(choice.dir);
    } else if (!sim::Bench::exists(choice.dir)) {
      std::fprintf(stderr, "%s: no simulated bench in %s (make one with: mcrig init %s)\n",
                   name.c_str(), choice.dir.c_str(), choice.dir.c_str());
      status = exit_status(R_NOCOP);
      return nullptr;
    } else {
      bench = sim::Bench::open(choice.dir);
    }
  } catch (const BreakSignal&) {
    std::fprintf(stderr, "%s: break while waiting for the simulated bench %s\n", name.c_str(),
                 choice.dir.c_str());
    status = exit_status(R_BREAK);
    return nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: simulated bench %s: %s\n", name.c_str(), choice.dir.c_str(),
                 e.what());
    status = exit_status(R_NOCOP);
    return nullptr;
  }
  return bench;
}

const char* trace_file() {
  const char* trace = std::getenv("MCTRACE");
  return trace != nullptr && trace[0] != '\0' ? trace : nullptr;
}

std::unique_ptr<Backend> open_simulated(const CopierChoice& choice, const std::string& name,
                                        int& status) {
  std::unique_ptr<sim::Bench> bench = open_bench(choice, name, status);
  if (!bench) return nullptr;
  if (const char* trace = trace_file(); trace != nullptr) {
    try {
      bench->open_vcd(trace);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: MCTRACE=%s: %s\n", name.c_str(), trace, e.what());
      status = exit_status(R_FOPEN);
      return nullptr;
    }
  }
  return std::make_unique<SimulatedBackend>(std::move(bench));
}

// The simulated bench's serial copier, its controller in this process on
// a pseudo-terminal pair that COM1 and COM2 both lead to, in bench time.
// MCTRACE names the file it traces the frames into.
class SimulatedSerialBackend final : public BenchBackend {
 public:
  SimulatedSerialBackend(std::unique_ptr<sim::Bench> b, std::unique_ptr<sim::SerialCopier> copier)
      : BenchBackend(std::move(b)), copier_(std::move(copier)) {
    line = copier_.get();
    com = {copier_->path(), copier_->path()};
  }

 private:
  std::unique_ptr<sim::SerialCopier> copier_;
};

// Real hardware: raw port access and the host's clock; the BIOS words
// keep their defaults. While the link is open the process runs with its
// memory locked and at real-time priority where the system permits it, so
// that a programming pulse is as long as the clock's wait.
class HardwareBackend final : public Backend {
 public:
  HardwareBackend(std::unique_ptr<RawPortIo> raw, const std::string& program)
      : raw_(std::move(raw)), hold_(program) {
    io = raw_.get();
    clock = &clock_;
  }
  void finish() override { hold_.release(); }

 private:
  std::unique_ptr<RawPortIo> raw_;
  HostClock clock_;
  RealtimeHold hold_;
};

std::unique_ptr<Backend> open_simulated_serial(const CopierChoice& choice, const std::string& name,
                                               int& status) {
  std::unique_ptr<sim::Bench> bench = open_bench(choice, name, status);
  if (!bench) return nullptr;
  const char* trace = trace_file();
  std::unique_ptr<sim::SerialCopier> copier;
  try {
    copier = sim::SerialCopier::open(*bench, trace != nullptr ? trace : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s%s: %s\n", name.c_str(), trace != nullptr ? "MCTRACE=" : "",
                 trace != nullptr ? trace : "the serial copier", e.what());
    status = exit_status(trace != nullptr ? R_FOPEN : R_NOCOP);
    return nullptr;
  }
  return std::make_unique<SimulatedSerialBackend>(std::move(bench), std::move(copier));
}

std::unique_ptr<Backend> open_hardware_parallel(const CopierChoice& /*choice*/,
                                                const std::string& name, int& status) {
  std::string error;
  std::unique_ptr<RawPortIo> raw = RawPortIo::open(error);
  if (!raw) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    status = exit_status(R_PORT);
    return nullptr;
  }
  return std::make_unique<HardwareBackend>(std::move(raw), name);
}

// A serial copier on the host's serial ports: MCCOM1 and MCCOM2 name the
// devices of COM1 and COM2 (a UART, a USB adapter, or the terminal that
// mcrig serve offers); waits are in host time, with the process locked in
// memory and at real-time priority as for the parallel copier.
class HardwareSerialBackend final : public Backend {
 public:
  explicit HardwareSerialBackend(const std::string& program) : line_(clock_), hold_(program) {
    clock = &clock_;
    line = &line_;
    const char* defaults[2] = {"/dev/ttyS0", "/dev/ttyS1"};
    const char* names[2] = {"MCCOM1", "MCCOM2"};
    for (std::size_t i = 0; i < 2; ++i) {
      const char* v = std::getenv(names[i]);
      com[i] = (v != nullptr && v[0] != '\0') ? v : defaults[i];
    }
  }
  void finish() override { hold_.release(); }

 private:
  HostClock clock_;
  HostTtyLine line_;
  RealtimeHold hold_;
};

std::unique_ptr<Backend> open_hardware_serial(const CopierChoice& /*choice*/,
                                              const std::string& name, int& /*status*/) {
  // The device is opened when the program opens its port, so that a port
  // that cannot be opened gets the program's own message.
  return std::make_unique<HardwareSerialBackend>(name);
}

constexpr std::array kBackends{
    BackendEntry{Link::parallel, CopierChoice::Kind::sim, &open_simulated},
    BackendEntry{Link::parallel, CopierChoice::Kind::hw, &open_hardware_parallel},
    BackendEntry{Link::serial, CopierChoice::Kind::sim, &open_simulated_serial},
    BackendEntry{Link::serial, CopierChoice::Kind::hw, &open_hardware_serial},
};

// A connection over a back end: what the run asks of the copier beside
// the pack access goes to the back end.
class BackendConnection : public Connection {
 public:
  explicit BackendConnection(Backend& backend) : backend_(backend) {}
  void save() override { backend_.save(); }
  void finish() override { backend_.finish(); }
  void key_wait_starting() override { backend_.key_wait_starting(); }
  void key_wait_ended() override { backend_.key_wait_ended(); }

 private:
  Backend& backend_;
};

// The parallel link over a back end: the port driver and the pack access
// on it.
class ParallelConnection final : public BackendConnection {
 public:
  explicit ParallelConnection(Backend& backend)
      : BackendConnection(backend), port_(*backend.io, *backend.clock, backend.bios), zz_(port_) {}
  PackAccess& pack_access() override { return zz_; }

 private:
  ParallelPort port_;
  ParallelPackAccess zz_;
};

// The serial link over a back end: the serial and timer devices on its
// line, and the pack access on them.
class SerialConnection final : public BackendConnection {
 public:
  explicit SerialConnection(Backend& backend)
      : BackendConnection(backend),
        dev_(*backend.clock, *backend.line, backend.com, host_),
        zz_(dev_) {}
  PackAccess& pack_access() override { return zz_; }

 private:
  TtyHost host_;
  SerialDevices dev_;
  SerialPackAccess zz_;
};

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

std::span<const BackendEntry> backend_table() { return kBackends; }

std::unique_ptr<Backend> open_backend(Link link, const std::string& program, int& status) {
  CopierChoice choice;
  std::string error;
  if (!choose_copier(choice, error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    status = exit_status(R_BPARM);
    return nullptr;
  }
  for (const BackendEntry& entry : backend_table()) {
    if (entry.link == link && entry.kind == choice.kind) return entry.open(choice, program, status);
  }
  std::fprintf(stderr, "%s: this copier is not available over this link\n", program.c_str());
  status = exit_status(R_NOCOP);
  return nullptr;
}

std::unique_ptr<Connection> connect(Link link, Backend& backend) {
  switch (link) {
    case Link::parallel:
      return std::make_unique<ParallelConnection>(backend);
    case Link::serial:
      return std::make_unique<SerialConnection>(backend);
  }
  return nullptr;
}

int run_copier_program(const ProgramDescriptor& program, int argc, char** argv,
                       const ToolMain& tool) {
  const std::string name = program_name(argc, argv);
  install_break_handlers();
  int status = 0;
  std::unique_ptr<Backend> backend = open_backend(program.link, name, status);
  if (!backend) return status;
  std::unique_ptr<Connection> connection = connect(program.link, *backend);
  if (!connection) {
    std::fprintf(stderr, "%s: this link has no connection\n", name.c_str());
    return exit_status(R_NOCOP);
  }
  return run_program(program, *connection, argc, argv, tool);
}

}  // namespace mc
