// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper: emits the register values of the copier port's cycles onto a
// bench, straight from the cycle descriptions (the logical control byte,
// written XOR 0x1B; data register at the base, control at base + 2), and
// keeps the latch images the cycles load. Waits go through the bench clock.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bench.h"

namespace mc::sim::test {

class PortCycles {
 public:
  explicit PortCycles(Bench& bench, std::uint16_t base = 0x378) : bench_(bench), base_(base) {}

  // Port at rest, control latch 0x02, LEDs off, no slot selected, power off.
  void init() {
    prtb_ = 0x26;
    reg(0x3D);
    ctrl_ = 0x02;
    wrct();
    sled(0);
    csel(0xFF);
    ctl2_ = 0;
    pset(0);
  }

  std::uint8_t rddv() {
    reg(static_cast<std::uint8_t>((prtb_ & 0xF9) ^ 0x1B));
    const std::uint8_t v = bench_.in(base_);
    reg(static_cast<std::uint8_t>(prtb_ ^ 0x1B));
    return v;
  }

  std::uint8_t rdst() {
    const std::uint8_t r = static_cast<std::uint8_t>((prtb_ | 0x10) ^ 0x1B);
    reg(r);
    reg(static_cast<std::uint8_t>((r & 0xFB) | 0x02));
    const std::uint8_t v = bench_.in(base_);
    reg(r);
    reg(static_cast<std::uint8_t>(r | 0x10));
    return v;
  }

  // Device write; with ms > 0 the auto-feed-low time is stretched by that
  // many milliseconds (the timed device write).
  void wrdv(std::uint8_t b, std::uint32_t ms = 0) {
    bench_.out(base_, b);
    std::uint8_t r = static_cast<std::uint8_t>((prtb_ ^ 0x1B) & 0xC7);
    reg(r);
    reg(r &= 0xFB);
    reg(r |= 0x02);
    if (ms > 0) bench_.clock().wait_ms(ms);
    reg(r &= 0xFD);
    reg(r |= 0x04);
    reg(r |= 0x38);
  }

  void wrct() {
    bench_.out(base_, ctrl_);
    std::uint8_t r = static_cast<std::uint8_t>((prtb_ ^ 0x1B) & 0xD7);
    reg(r);
    reg(r &= 0xFB);
    reg(r |= 0x02);
    reg(r &= 0xFD);
    reg(r |= 0x04);
    reg(r |= 0x28);
  }

  void sdev(int d) { set_ctrl((ctrl_ & 0x1F) | (d << 5)); }
  void sred(int n) { set_ctrl((ctrl_ & 0xE3) | (n << 2)); }
  void smr() { set_ctrl(ctrl_ | 0x01); }
  void cmr() { set_ctrl(ctrl_ & 0xFE); }
  void spgm() { set_ctrl(ctrl_ | 0x02); }
  void cpgm() { set_ctrl(ctrl_ & 0xFD); }
  void ppgm() {
    set_ctrl(ctrl_ ^ 0x02);
    set_ctrl(ctrl_ ^ 0x02);
  }
  void sled(std::uint8_t mask) {
    sdev(2);
    wrdv(mask);
  }
  void csel(std::uint8_t lines) {
    sdev(3);
    wrdv(lines);
  }
  // Power state change with the supply's settling wait.
  void pset(int state, bool wait = true) {
    static constexpr std::uint32_t kWait[4][4] = {
        {0, 150, 150, 150}, {80, 0, 5, 10}, {80, 5, 0, 10}, {180, 70, 70, 0}};
    const std::uint32_t w = kWait[ctl2_ & 3][state];
    sdev(1);
    ctl2_ = static_cast<std::uint8_t>((ctl2_ & 0xFC) | state);
    wrdv(ctl2_);
    if (wait) bench_.clock().wait_ms(w);
  }
  void master_enable(bool on) {
    sdev(1);
    ctl2_ = static_cast<std::uint8_t>(on ? ctl2_ | 0x10 : ctl2_ & ~0x10);
    wrdv(ctl2_);
  }
  void iclw() {
    prtb_ &= 0xFE;
    reg(static_cast<std::uint8_t>(prtb_ ^ 0x1B));
  }
  void iclt() {
    prtb_ ^= 0x01;
    reg(static_cast<std::uint8_t>(prtb_ ^ 0x1B));
  }
  void iclt(int n) {
    for (int i = 0; i < n; ++i) iclt();
  }

  // Slot n (1-8) alone selected for reading, power state 1.
  void select_for_read(int n) {
    pset(1);
    sled(static_cast<std::uint8_t>(1 << (n - 1)));
    sred(n - 1);
    csel(static_cast<std::uint8_t>(0xFF ^ (1 << (n - 1))));
  }
  // Counter of the packs on the current device to 0 (clock line low first).
  void reset_address() {
    iclw();
    smr();
    cmr();
  }
  // Segment register load on the current device.
  void load_segment(int segment) {
    smr();
    wrdv(static_cast<std::uint8_t>(segment));
    cmr();
  }

  std::uint8_t ctrl() const { return ctrl_; }
  std::uint8_t prtb() const { return prtb_; }

 private:
  void reg(std::uint8_t r) { bench_.out(static_cast<std::uint16_t>(base_ + 2), r); }
  void set_ctrl(int v) {
    ctrl_ = static_cast<std::uint8_t>(v);
    wrct();
  }

  Bench& bench_;
  std::uint16_t base_;
  std::uint8_t prtb_ = 0x26;
  std::uint8_t ctrl_ = 0x02;
  std::uint8_t ctl2_ = 0x00;
};

// Pack kinds for tests, as mcrig's KIND texts name them.
inline PackKind eprom(std::uint32_t kib, bool paged = true) {
  return PackKind::parse("eprom:" + std::to_string(kib) + "k" + (paged ? ":paged" : ":linear"));
}
inline PackKind ram(std::uint32_t kib, bool paged = true) {
  return PackKind::parse("ram:" + std::to_string(kib) + "k" + (paged ? ":paged" : ":linear"));
}
inline PackKind flash(const char* chip, int chips) {
  return PackKind::parse(std::string("flash:") + chip + (chips == 2 ? "x2" : ""));
}
inline PackKind gen1(std::uint32_t kib) {
  return PackKind::parse("gen1:" + std::to_string(kib) + "k");
}

}  // namespace mc::sim::test
