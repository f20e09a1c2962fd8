// SPDX-License-Identifier: GPL-2.0-or-later
#include "flash/open_copier.h"

#include <cstdio>
#include <string>

namespace mc::flash {

// Fills copier in dependency order: the back end comes first, and io and clock are borrowed from
// it, so they are valid only while copier.backend lives. On hardware, timed wraps that io and then
// replaces it, so port traffic passes through the wrapper.
bool open_copier(FlashCopier& copier) {
  static const std::string kName = "mcflash";
  CopierChoice choice;
  std::string error;
  if (!choose_copier(choice, error)) {
    std::fprintf(stderr, "%s: %s\n", kName.c_str(), error.c_str());
    return false;
  }
  int status = 0;
  copier.backend = open_parallel_backend(choice, kName, copier.unused, status);
  if (!copier.backend) return false;
  copier.hardware = choice.kind == CopierChoice::Kind::hw;
  copier.io = &copier.backend->io();
  copier.clock = &copier.backend->clock();
  if (copier.hardware) {
    copier.timed = std::make_unique<TimedPortIo>(*copier.io, *copier.clock);
    copier.io = copier.timed.get();
  }
  return true;
}

}  // namespace mc::flash
