// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel link's back ends as a program that makes its own variant of
// the port driver (mcflash) reaches them: what the driver runs on.
#pragma once

#include <memory>
#include <string>

#include "copier/backends.h"
#include "platform/clock.h"
#include "platform/port_io.h"

namespace mc {

// The parallel link's back ends: what the port driver runs on, for a
// program (mcflash) that makes its own variant of the driver over it.
class ParallelBackend : public Backend {
 public:
  virtual PortIo& io() = 0;
  virtual Clock& clock() = 0;
};

// The parallel back end for a choice (mcflash's); as OpenBackend.
std::unique_ptr<ParallelBackend> open_parallel_backend(const CopierChoice& choice,
                                                       const std::string& program, PackState& state,
                                                       int& result);

}  // namespace mc
