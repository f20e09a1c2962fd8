// SPDX-License-Identifier: GPL-2.0-or-later
// The copier back ends and the connections over them.
#include "copier/backends.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "copier/connection_pack_access.h"
#include "copier/realtime.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "pack/pack.h"
#include "platform/break.h"
#include "platform/host_tty_line.h"
#include "platform/lpt.h"
#include "platform/raw_port_io.h"
#include "platform/standard_fds.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/serial_copier.h"
#include "sim/store.h"

namespace mc {

namespace fs = std::filesystem;

[[noreturn]] static void refuse_closed() { throw std::logic_error("the copier is not open yet"); }

std::uint8_t ClosedCopier::in(std::uint16_t /*port*/) { refuse_closed(); }
void ClosedCopier::out(std::uint16_t /*port*/, std::uint8_t /*value*/) { refuse_closed(); }
void ClosedCopier::wait_ms(std::uint32_t /*n*/) { refuse_closed(); }
void ClosedCopier::wait_us(std::uint32_t /*n*/) { refuse_closed(); }
std::uint32_t ClosedCopier::tick_passes() { refuse_closed(); }
bool ClosedCopier::wait_input(int /*fd*/, std::uint64_t /*deadline_us*/) { refuse_closed(); }
bool ClosedCopier::wait_sent(int /*fd*/, std::uint64_t /*deadline_us*/) { refuse_closed(); }

namespace {

// The default bench, made as the demo bench when there is none (which
// standard error is told).
std::unique_ptr<sim::Bench> open_default_bench(const std::string& dir, const std::string& name) {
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
    bench->claim_link();
  } catch (const BreakSignal&) {
    std::fprintf(stderr, "%s: break while waiting for the simulated bench %s\n", name.c_str(),
                 choice.dir.c_str());
    result = R_BREAK;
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

// The simulated bench, driven in-process through its port; MCTRACE names
// the file it traces the port's lines into.
class SimulatedParallelBackend final : public ParallelBackend {
 public:
  SimulatedParallelBackend(std::unique_ptr<sim::Bench> bench, std::optional<LptPort> lpt,
                           PackState& state)
      : hold_(std::move(bench)),
        lpt_(hold_.bench(), lpt, false),
        port_(lpt_, hold_.bench().clock(), hold_.bench().bios()),
        zz_(port_, state) {}
  PackAccess& pack_access() override { return zz_; }
  PortIo& io() override { return lpt_; }
  Clock& clock() override { return hold_.bench().clock(); }
  void save() override { hold_.save(); }
  void finish() override {
    lpt_.release();  // the port card as found before the bench is saved
    hold_.finish();
  }
  void key_wait_starting() override { hold_.key_wait_starting(); }
  void key_wait_ended() override { hold_.key_wait_ended(); }

 private:
  BenchHold hold_;
  LptAccess lpt_;
  ParallelPort port_;
  ParallelPackAccess zz_;
};

std::unique_ptr<ParallelBackend> open_simulated_parallel(const CopierChoice& choice,
                                                         const std::string& name, PackState& state,
                                                         int& result) {
  std::string lpt_error;
  const std::optional<LptPort> lpt = read_mclpt(lpt_error);
  if (!lpt_error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), lpt_error.c_str());
    result = R_BPARM;
    return nullptr;
  }
  std::unique_ptr<sim::Bench> bench = open_bench(choice, name, result);
  if (!bench) return nullptr;
  if (const char* trace = trace_file(); trace != nullptr) {
    try {
      bench->open_vcd(trace);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: MCTRACE=%s: %s\n", name.c_str(), trace, e.what());
      result = R_FOPEN;
      return nullptr;
    }
  }
  return std::make_unique<SimulatedParallelBackend>(std::move(bench), lpt, state);
}

// Real hardware: raw port access and the host's clock; the BIOS words
// keep their defaults. While the link is open the process runs with its
// memory locked and at real-time priority where the system permits it, so
// that a programming pulse is as long as the clock's wait.
class HardwareParallelBackend final : public ParallelBackend {
 public:
  HardwareParallelBackend(std::unique_ptr<RawPortIo> raw, std::optional<LptPort> lpt,
                          const std::string& program, PackState& state)
      : raw_(std::move(raw)),
        lpt_(*raw_, lpt, true),
        hold_(program),
        port_(lpt_, clock_, PcBios{}),
        zz_(port_, state) {}
  PackAccess& pack_access() override { return zz_; }
  PortIo& io() override { return lpt_; }
  Clock& clock() override { return clock_; }
  void finish() override {
    lpt_.release();
    hold_.release();
  }
  std::string device() override {
    if (port_.data_port == 0) return "";
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(port_.data_port));
    return text;
  }

