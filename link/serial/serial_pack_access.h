// SPDX-License-Identifier: GPL-2.0-or-later
// Pack access over the serial copier: each operation is a command to the
// copier's controller, which does the addressing, sizing, programming and
// comparing itself; the PC mirrors the copier's selection and positions in
// the shared state.
#pragma once

#include <cstdint>

#include "link/serial/command_exchange.h"
#include "pack/pack_access.h"

namespace mc {

// The result code a copier status byte stands for.
std::int16_t zz_serr(std::uint8_t status);

class SerialPackAccess : public PackAccessBase {
 public:
  explicit SerialPackAccess(SerialDevices& devices) : exchange_(devices) {}
  // On state that another holds (see PackAccess).
  SerialPackAccess(SerialDevices& devices, PackState& state)
      : PackAccessBase(state), exchange_(devices) {}

  CommandExchange& exchange() { return exchange_; }

  // The copier's controller does the addressing, programming and comparing
  // in commands of whole blocks, each within the PC's wait for its reply.
  std::uint32_t capabilities() const override { return 0; }

  // Nothing to calibrate or switch on a serial copier.
  void zz_sint() override {}
  void zz_bdir(const char* /*port*/) override {}
  void zz_boff() override {}
  // Opens the serial unit of the port value's first digit (COM1 when
  // there is none): 0, or 1 when it cannot be opened.
  int zz_port(const char* port) override;
  // The copier powers its packs itself while it works on a selection; the
  // PC leaves it safe by dropping every selection once the link is open.
  void leave_safe() override;
  bool powered() const override;

  int zz_rsel(std::int16_t slot) override;
  void zz_rtyp(std::uint16_t type) override;
  void zz_radd(std::uint32_t address) override;
  int zz_read(std::uint8_t* buf, std::uint16_t n) override;
  void zz_poff() override;
  void zz_gtst() override;

  void zz_wsel(std::uint16_t mask) override;
  int zz_wlon(std::uint16_t type) override;
  int zz_csam(std::uint16_t type) override;
  int zz_size(std::uint16_t flag) override;

  void zz_wadd(std::uint32_t address) override;
  void zz_wtyp(std::uint16_t type) override;
  int zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) override;
  // A failed block tells which slots did not take all of it, not where
  // they stopped: the start of the first failed block.
  std::uint32_t write_confirmed() const override { return confirmed_; }

  int zz_pcpy(std::uint32_t n, const Progress& rout) override;
  int zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf = nullptr,
              std::uint16_t sum = 0) override;

  int zz_skip(std::uint16_t n) override;

  void zz_disp(const char* text) override;

  // The copier takes at most this many data bytes in one command.
  static constexpr std::uint16_t kBlock = 1024;

 private:
  // Exchanges a command of n bytes; the exchange also fails when the reply
  // is shorter than the `needs` bytes the caller will look at.
  int xchg(std::uint16_t n, std::uint16_t needs = 1);
  std::uint8_t* cmd() { return exchange_.command(); }
  const std::uint8_t* rep() const { return exchange_.reply(); }
  static void put24(std::uint8_t* p, std::uint32_t v);

  CommandExchange exchange_;
  const char* port_ = nullptr;
  std::uint32_t confirmed_ = 0;  // see write_confirmed
};

}  // namespace mc
