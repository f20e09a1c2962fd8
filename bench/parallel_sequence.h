// SPDX-License-Identifier: GPL-2.0-or-later
// The bench time the parallel copier's prescribed sequences take, written
// from the driver's register sequences and the pack access operations
// (selection, positioning, reading, power), as the bench costs them: every
// port access 1 us, the I/O recovery pause after every register write and
// the longer pause that opens a device or status cycle (the driver's fixed
// lengths), the supply's settling waits, the 100 ms wait before every
// segment load. A benchmark adds up the sequence its job prescribes and
// prints the run's bench time against it: the job's limit is the work the
// job must do, not what the code happens to do.
#pragma once

#include <cstdint>

#include "link/parallel/parallel_port.h"
#include "pack/pack.h"

namespace benchseq {

class ParallelSequence {
 public:
  std::uint64_t us = 0;  // the sequence's bench time so far

  // Register cycles.
  void control_write() { us += 1 + pauses_.recovery_us; }
  void data_write() { us += 1 + pauses_.recovery_us; }
  void data_read() { us += 1; }
  void lead() { us += pauses_.lead_us; }
  void rddv() {
    lead();
    control_write();
    data_read();
    control_write();
  }
  void rdst() {
    lead();
    control_write();
    control_write();
    data_read();
    control_write();
    control_write();
  }
  void wrdv() {
    lead();
    data_write();
    for (int i = 0; i < 6; ++i) control_write();
  }
  void wrct() {
    data_write();
    for (int i = 0; i < 6; ++i) control_write();
  }
  void latch() { wrct(); }  // sdev, sred, smr, cmr, spgm, cpgm
  void ppgm() {
    wrct();
    wrct();
  }
  void iclt() { control_write(); }
  void sled() {
    latch();
    wrdv();
  }
  void csel() { sled(); }
  void pset(int state) {
    // The supply's settling wait in ms: row the old state, column the new.
    static constexpr std::uint32_t kSettleMs[4][4] = {
        {0, 150, 150, 150}, {80, 0, 5, 10}, {80, 5, 0, 10}, {180, 70, 70, 0}};
    us += 1000u * kSettleMs[power_][state];
    latch();
    wrdv();
    power_ = state;
  }
  void rseg() {
    us += 100000;
    latch();
    wrdv();
    latch();
  }

  // The connection's opening: the register's start value, the control
  // latch, LEDs off, no slot selected, power off.
  void port() {
    control_write();
    wrct();
    sled();
    csel();
    pset(0);
  }
  void gtst() {
    control_write();
    rdst();
    iclt();
    rdst();
  }
  void poff() {
    latch();
    wrdv();
    sled();
    csel();
    pset(0);
    rsel_ = -1;
  }

  // Read side, on a pack whose header is hed (slot 0: the master).
  void radd(std::uint32_t address) {
    address_ = address;
    control_write();  // clock line low
    latch();          // pack data device
    if (ram_) {
      // The internal RAM: counter to 0, the bank, page pulses, clock steps.
      latch();
      latch();
      latch();
      for (std::uint32_t p = (address >> 8) & 0x7F; p != 0; --p) ppgm();
      for (std::uint32_t c = address & 0xFF; c != 0; --c) iclt();
      return;
    }
    std::uint32_t n = address & 0xFFFF;
    if (segmented()) {
      rseg();
      n = address & 0x3FFF;
    } else {
      latch();
      latch();
    }
    if (paged()) {
      for (std::uint32_t p = n >> 8; p != 0; --p) ppgm();
      n &= 0xFF;
    }
    for (; n != 0; --n) iclt();
  }
  void read(std::uint32_t n) {
    if (rsel_ < 0) return;
    latch();
    for (; n != 0; --n) {
      rddv();
      ++address_;
      iclt();
      if ((address_ & 0xFF) == 0) ppgm();
      if (ram_) {
        if ((address_ & 0x7FFF) == 0) latch();
      } else if (segmented() && (address_ & 0x3FFF) == 0) {
        rseg();
      }
    }
  }
  void rtyp(std::uint16_t type) { type_ = type; }
  // zz_rsel with the type taken from the header (the read type has bit 7):
  // the header is read under the segmented probe type, then the read pack
  // stands at 0 under the type the header gives, or, for a bad header,
  // under the read type as it was (after a good pack that is the type its
  // header gave).
  void rsel(int slot, const std::uint8_t* hed) {
    const std::uint16_t before = type_;
    pset(1);
    rsel_ = slot;
    if (slot == 0) {
      latch();
      wrdv();
    } else {
      sled();
      latch();
      csel();
    }
    type_ = mc::kHeaderProbeType;
    radd(0);
    read(10);
    type_ = mc::header_verdict(hed, true) == mc::R_GOOD ? mc::read_type_from_header(hed) : before;
    radd(0);
  }
  std::uint32_t address() const { return address_; }

