// SPDX-License-Identifier: GPL-2.0-or-later
// The pack access a connection gives its tool from the start of the run,
// before the copier is open: it holds the layer's state, and once the
// connection has opened a back end every operation goes on to the back
// end's own pack access, made over its devices on this same state.
#pragma once

#include <cstdint>

#include "pack/pack_access.h"

namespace mc {

class ConnectionPackAccess final : public PackAccess {
 public:
  // From now on the operations are opened's; its state must be this one's.
  void attach(PackAccess& opened);
  bool attached() const { return opened_ != nullptr; }

  PackAccess& realisation() override { return opened(); }
  std::uint32_t capabilities() const override { return opened().capabilities(); }

  void zz_sint() override { opened().zz_sint(); }
  void zz_bdir(const char* port) override { opened().zz_bdir(port); }
  void zz_boff() override { opened().zz_boff(); }
  int zz_port(const char* port) override { return opened().zz_port(port); }
  std::uint32_t delay_calibration() const override;
  void scale_delay_calibration() override { opened().scale_delay_calibration(); }
  // Before the copier is open no line is driven: nothing to leave safe,
  // nothing under power.
  void leave_safe() override {
    if (opened_ != nullptr) opened_->leave_safe();
  }
  bool powered() const override { return opened_ != nullptr && opened_->powered(); }

  int zz_rsel(std::int16_t slot) override { return opened().zz_rsel(slot); }
  void zz_rtyp(std::uint16_t type) override { opened().zz_rtyp(type); }
  void zz_radd(std::uint32_t address) override { opened().zz_radd(address); }
  int zz_read(std::uint8_t* buf, std::uint16_t n) override { return opened().zz_read(buf, n); }
  int read_in_segment(std::uint32_t address, std::uint8_t* buf, std::uint16_t n) override {
    return opened().read_in_segment(address, buf, n);
  }
  std::uint16_t kept_since_positioned(std::uint32_t& address,
                                      const std::uint8_t*& bytes) const override {
    return opened().kept_since_positioned(address, bytes);
  }
  void check_segments_left(bool on) override {
    if (opened_ != nullptr) opened_->check_segments_left(on);
  }
  bool left_segment_read_same() const override {
    return opened_ != nullptr && opened_->left_segment_read_same();
  }
  void zz_poff() override { opened().zz_poff(); }
  void zz_gtst() override { opened().zz_gtst(); }

  void zz_wsel(std::uint16_t mask) override { opened().zz_wsel(mask); }
  int zz_wlon(std::uint16_t type) override { return opened().zz_wlon(type); }
  int zz_csam(std::uint16_t type) override { return opened().zz_csam(type); }
  int zz_size(std::uint16_t flag) override { return opened().zz_size(flag); }

  void zz_wadd(std::uint32_t address) override { opened().zz_wadd(address); }
  void zz_wtyp(std::uint16_t type) override { opened().zz_wtyp(type); }
  int zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) override {
    return opened().zz_writ(buf, n, rout);
  }
  void clear_write_selection() override { opened().clear_write_selection(); }
  void begin_write_run() override { opened().begin_write_run(); }
  void end_write_run() override { opened().end_write_run(); }
  void drop_write_run() override { opened().drop_write_run(); }
  std::uint32_t write_confirmed() const override { return opened().write_confirmed(); }
  int write_in_place(std::uint32_t address, std::uint8_t byte) override {
    return opened().write_in_place(address, byte);
  }

  int zz_pcpy(std::uint32_t n, const Progress& rout) override { return opened().zz_pcpy(n, rout); }
  int zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf, std::uint16_t sum) override {
    return opened().zz_vcpy(mode, n, buf, sum);
  }

  int zz_skip(std::uint16_t n) override { return opened().zz_skip(n); }
  void zz_disp(const char* text) override { opened().zz_disp(text); }

 private:
  // The back end's pack access; before the copier is open nothing may be
  // driven (std::logic_error).
  PackAccess& opened() const;

  PackAccess* opened_ = nullptr;
};

}  // namespace mc
