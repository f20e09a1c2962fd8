// SPDX-License-Identifier: GPL-2.0-or-later
// The host's parallel port card: which port the copier is cabled to
// (MCLPT), where its ECP block is (given, found in the kernel's port list,
// or at base + 0x400 on a legacy port whose extended control register
// answers), the legacy bases the drivers name led to that port, the
// port's registers as found put back at the end, and the kernel's
// /dev/parportN for that port claimed exclusively while the run drives it.
//
// The extended control register (ECR, ECP block + 2) is used as the
// kernel's parport_pc driver uses it: a presence test first (its two low
// bits read 01 with the FIFO empty, it is no mirror of the control
// register, the byte mode reads back as written), then only its mode field
// is changed (bits 7-5), never its read-only bits 1-0, and the other bits
// stay as found; between two modes above 001 it goes through 001, and a
// FIFO mode is left only once its FIFO is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/port_io.h"

namespace mc {

// The legacy parallel port bases a driver may name.
inline constexpr std::uint16_t kLegacyLptBases[3] = {0x3BC, 0x378, 0x278};

// The host's files the port layer reads: the kernel's lists and devices.
// root is put before every path ("" on the host itself), so that a test
// can give a tree of its own.
struct HostFiles {
  std::string root;
  // The file's text; "" when it cannot be read.
  std::string read(const std::string& path) const;
  bool exists(const std::string& path) const;
  // Names in directory dir beginning with prefix, sorted.
  std::vector<std::string> names(const std::string& dir, const std::string& prefix) const;
  // The kernel's lockdown mode ("integrity", "confidentiality"), or ""
  // when the kernel is not locked down.
  std::string lockdown() const;
};

struct LptPort {
  std::uint16_t base = 0;
  std::optional<std::uint16_t> ecp;  // the ECP block
};

// Reads MCLPT ("BASE" or "BASE,ECPBASE", hexadecimal with 0x). Unset or
// empty: nullopt with error empty. A malformed value, or an ECP block
// that overlaps the port's own eight registers: nullopt with error naming
// it and why.
std::optional<LptPort> read_mclpt(std::string& error);
std::optional<LptPort> parse_lpt(const std::string& value, std::string& error);

// A parallel port as the kernel's port list (/proc/ioports) shows it. The
// kernel registers a port as up to three ranges of one owner parportN:
// the base (3 ports), the EPP registers at base + 3 (5 ports) and, while
// it uses the ECP mode, the ECP block (3 ports, at base + 0x400 on a legacy
// port, anywhere on a PCI card, below the base too).
struct IoportsEntry {
  int number = -1;  // N of parportN
  bool epp = false;
  std::optional<std::uint16_t> ecp;
};
// The port whose base range starts at base: its ECP block is a 3-port
// range of the same owner outside base .. base + 7.
std::optional<IoportsEntry> find_parport(const std::string& ioports_text, std::uint16_t base);
// Why MCLPT's port cannot be the one the list shows (its base is the ECP
// block of a listed port, or its ECP base that port's base), or "".
std::string listed_conflict(const std::string& ioports_text, const LptPort& port);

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

// An ECP port's extended control register.
class Ecr {
 public:
  static constexpr std::uint8_t kModeMask = 0xE0;
  static constexpr std::uint8_t kReadOnly = 0x03;  // FIFO full (bit 1), FIFO empty (bit 0)
  static constexpr std::uint8_t kFifoEmpty = 0x01;
  static constexpr int kByteMode = 1;  // 001: PS/2, the direction bit works
  Ecr(PortIo& io, std::uint16_t base, std::uint16_t ecp)
      : io_(io),
        control_(static_cast<std::uint16_t>(base + 2)),
        ecr_(static_cast<std::uint16_t>(ecp + 2)) {}
  // Whether an ECR answers: as found its low bits read 01 once a FIFO mode
  // has emptied, it does not follow writes to the control register (rest
  // is the control value to leave there), and the byte mode reads back as
  // written. Leaves it in the byte mode; why says what failed.
  bool enter_byte_mode(std::uint8_t rest, std::string& why);
  // Back to the mode found, the other bits as found.
  void restore();
  std::uint8_t found() const { return found_; }
  static int mode(std::uint8_t ecr) { return ecr >> 5; }
  static bool fifo_mode(int mode) { return mode == 2 || mode == 3 || mode == 6; }

 private:
  // To mode m, only bits 7-5 changed: through 001 between two modes above
  // it, and out of a FIFO mode once the FIFO is empty (false: it stays
  // full).
  bool set_mode(int m);
  bool fifo_drained();
  PortIo& io_;
  std::uint16_t control_, ecr_;
  std::uint8_t found_ = 0;
  std::uint8_t now_ = 0;
  bool changed_ = false;
};

// The kernel's /dev/parportN claimed exclusively (PPEXCL, PPCLAIM), so
// that no kernel driver drives the port's lines during the run; released
// at the end.
class ParportClaim {
 public:
  // Null with the reason in error when the device cannot be opened or
  // claimed (the lp printer driver holding the port is named: lp_holds
  // says it has registered on the port).
  static std::optional<ParportClaim> claim(const std::string& device, std::string& error,
                                           bool lp_holds);
  // The reason for a claim that failed with errno e. The kernel refuses an
  // exclusive claim with ENXIO whoever else is registered on the port: the
  // lp driver, or another program through ppdev.
  static std::string refusal(const std::string& device, int e, bool lp_holds);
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

// What the port layer stands on: the kernel's port list (the host's, or
// the one a simulated bench's PC would show) and, on a real host, its
// files (devices claimed, the kernel's drivers named in messages).
struct LptHost {
  std::string port_list;
  std::optional<HostFiles> files;  // only on a real host
  // A real host's: its /proc/ioports and its files.
  static LptHost of(const HostFiles& files) { return {files.read("/proc/ioports"), files}; }
};

// The port the run drives, over the raw access (or the bench): with MCLPT
// the legacy bases lead to its port. Claiming the driver's base asks for
// that port's registers, clears an EPP time-out left pending, notes the
// data and control registers as found and, where an ECR answers, puts it
// into the byte mode for the run; on a real host the kernel's
// /dev/parportN of the port is claimed for the run. release() (and the
// destructor) put the control register back (the data register before it)
// and then the ECR, and give the device back.
class LptAccess final : public PortIo {
 public:
  LptAccess(PortIo& inner, std::optional<LptPort> lpt, LptHost host)
      : inner_(inner), lpt_(lpt), host_(std::move(host)) {}
  ~LptAccess() override { release(); }
  std::uint8_t in(std::uint16_t port) override { return inner_.in(map(port)); }
  void out(std::uint16_t port, std::uint8_t value) override { inner_.out(map(port), value); }
  bool claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) override;
  std::string absent_port(std::uint16_t base) override;
  std::uint16_t address_of(std::uint16_t port) override { return map(port); }
  void release();
  // The port's ECP base in use (after claim), if any.
  std::optional<std::uint16_t> ecp() const { return ecp_; }

 private:
  std::uint16_t map(std::uint16_t port) const;
  void clear_epp_timeout(std::uint16_t base);
  PortIo& inner_;
  std::optional<LptPort> lpt_;
  LptHost host_;
  std::optional<std::uint16_t> ecp_;
  std::unique_ptr<Ecr> ecr_;
  std::optional<ParportClaim> device_;
  struct Found {
    std::uint16_t base;
    std::uint8_t data, control;
  };
  std::optional<Found> found_;
};

}  // namespace mc