  // zz_rsel of the internal RAM (the selection a verify puts back when no
  // read slot was selected): no latch, its own positioning and device.
  void rsel_ram(const std::uint8_t* hed) {
    const std::uint16_t before = type_;
    pset(1);
    rsel_ = 9;
    ram_ = true;
    type_ = mc::kHeaderProbeType;
    radd(0);
    read(10);
    type_ = mc::header_verdict(hed, true) == mc::R_GOOD ? mc::read_type_from_header(hed) : before;
    radd(0);
    ram_ = false;
  }

  // Write side: the selection of targets, the log-on of the one target
  // slot, whose header is hed (the write type from it), and one pass of
  // bytes written at address: positioned once, under programming voltage
  // for an EPROM, each byte that is not 0xFF taking one 1 ms pulse, one
  // read-back and one over-programming pulse (the packs of the bench take
  // every byte at the first try).
  void wsel() { pset(1); }
  void wlon_one(int slot, const std::uint8_t* hed) {
    const std::uint16_t type = type_;
    rtyp(mc::PT_HEADER);
    rsel(slot, hed);
    type_ = type;
    rsel_ = -1;
    // zz_csam: the master slot enable off, the target's LED and select line.
    latch();
    wrdv();
    sled();
    csel();
    wtyp_ = mc::write_type_from_header(hed[0], hed[1]);
  }
  void write(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t n) {
    const bool eprom = (wtyp_ & mc::PT_RAM) == 0;
    const bool linear = (wtyp_ & mc::PT_LINEAR) != 0;
    const bool seg = mc::pt_segmented(wtyp_);
    sled();
    csel();
    latch();  // pack data device
    latch();  // programming line enabled
    control_write();
    std::uint32_t m = address & 0xFFFF;
    if (seg) {
      rseg();
      m = address & 0x3FFF;
    } else {
      latch();
      latch();
    }
    if (!linear) {
      for (std::uint32_t p = m >> 8; p != 0; --p) ppgm();
      m &= 0xFF;
    }
    for (; m != 0; --m) iclt();
    if (eprom) {
      pset(3);
      latch();
    }
    const std::uint32_t over = over_ms();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (bytes[i] != 0xFF) {
        if (!eprom) {
          wrdv();
        } else {
          wrdv();
          us += 1000;
          if (linear) latch();
          latch();
          rddv();
          if (linear) latch();
          wrdv();
          us += 1000u * over;
        }
      }
      ++address;
      iclt();
      if ((address & 0xFF) == 0) ppgm();
      if (seg && (address & 0x3FFF) == 0) {
        pset(1);
        latch();
        latch();
        wrdv();
        latch();
        if (eprom) {
          pset(3);
          latch();
        }
      }
    }
    pset(1);
    latch();  // programming line idle
  }
  // zz_vcpy(3): the target's header read under the write type, the n bytes
  // from address summed, then the read slot put back (the internal RAM,
  // whose header is ram_hed, when none was selected).
  void verify_sum(int slot, std::uint32_t address, std::uint32_t n, const std::uint8_t* ram_hed) {
    const std::uint16_t saved = type_;
    type_ = wtyp_;
    pset(1);
    rsel_ = slot;
    sled();
    latch();
    csel();
    radd(0);
    read(10);
    radd(0);
    radd(address);
    pset(1);
    read(n);
    pset(1);
    type_ = saved;
    rsel_ram(ram_hed);
  }

 private:
  bool segmented() const { return mc::pt_segmented(type_); }
  bool paged() const { return (type_ & mc::PT_LINEAR) == 0; }

  // Over-programming factor of the write type's size (0: a 2 ms pulse).
  std::uint32_t over_ms() const {
    static constexpr std::uint32_t kFactor[] = {4, 4, 4, 0, 3};
    const unsigned index = wtyp_ & 0xFF1FU;
    const std::uint32_t ov = index < 5 ? kFactor[index] : 3;
    return ov == 0 ? 2 : ov;
  }

  mc::ParallelPort::Pauses pauses_{};
  bool ram_ = false;
  std::uint16_t wtyp_ = 0;
  int power_ = 0;
  int rsel_ = -1;
  std::uint16_t type_ = 0;
  std::uint32_t address_ = 0;
};

}  // namespace benchseq
