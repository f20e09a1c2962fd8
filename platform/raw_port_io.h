// SPDX-License-Identifier: GPL-2.0-or-later
// Port input and output on real x86 hardware under Linux. Only the ports a
// run uses are asked for, when it asks (claim), each range through the
// I/O permission bitmap (ioperm, which covers every port), never the I/O
// privilege level (iopl, which would open them all). It needs root or
// CAP_SYS_RAWIO; a kernel in lockdown (Secure Boot) refuses it to root as
// well, and a system without direct port access at all (a container, some
// virtual machines) is told apart from both.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/lpt.h"
#include "platform/port_io.h"

namespace mc {

class RawPortIo final : public PortIo {
 public:
  // The port access, or null with a message in error when this build has
  // no x86 processor. Nothing is asked for yet; files is where the
  // kernel's lockdown mode is read.
  static std::unique_ptr<RawPortIo> open(std::string& error, HostFiles files = {});
  ~RawPortIo() override;

  // A port the process was not given reads 0xFF and ignores writes; one
  // never asked for is asked for quietly at its first use.
  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;
  bool claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) override;

  // The message for a refusal of port with errno e, the kernel's
  // lockdown mode beside it ("" when not locked down).
  static std::string refusal(std::uint16_t port, int e, const std::string& lockdown = "");

 private:
  explicit RawPortIo(HostFiles files) : files_(std::move(files)) {}
  bool allowed(std::uint16_t port);
  HostFiles files_;
  std::bitset<0x10000> allowed_;
  std::bitset<0x10000> asked_;
};

}  // namespace mc
