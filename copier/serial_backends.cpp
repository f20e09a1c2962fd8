// SPDX-License-Identifier: GPL-2.0-or-later
// The serial link's back ends (the simulated bench's serial copier, a
// copier on the host's serial ports) and its row of the table of back
// ends.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "copier/backends.h"
#include "copier/bench_hold.h"
#include "copier/realtime.h"
#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "pack/pack.h"
#include "platform/host_tty_line.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/serial_copier.h"

namespace mc {

namespace {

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
  std::uint64_t now_us() override { return hold_.bench().clock().now_us(); }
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
  // The serial copier changes the bench in every run (its display, its
  // RAM): a bench that cannot be saved is said at once, before the work.
  if (const std::string why = bench->cannot_save(); !why.empty()) {
    std::fprintf(stderr, "%s: the simulated bench cannot be saved: %s\n", name.c_str(),
                 why.c_str());
    result = R_FWRIT;
    return nullptr;
  }
  const char* trace = trace_file();
  std::unique_ptr<sim::SerialCopier> copier;
  try {
    copier = sim::SerialCopier::open(*bench, trace != nullptr ? trace : "");
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: the serial copier: no memory left to start it\n", name.c_str());
    result = R_NOMEM;
    return nullptr;
  } catch (const std::system_error& e) {
    // Its thread could not be started: no memory left for its stack.
    const bool memory = e.code() == std::errc::resource_unavailable_try_again ||
                        e.code() == std::errc::not_enough_memory;
    std::fprintf(stderr, "%s: %s%s: %s\n", name.c_str(), trace != nullptr ? "MCTRACE=" : "",
                 trace != nullptr ? trace : "the serial copier", e.what());
    result = memory ? R_NOMEM : trace != nullptr ? R_FOPEN : R_NOCOP;
    return nullptr;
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
  std::uint64_t now_us() override { return clock_.now_us(); }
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

}  // namespace

const LinkBackends kSerialBackends{
    .name = "serial", .simulated = &open_simulated_serial, .hardware = &open_hardware_serial};

}  // namespace mc
