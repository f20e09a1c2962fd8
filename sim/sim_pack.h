// SPDX-License-Identifier: GPL-2.0-or-later
// One pack as the copier sees it: its memory, its own address counter, page
// counter and segment register, and the physics of writing to it. The
// copier's front end (bench.cpp) decides which lines reach the pack; this
// class only reacts to them.
//
// Addressing. A pack counts within a unit: the whole pack, or one 16 KiB
// segment of a segmented pack. A linear pack's clock counts every address
// bit of the unit; a paged pack's clock counts the low 8 bits only (it wraps
// within the page) and each page advance moves to the next page of the
// unit. The segment register (loaded by a write under master reset) picks
// the unit of a segmented pack; it keeps as many bits as the pack has
// segments, so loading one past the last segment wraps to segment 0. Flash
// packs keep a 5-bit segment register whatever their size (up to 512 KiB):
// addresses beyond the chips fitted read 0x00, as nothing drives the lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace mc::sim {

// A flash memory chip type, known by its identifier pair.
struct FlashChip {
  std::uint8_t maker;
  std::uint8_t device;
  std::uint32_t size;  // bytes
};

// The chip of an identifier pair text ("89b4", any case), or null.
const FlashChip* find_flash_chip(const std::string& text);
// The identifier pairs of the known chips, for messages: "89b8, 89b4, ...".
std::string flash_chip_names();

// What one programming pulse did to an EPROM byte.
struct ProgramResult {
  bool programmed = false;  // the byte now holds the pulse's zero bits
  bool dead = false;        // the address never programs
  bool stuck_bits = false;  // the pulse asked for 1 bits where the byte holds 0
};

// What a write to a flash pack did.
enum class FlashWrite {
  accepted,       // a command
  program_pulse,  // the data byte of a program command: a program pulse starts
  erase_pulse,    // the erase command confirmed: an erase pulse starts
  no_chip,
  unknown_command
};

class SimPack {
 public:
  static constexpr std::uint32_t kSegmentSize = 16 * 1024;
  static constexpr std::uint32_t kDefaultPulseUs = 1000;      // EPROM byte: 1 ms of pulses
  static constexpr std::uint32_t kFlashErasePulseUs = 10000;  // one erase pulse: 10 ms
  static constexpr std::uint32_t kFlashProgramUs = 10;        // a flash byte: 10 us of pulses

  // A pack for a socket. Throws BenchError naming what does not fit.
  SimPack(const PackKind& kind, const PackOptions& options);
  // The copier's internal RAM: 256 KiB in eight 32 KiB banks of 128 pages.
  static SimPack internal_ram();

  const PackKind& kind() const { return kind_; }
  bool programmed_by_pulses() const {
    return kind_.tech == PackKind::Tech::eprom || kind_.tech == PackKind::Tech::gen1;
  }
  bool is_ram() const { return kind_.tech == PackKind::Tech::ram; }
  bool is_flash() const { return kind_.tech == PackKind::Tech::flash; }
  std::uint32_t capacity() const { return static_cast<std::uint32_t>(data_.size()); }

  // Address lines.
  void reset_counter() {
    counter_ = 0;
    page_ = 0;
  }
  void clock_step() { counter_ = (counter_ + 1) & counter_mask_; }
  void page_step() {
    if (paged_) page_ = (page_ + 1) & page_mask_;
  }
  // A byte written under master reset: the segment register of a segmented
  // pack takes it; other packs ignore it.
  void load_segment(std::uint8_t value) { segment_ = value & segment_mask_; }
  // The internal RAM's bank comes from the copier's read-slot field.
  void set_bank(std::uint32_t bank) { segment_ = bank & segment_mask_; }
  std::uint32_t segment() const { return segment_; }
  // The address the counters point at (may lie beyond the capacity of a
  // flash pack with fewer chips than segments).
  std::uint32_t address() const {
    const std::uint32_t within = paged_ ? (page_ << 8) | counter_ : counter_;
    return segment_ * unit_ + within;
  }

  // The byte the pack drives for a device read. Under master reset a pack
  // answers its kind: 0x01 RAM, 0x02 flash, the byte at its current
  // address for an EPROM (the internal RAM answers its data).
  std::uint8_t read(bool reset_held) const;

  // RAM: a device write stores the byte at the current address.
  void store(std::uint8_t value);
  // EPROM: a programming pulse of length_us with value at address.
  ProgramResult program(std::uint32_t address, std::uint8_t value, std::uint32_t length_us);

  // Flash: a device write under settled programming voltage, at bench
  // time now_us (a command, or the data byte after a program command).
  FlashWrite flash_write(std::uint8_t value, std::uint64_t now_us);
  // Programming voltage gone at now_us: a running program or erase stops
  // and every chip reads its array again.
  void flash_voltage_off(std::uint64_t now_us);

  // Contents and faults, for the bench's owner.
  const std::vector<std::uint8_t>& data() const { return data_; }
  void set_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  PackOptions faults() const;

 private:
  SimPack() = default;
  void set_geometry(std::uint32_t unit, std::uint32_t segments, bool paged);
  std::uint32_t pulse_need_us(std::uint32_t address) const;
  // Adds length_us of pulse with value to the byte's charge; true when the
  // byte has had enough to take the value.
  bool charge(std::uint32_t address, std::uint8_t value, std::uint64_t length_us);
  bool is_dead(std::uint32_t address) const;

  enum class ChipMode : std::uint8_t {
    read,
    identify,
    erase_setup,
    erasing,
    erase_verify,
    program_setup,
    programming,
    program_verify
  };
  struct ChipState {
    ChipMode mode = ChipMode::read;
    std::uint64_t since_us = 0;       // start of a running erase or program
    std::uint64_t erase_done_us = 0;  // erase time received towards the next full erase
    std::uint32_t program_address = 0;
    std::uint8_t program_value = 0xFF;
  };
  void finish_chip_operation(ChipState& chip, std::uint32_t chip_index, std::uint64_t now_us);
  void flash_command(ChipState& chip, std::uint8_t value, bool* unknown);

  PackKind kind_;
  bool internal_ = false;
  std::vector<std::uint8_t> data_;
  // Per-address pulse time received by an EPROM or flash byte for its
  // current pulse value (a pulse with another value starts again).
  std::vector<std::uint32_t> charge_us_;
  std::vector<std::uint8_t> charge_value_;
  std::map<std::uint32_t, std::uint32_t> weak_ms_;
  std::map<std::uint32_t, std::uint32_t> program_us_;
  std::set<std::uint32_t> dead_;
  std::uint32_t erase_pulses_ = 1;

  // Geometry and counters.
  bool paged_ = true;
  std::uint32_t unit_ = 0;  // bytes counted before the counters wrap
  std::uint32_t counter_mask_ = 0;
  std::uint32_t page_mask_ = 0;
  std::uint32_t segment_mask_ = 0;
  std::uint32_t counter_ = 0;  // byte within the page (paged) or within the unit (linear)
  std::uint32_t page_ = 0;
  std::uint32_t segment_ = 0;

  // Flash chips.
  std::uint32_t chip_size_ = 0;
  FlashChip chip_{};
  std::array<ChipState, 2> chips_{};
};

}  // namespace mc::sim
