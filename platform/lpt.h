// SPDX-License-Identifier: GPL-2.0-or-later
// The host's parallel port card: which port the copier is cabled to
// (MCLPT), where its ECP registers are (given, or found in /proc/ioports),
// the legacy bases the drivers name led to that port, the extended control
// register held in the byte mode for a run, and the kernel's /dev/parportN
// for that port claimed exclusively while the run drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/port_io.h"

namespace mc {

// The legacy parallel port bases a driver may name.
inline constexpr std::uint16_t kLegacyLptBases[3] = {0x3BC, 0x378, 0x278};

struct LptPort {
  std::uint16_t base = 0;
  std::optional<std::uint16_t> ecp;  // the ECP register block
};

// Reads MCLPT ("BASE" or "BASE,ECPBASE", hexadecimal with 0x). Unset or
// empty: nullopt with error empty. A malformed value: nullopt with error
// naming it.
std::optional<LptPort> read_mclpt(std::string& error);
std::optional<LptPort> parse_lpt(const std::string& value, std::string& error);

// A parallel port as /proc/ioports lists it: the parportN whose first
// range starts at base; its second range, when there is one, is the ECP
// register block.
struct IoportsEntry {
  int number = -1;  // N of parportN
  std::optional<std::uint16_t> ecp;
};
std::optional<IoportsEntry> find_parport(const std::string& ioports_text, std::uint16_t base);
// The host's /proc/ioports ("" when it cannot be read).
std::string host_ioports();

// The legacy bases' data, status and control registers led to the
// port's; every other port passes through.
class LptPortIo final : public PortIo {
 public:
  LptPortIo(PortIo& inner, std::uint16_t base) : inner_(inner), base_(base) {}
  std::uint8_t in(std::uint16_t port) override { return inner_.in(map(port)); }
  void out(std::uint16_t port, std::uint8_t value) override { inner_.out(map(port), value); }
  std::uint16_t map(std::uint16_t port) const;

 private:
  PortIo& inner_;
  std::uint16_t base_;
};

// The extended control register (ECP base + 2) in the byte mode while the
// hold lives: the value found is saved, the byte (PS/2) mode set with its
// interrupts and DMA off, and the saved value put back by release() or
// the destructor.
class EcpByteMode {
 public:
  static constexpr std::uint8_t kByteMode = 0x34;  // mode 001, nErrIntrEn, serviceIntr
  EcpByteMode(PortIo& io, std::uint16_t ecp_base);
  ~EcpByteMode();
  EcpByteMode(const EcpByteMode&) = delete;
  EcpByteMode& operator=(const EcpByteMode&) = delete;
  void release();
  std::uint8_t found() const { return found_; }

 private:
  PortIo& io_;
  std::uint16_t ecr_;
  std::uint8_t found_;
  bool held_ = true;
};

// The kernel's /dev/parportN claimed exclusively (PPEXCL, PPCLAIM), so
// that no kernel driver drives the port's lines during the run; released
// at the end.
class ParportClaim {
 public:
  // Null with the reason in error when the device cannot be opened or
  // claimed.
  static std::optional<ParportClaim> claim(const std::string& device, std::string& error);
  ParportClaim(ParportClaim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ParportClaim& operator=(ParportClaim&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~ParportClaim();

 private:
  explicit ParportClaim(int fd) : fd_(fd) {}
  int fd_;
};

// The port the run drives, over the raw access (or the bench): with MCLPT
// the legacy bases lead to its port. Claiming the driver's base asks for
// that port's registers and, where its ECP registers are known (given in
// MCLPT, or with host set found in /proc/ioports), puts its extended
// control register into the byte mode for the run; with host set, the
// kernel's /dev/parportN of the port is claimed for the run. release()
// (and the destructor) put the register back and give the device back.
class LptAccess final : public PortIo {
 public:
  LptAccess(PortIo& inner, std::optional<LptPort> lpt, bool host)
      : inner_(inner), lpt_(lpt), host_(host) {}
  ~LptAccess() override { release(); }
  std::uint8_t in(std::uint16_t port) override { return inner_.in(map(port)); }
  void out(std::uint16_t port, std::uint8_t value) override { inner_.out(map(port), value); }
  bool claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) override;
  void release();
  // The port's ECP base in use (after claim), if any.
  std::optional<std::uint16_t> ecp() const { return ecp_; }

 private:
  std::uint16_t map(std::uint16_t port) const;
  PortIo& inner_;
  std::optional<LptPort> lpt_;
  bool host_;
  std::optional<std::uint16_t> ecp_;
  std::unique_ptr<EcpByteMode> byte_mode_;
  std::optional<ParportClaim> device_;
};

}  // namespace mc
