// The copier MCFLASH drives, as MCCOPIER names it: the simulated bench
// (with its PC timer and loop speed) or real hardware (raw port access,
// counter 0 stood in for on the host clock, program pulses timed on it).
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/pc_timer.h"
#include "platform/port_io.h"
#include "platform/raw_port_io.h"
#include "sim/bench.h"

namespace mc::flash {

struct FlashCopier {
  std::unique_ptr<sim::Bench> bench;  // simulated: saved at the end of the run
  std::unique_ptr<RawPortIo> raw;
  std::unique_ptr<HostClock> host_clock;
  std::unique_ptr<TimedPortIo> timed;
  PortIo* io = nullptr;
  Clock* clock = nullptr;
  bool hardware = false;
};

// Opens the copier; false with a message in error when it cannot be had.
bool open_copier(FlashCopier& copier, std::string& error);

}  // namespace mc::flash
