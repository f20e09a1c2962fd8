// SPDX-License-Identifier: GPL-2.0-or-later
// The copier MCFLASH drives, from the table of copier back ends (the
// parallel link, simulated or real). On real hardware counter 0 of the PC
// timer is stood in for on the host clock and program pulses are timed
// on it.
#pragma once

#include <memory>

#include "copier/parallel_backends.h"
#include "platform/pc_timer.h"

namespace mc::flash {

struct FlashCopier {
  PackState unused;  // the state of the back end's own pack access, which mcflash does not use
  std::unique_ptr<ParallelBackend> backend;
  std::unique_ptr<TimedPortIo> timed;  // real hardware only
  PortIo* io = nullptr;
  Clock* clock = nullptr;
  bool hardware = false;
};

// Opens the copier MCCOPIER names; false, with the reason written to
// standard error, when it cannot be had.
bool open_copier(FlashCopier& copier);

}  // namespace mc::flash