 private:
  std::unique_ptr<RawPortIo> raw_;
  LptAccess lpt_;
  HostClock clock_;
  RealtimeHold hold_;
  ParallelPort port_;
  ParallelPackAccess zz_;
};

std::unique_ptr<ParallelBackend> open_hardware_parallel(const CopierChoice& /*choice*/,
                                                        const std::string& name, PackState& state,
                                                        int& result) {
  std::string error;
  const std::optional<LptPort> lpt = read_mclpt(error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    result = R_BPARM;
    return nullptr;
  }
  std::unique_ptr<RawPortIo> raw = RawPortIo::open(error);
  if (!raw) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    result = R_PORT;
    return nullptr;
  }
  return std::make_unique<HardwareParallelBackend>(std::move(raw), lpt, name, state);
}

// The simulated bench's serial copier, its controller in this process on
// a pseudo-terminal pair that COM1 and COM2 both lead to, in bench time.
// MCTRACE names the file it traces the frames into.
class SimulatedSerialBackend final : public Backend {
 public:
  SimulatedSerialBackend(std::unique_ptr<sim::Bench> bench,
                         std::unique_ptr<sim::SerialCopier> copier, PackState& state)
      : hold_(std::move(bench)),
        copier_(std::move(copier)),
        dev_(hold_.bench().clock(), *copier_, {copier_->path(), copier_->path()}, copier_->host()),
        zz_(dev_, state) {}
  PackAccess& pack_access() override { return zz_; }
  void save() override { hold_.save(); }
  void finish() override { hold_.finish(); }
  void key_wait_starting() override { hold_.key_wait_starting(); }
  void key_wait_ended() override { hold_.key_wait_ended(); }
  std::string port_failure() override { return dev_.host_error(); }
  std::string device() override { return dev_.device_name(); }

 private:
  BenchHold hold_;
  std::unique_ptr<sim::SerialCopier> copier_;
  SerialDevices dev_;
  SerialPackAccess zz_;
};

std::unique_ptr<Backend> open_simulated_serial(const CopierChoice& choice, const std::string& name,
                                               PackState& state, int& result) {
  std::unique_ptr<sim::Bench> bench = open_bench(choice, name, result);
  if (!bench) return nullptr;
  const char* trace = trace_file();
  std::unique_ptr<sim::SerialCopier> copier;
  try {
    copier = sim::SerialCopier::open(*bench, trace != nullptr ? trace : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s%s: %s\n", name.c_str(), trace != nullptr ? "MCTRACE=" : "",
                 trace != nullptr ? trace : "the serial copier", e.what());
    result = trace != nullptr ? R_FOPEN : R_NOCOP;
    return nullptr;
  }
  return std::make_unique<SimulatedSerialBackend>(std::move(bench), std::move(copier), state);
}

// The devices of COM1 and COM2 on the host: MCCOM1 and MCCOM2, or the
// first two serial ports.
std::array<std::string, 2> host_com_devices() {
  const char* defaults[2] = {"/dev/ttyS0", "/dev/ttyS1"};
  const char* names[2] = {"MCCOM1", "MCCOM2"};
  std::array<std::string, 2> com;
  for (std::size_t i = 0; i < 2; ++i) {
    const char* v = std::getenv(names[i]);
    com[i] = (v != nullptr && v[0] != '\0') ? v : defaults[i];
  }
  return com;
}

// A serial copier on the host's serial ports: MCCOM1 and MCCOM2 name the
// devices of COM1 and COM2 (a UART, a USB adapter, or the terminal that
// mcrig serve offers); waits are in host time, with the process locked in
// memory and at real-time priority as for the parallel copier.
class HardwareSerialBackend final : public Backend {
 public:
  HardwareSerialBackend(const std::string& program, PackState& state)
      : line_(clock_),
        hold_(program),
        dev_(clock_, line_, host_com_devices(), host_),
        zz_(dev_, state) {}
  PackAccess& pack_access() override { return zz_; }
  void finish() override { hold_.release(); }
  std::string port_failure() override { return dev_.host_error(); }
  std::string device() override { return dev_.device_name(); }

 private:
  HostClock clock_;
  HostTtyLine line_;
  RealtimeHold hold_;
  TtyHost host_;
  SerialDevices dev_;
  SerialPackAccess zz_;
};

std::unique_ptr<Backend> open_hardware_serial(const CopierChoice& /*choice*/,
                                              const std::string& name, PackState& state,
                                              int& /*result*/) {
  // The device is opened when the program opens its port, so that a port
  // that cannot be opened gets the program's own message.
  return std::make_unique<HardwareSerialBackend>(name, state);
}

