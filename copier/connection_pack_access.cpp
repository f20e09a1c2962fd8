// SPDX-License-Identifier: GPL-2.0-or-later
#include "copier/connection_pack_access.h"

#include <stdexcept>

namespace mc {

// Hands calls on to the back end's pack access that attach stored. It must work on this object's
// own state, and until then opened throws std::logic_error.
void ConnectionPackAccess::attach(PackAccess& opened) {
  if (&opened.st != &st) throw std::logic_error("a pack access on other state");
  opened_ = &opened;
}

PackAccess& ConnectionPackAccess::opened() const {
  if (opened_ == nullptr) throw std::logic_error("the copier is not open yet");
  return *opened_;
}

std::uint32_t ConnectionPackAccess::delay_calibration() const {
  return opened().delay_calibration();
}

}  // namespace mc
