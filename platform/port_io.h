// SPDX-License-Identifier: GPL-2.0-or-later
// Port input and output, as the PC's in/out instructions give them.
#pragma once

#include <cstdint>
#include <string>

namespace mc {

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual std::uint8_t in(std::uint16_t port) = 0;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
  // Asks for the registers first to first + count - 1 before a run drives
  // them: true, or false with the reason in error. Where every register
  // is always there (a simulated bench) there is nothing to ask.
  virtual bool claim_ports(std::uint16_t /*first*/, std::uint16_t /*count*/,
                           std::string& /*error*/) {
    return true;
  }
  // What more there is to say of a base that does not answer as a port
  // (its control register does not keep what is written): "" or a
  // sentence.
  virtual std::string absent_port(std::uint16_t /*base*/) { return ""; }
  // The address a register the driver names is at (a port layer may lead
  // the legacy bases elsewhere).
  virtual std::uint16_t address_of(std::uint16_t port) { return port; }
};

}  // namespace mc
