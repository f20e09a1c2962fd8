// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel link's back ends (the simulated bench, real hardware) and
// its row of the table of back ends.
#include "copier/parallel_backends.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "copier/bench_hold.h"
#include "copier/realtime.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "pack/pack.h"
#include "platform/lpt.h"
#include "platform/raw_port_io.h"
#include "sim/bench.h"

namespace mc {

namespace {

// The simulated bench, driven in-process through its port; MCTRACE names
// the file it traces the port's lines into.
class SimulatedParallelBackend final : public ParallelBackend {
 public:
  SimulatedParallelBackend(std::unique_ptr<sim::Bench> bench, std::optional<LptPort> lpt,
                           PackState& state)
      : hold_(std::move(bench)),
        lpt_(hold_.bench(), lpt, LptHost{hold_.bench().port_list(), std::nullopt}),
        port_(lpt_, hold_.bench().clock(), hold_.bench().bios()),
        zz_(port_, state) {}
  PackAccess& pack_access() override { return zz_; }
  PortIo& io() override { return lpt_; }
  Clock& clock() override { return hold_.bench().clock(); }
  std::uint64_t now_us() override { return hold_.bench().clock().now_us(); }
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
  // The bench's PC lists its port card as its kernel would.
  if (lpt) {
    if (const std::string why = listed_conflict(bench->port_list(), *lpt); !why.empty()) {
      std::fprintf(stderr, "%s: MCLPT=%s: %s\n", name.c_str(), std::getenv("MCLPT"), why.c_str());
      result = R_BPARM;
      return nullptr;
    }
  }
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
  HardwareParallelBackend(std::unique_ptr<RawPortIo> raw, std::optional<LptPort> lpt, LptHost host,
                          const std::string& program, PackState& state)
      : raw_(std::move(raw)),
        lpt_(*raw_, lpt, std::move(host)),
        hold_(program),
        port_(lpt_, clock_, PcBios{}),
        zz_(port_, state) {}
  PackAccess& pack_access() override { return zz_; }
  PortIo& io() override { return lpt_; }
  Clock& clock() override { return clock_; }
  std::uint64_t now_us() override { return clock_.now_us(); }
  void finish() override {
    lpt_.release();
    hold_.release();
  }
  void leave_safe_after_fault() override { zz_.leave_safe(); }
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
  const HostFiles files;  // the host's own /proc, /sys and /dev
  LptHost host = LptHost::of(files);
  if (lpt) {
    if (const std::string why = listed_conflict(host.port_list, *lpt); !why.empty()) {
      std::fprintf(stderr, "%s: MCLPT=%s: %s\n", name.c_str(), std::getenv("MCLPT"), why.c_str());
      result = R_BPARM;
      return nullptr;
    }
  }
  std::unique_ptr<RawPortIo> raw = RawPortIo::open(error, files);
  if (!raw) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    result = R_PORT;
    return nullptr;
  }
  return std::make_unique<HardwareParallelBackend>(std::move(raw), lpt, std::move(host), name,
                                                   state);
}

// A parallel back end's opener as a row of the table holds it.
template <auto Open>
std::unique_ptr<Backend> as_backend(const CopierChoice& choice, const std::string& name,
                                    PackState& state, int& result) {
  return Open(choice, name, state, result);
}

}  // namespace

const LinkBackends kParallelBackends{.name = "parallel",
                                     .simulated = &as_backend<open_simulated_parallel>,
                                     .hardware = &as_backend<open_hardware_parallel>};

std::unique_ptr<ParallelBackend> open_parallel_backend(const CopierChoice& choice,
                                                       const std::string& program, PackState& state,
                                                       int& result) {
  return choice.kind == CopierChoice::Kind::hw
             ? open_hardware_parallel(choice, program, state, result)
             : open_simulated_parallel(choice, program, state, result);
}

}  // namespace mc