// A parallel back end's opener as a row of the table holds it.
template <auto Open>
std::unique_ptr<Backend> as_backend(const CopierChoice& choice, const std::string& name,
                                    PackState& state, int& result) {
  return Open(choice, name, state, result);
}

// A connection over the back end MCCOPIER names for its link, opened when
// the run first needs the copier; what the run asks of the copier beside
// the pack access goes to the back end. The tool holds the connection's
// pack access from the start; the back end's, made over its devices once
// they exist, works on the same state and does the work from then on.
// After a failure of the back end nothing more is asked of it: a bench
// that could not be taken again is not saved over what others made of it
// meanwhile.
class BackendConnection final : public Connection {
 public:
  BackendConnection(const CopierLink& link, std::string program)
      : link_(link), program_(std::move(program)) {}

  PackAccess& pack_access() override { return zz_; }
  int open(const char*& name) override {
    if (backend_) return 0;
    int result = R_NOCOP;
    std::unique_ptr<Backend> backend = open_backend(link_, program_, zz_.st, result);
    if (!backend) {
      // Only a trace file that cannot be made fails with R_FOPEN.
      const char* trace = result == R_FOPEN ? trace_file() : nullptr;
      name = trace != nullptr ? trace : "";
      return result;
    }
    backend_ = std::move(backend);
    zz_.attach(backend_->pack_access());
    return 0;
  }
  void leave_safe() override {
    if (backend_) Connection::leave_safe();
  }
  bool powered() override { return backend_ && Connection::powered(); }
  void save() override {
    guard(R_FWRIT, "the simulated bench could not be saved", [this] { backend_->save(); });
  }
  void finish() override {
    if (backend_ && !failed_) backend_->finish();
  }
  void key_wait_starting() override {
    guard(R_FWRIT, "the simulated bench could not be saved",
          [this] { backend_->key_wait_starting(); });
  }
  void key_wait_ended() override {
    guard(R_NOCOP, "the simulated bench could not be taken again",
          [this] { backend_->key_wait_ended(); });
  }
  std::string port_failure() override { return backend_ ? backend_->port_failure() : ""; }
  std::string device() override { return backend_ ? backend_->device() : ""; }

 private:
  // Runs a step of the back end; its failure (a break aside) ends the
  // run with result.
  template <class F>
  void guard(int result, const char* what, F&& f) {
    if (!backend_ || failed_) return;
    try {
      f();
    } catch (const BreakSignal&) {
      throw;
    } catch (const std::exception& e) {
      failed_ = true;
      std::fprintf(stderr, "%s: %s: %s\n", program_.c_str(), what, e.what());
      throw CopierFailure(result, std::string(what) + ": " + e.what());
    }
  }

  const CopierLink& link_;
  std::string program_;
  ConnectionPackAccess zz_;  // outlives the back end's, which works on its state
  std::unique_ptr<Backend> backend_;
  bool failed_ = false;
};

constexpr const CopierLink* kLinks[] = {&kParallelLink, &kSerialLink};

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
    choice.unnamed = value.empty();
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

const CopierLink kParallelLink{"parallel", &as_backend<open_simulated_parallel>,
                               &as_backend<open_hardware_parallel>};
const CopierLink kSerialLink{"serial", &open_simulated_serial, &open_hardware_serial};

std::span<const CopierLink* const> copier_links() { return kLinks; }

std::unique_ptr<ParallelBackend> open_parallel_backend(const CopierChoice& choice,
                                                       const std::string& program, PackState& state,
                                                       int& result) {
  return choice.kind == CopierChoice::Kind::hw
             ? open_hardware_parallel(choice, program, state, result)
             : open_simulated_parallel(choice, program, state, result);
}

std::unique_ptr<Backend> open_backend(const CopierLink& link, const std::string& program,
                                      PackState& state, int& result) {
  CopierChoice choice;
  std::string error;
  if (!choose_copier(choice, error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    result = R_BPARM;
    return nullptr;
  }
  const OpenBackend open = choice.kind == CopierChoice::Kind::hw ? link.hardware : link.simulated;
  if (open == nullptr) {
    std::fprintf(stderr, "%s: this copier is not available over this link\n", program.c_str());
    result = R_NOCOP;
    return nullptr;
  }
  return open(choice, program, state, result);
}

std::unique_ptr<Connection> connect(const CopierLink& link, const std::string& program) {
  return std::make_unique<BackendConnection>(link, program);
}

int run_copier_program(const ProgramDescriptor& program, const CopierLink& link, int argc,
                       char** argv, const ToolMain& tool) {
  open_closed_standard_fds();
  const std::string name = program_name(argc, argv);
  std::unique_ptr<Connection> connection = connect(link, name);
  return run_program(program, *connection, argc, argv, tool);
}

}  // namespace mc
