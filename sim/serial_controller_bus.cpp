// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller: its bus (the latches and lines of the
// copier) and the packs on the address lines.
#include "sim/serial_controller.h"

#include "sim/serial_controller_parts.h"

namespace mc::sim {

using namespace controller;

// ---- the bus ------------------------------------------------------------------

void SerialController::control(std::uint8_t value) {
  latch_ = value;
  bus_.load_control(value);
}

// Every change of device goes through here, and a change marks the line position unknown, so the
// next position() resets the counters and steps from the start. The low five latch bits (read
// field, PGM, reset) are kept.
void SerialController::set_device(int device) {
  if (!bus_ready_) {
    // Control latch at rest first: PGM enabled, no reset.
    bus_ready_ = true;
    // The first load sets the whole latch: device 4 gives 0x80, with read field 0.
    lines_slot_ = -1;
    control(static_cast<std::uint8_t>(device << 5));
    return;
  }
  const std::uint8_t value = static_cast<std::uint8_t>((latch_ & 0x1F) | (device << 5));
  if (value != latch_) {
    lines_slot_ = -1;
    control(value);
  }
}

// The field sits in bits 2 to 4, so index 2 (slot 3) loads 0x08 there. For packs it only picks
// which slot is read, so the tracked position stays valid; for the internal RAM it is the bank,
// and the position is lost.
void SerialController::set_read_field(int index) {
  const std::uint8_t value = static_cast<std::uint8_t>((latch_ & 0xE3) | ((index & 7) << 2));
  if (value != latch_) {
    if ((latch_ >> 5) == kRamData) lines_slot_ = -1;  // the internal RAM's bank
    control(value);
  }
}

void SerialController::reset_pulse() {
  control(latch_ | kReset);
  control(latch_ & static_cast<std::uint8_t>(~kReset));
}

void SerialController::page_pulse() {
  control(latch_ | kPgmIdle);
  control(latch_ & static_cast<std::uint8_t>(~kPgmIdle));
}

void SerialController::load_segment(std::uint32_t segment) {
  // PGM idle while the segment is written, so that it cannot program;
  // enabled again while the reset still holds the counters.
  control(latch_ | kReset | kPgmIdle);
  bus_.write(static_cast<std::uint8_t>(segment));
  control(latch_ & static_cast<std::uint8_t>(~kPgmIdle));
  control(latch_ & static_cast<std::uint8_t>(~kReset));
}

// A write to a latch device; the control latch selects the device it
// selected before again.
void SerialController::device_write(int device, std::uint8_t value) {
  // Before the first latch load there is no earlier device to return to, so the device itself
  // stands in and the last call changes nothing.
  const int before = bus_ready_ ? latch_ >> 5 : device;
  set_device(device);
  bus_.write(value);
  set_device(before);
}

// Writes the power latch only on a change, but waits for settling in either case. power_ starts at
// -1, so the first call does write.
void SerialController::power(int state, bool master) {
  const int value = state | (master ? 0x10 : 0);
  if (value != power_) {
    device_write(kPowerLatch, static_cast<std::uint8_t>(value));
    power_ = value;
    lines_slot_ = -1;
  }
  bus_.wait_settled();
}

// The select latch is active low: mask 0x04 (slot 3) is written as 0xFB, and mask 0 as 0xFF.
void SerialController::select(std::uint8_t mask) {
  const std::uint8_t value = static_cast<std::uint8_t>(~mask);
  if (value != selects_ || !bus_ready_) {
    device_write(kSelectLatch, value);
    selects_ = value;
    lines_slot_ = -1;
  }
}

// ---- packs on the address lines -------------------------------------------------

void SerialController::open_read(int slot) {
  if (slot == kRam) {
    set_device(kRamData);
  } else if (slot == 0) {
    power(1, true);
    select(0);
    set_device(kMasterData);
  } else {
    // The device is set last because power() and select() go through device_write(), which returns
    // to the device selected before them.
    power(1, false);
    select(bit(slot));
    set_device(kSlotData);
  }
}

void SerialController::open_targets(std::uint8_t mask) {
  power(1, false);
  select(mask);
  set_device(kSlotData);
}

// Brings the counters to address a by reset, page pulses and clock steps. A paged segmented pack
// at 0x9234 gets segment 2, then 0x12 page pulses and 0x34 clocks.
void SerialController::position(int slot, const PackType& t, std::uint32_t a) {
  std::uint32_t pages = 0, clocks = 0;
  if (slot == kRam) {
    set_device(kRamData);
    set_read_field(static_cast<int>(a >> 15));
    // Device and read field are set before this test because either may have made the tracked
    // position unknown.
    if (slot == lines_slot_ && a == lines_address_) return;
    reset_pulse();
    pages = (a >> 8) & 0x7F;
    clocks = a & 0xFF;
  } else {
    set_device(slot == 0 ? kMasterData : kSlotData);
    if (slot > 0) set_read_field(slot - 1);
    if (slot == lines_slot_ && a == lines_address_) return;
    std::uint32_t offset = a;
    if (t.segmented()) {
      load_segment(a >> 14);
      offset = a & 0x3FFF;
    } else {
      reset_pulse();
    }
    if (t.linear) {
      clocks = offset;
    } else {
      pages = offset >> 8;
      clocks = offset & 0xFF;
    }
  }
  for (std::uint32_t i = 0; i < pages; ++i) page_pulse();
  for (std::uint32_t i = 0; i < clocks; ++i) bus_.clock_step();
  lines_slot_ = slot;
  lines_address_ = a;
}

void SerialController::advance(int slot, const PackType& t, std::uint32_t& a) {
  // Remembered now, because a bank change in set_read_field() clears lines_slot_ although the
  // lines are still where a says.
  const bool tracked = lines_slot_ == slot;
  ++a;
  bus_.clock_step();
  if (slot == kRam) {
    if ((a & 0xFF) == 0) page_pulse();
    if ((a & 0x7FFF) == 0) set_read_field(static_cast<int>(a >> 15));
  } else {
    // On a paged pack the clock wraps within its 256 bytes, so the page has to be pulsed on. At a
    // segment border, such as 0x4000, load_segment() then resets the counters to the new segment's
    // start.
    if (!t.linear && (a & 0xFF) == 0) page_pulse();
    if (t.segmented() && (a & 0x3FFF) == 0) load_segment(a >> 14);
  }
  if (tracked) {
    lines_slot_ = slot;
    lines_address_ = a;
  }
}

void SerialController::read_block(int slot, const PackType& t, std::uint32_t a, std::uint8_t* out,
                                  std::size_t n) {
  // Leaves the lines at a + n, so a block that follows on in the same slot needs no new reset and
  // stepping.
  position(slot, t, a);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = bus_.read();
    advance(slot, t, a);
  }
}

}  // namespace mc::sim
