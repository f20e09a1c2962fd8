// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/sim_pack.h"

#include <algorithm>
#include <bit>
#include <cctype>

#include "sim/pack_sizes.h"

namespace mc::sim {

namespace {

struct NamedChip {
  const char* text;
  FlashChip chip;
};

// Each text is the maker byte then the device byte in lower-case hex, and must stay lower case:
// the search lowers its input but not these entries. The size is that of one chip, not of the
// pack.
constexpr NamedChip kFlashChips[] = {
    {.text = "89b8", .chip = {.maker = 0x89, .device = 0xB8, .size = 64 * 1024}},
    {.text = "89b4", .chip = {.maker = 0x89, .device = 0xB4, .size = 128 * 1024}},
    {.text = "89bd", .chip = {.maker = 0x89, .device = 0xBD, .size = 256 * 1024}},
    {.text = "01a7", .chip = {.maker = 0x01, .device = 0xA7, .size = 128 * 1024}},
    {.text = "012a", .chip = {.maker = 0x01, .device = 0x2A, .size = 256 * 1024}},
};

std::string size_text(std::uint32_t size) { return std::to_string(size / 1024) + "k"; }

}  // namespace

// Matches the whole text whatever its case, so "89B4" finds 89b4. The pointer leads into the
// constant table, so it stays valid and the caller must not free it; null means no such chip.
const FlashChip* find_flash_chip(const std::string& text) {
  std::string lower = text;
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& named : kFlashChips) {
    if (lower == named.text) return &named.chip;
  }
  return nullptr;
}

std::string flash_chip_names() {
  std::string names;
  for (const auto& named : kFlashChips)
    names += (names.empty() ? "" : ", ") + std::string(named.text);
  return names;
}

// Settles geometry and capacity by technology first, since the checks after the switch compare
// options with that capacity. Every bad option throws BenchError before the contents are
// allocated.
SimPack::SimPack(const PackKind& kind, const PackOptions& options) : kind_(kind) {
  using Tech = PackKind::Tech;
  std::uint32_t capacity = kind.size;
  switch (kind.tech) {
    case Tech::eprom:
    case Tech::ram:
    case Tech::gen1: {
      const bool gen1 = kind.tech == Tech::gen1;
      const PackSize* size = find_pack_size(capacity, gen1);
      if (size == nullptr && gen1) {
        throw BenchError("gen1 pack size " + size_text(capacity) +
                         " is not a power of two from 8k to 512k");
      }
      if (size == nullptr) {
        throw BenchError(std::string(kind.tech == Tech::eprom ? "eprom" : "ram") + " pack size " +
                         size_text(capacity) + " is not one of " + pack_size_names(false));
      }
      // The size table decides whether the pack is segmented; what the caller put in
      // kind.segmented is overwritten.
      kind_.segmented = size->segmented;
      if (kind_.segmented) {
        set_geometry(kSegmentSize, capacity / kSegmentSize, kind.paged);
      } else {
        set_geometry(capacity, 1, kind.paged);
      }
      break;
    }
    case Tech::flash: {
      const FlashChip* chip = find_flash_chip(kind.chip);
      if (chip == nullptr) throw BenchError("unknown flash chip \"" + kind.chip + "\"");
      if (kind.chips != 1 && kind.chips != 2) {
        throw BenchError("a flash pack holds 1 or 2 chips, not " + std::to_string(kind.chips));
      }
      chip_ = *chip;
      chip_size_ = chip->size;
      // For flash the caller's kind.size is not used: two 89b4 chips give 2 * 128 KiB = 256 KiB,
      // whatever size was asked for.
      capacity = chip->size * static_cast<std::uint32_t>(kind.chips);
      kind_.size = capacity;
      kind_.paged = true;
      kind_.segmented = true;
      // The geometry spans 32 segments however many chips are fitted, so an address can lie past
      // the capacity; read and flash_write check for that before they pick a chip.
      set_geometry(kSegmentSize, 32, true);
      break;
    }
  }
  if (options.image.size() > capacity) {
    throw BenchError("image of " + std::to_string(options.image.size()) +
                     " bytes does not fit a pack of " + std::to_string(capacity) + " bytes");
  }
  if (kind.tech == Tech::flash && !options.weak_ms.empty()) {
    throw BenchError(
        "weak bytes need milliseconds of EPROM pulses; a flash byte's program time is "
        "given in microseconds");
  }
  for (const auto& [address, ms] : options.weak_ms) {
    if (address >= capacity) {
      throw BenchError("weak address " + std::to_string(address) + " lies beyond the pack");
    }
    // pulse_need_us multiplies by 1000 in 32 bits. The largest value let through, 4294967 ms,
    // becomes 4294967000 us and still fits.
    if (ms == 0 || ms > UINT32_MAX / 1000u) {
      throw BenchError("weak address " + std::to_string(address) + " needs " + std::to_string(ms) +
                       " ms: from 1 to " + std::to_string(UINT32_MAX / 1000u) + " ms are possible");
    }
  }
  for (std::uint32_t address : options.dead) {
    if (address >= capacity) {
      throw BenchError("dead address " + std::to_string(address) + " lies beyond the pack");
    }
  }
  for (const auto& [address, us] : options.program_us) {
    if (!is_flash()) throw BenchError("program times are for flash packs only");
    if (address >= capacity) {
      throw BenchError("program-time address " + std::to_string(address) + " lies beyond the pack");
    }
    if (us == 0) throw BenchError("a flash byte needs at least 1 us of program pulses");
  }
  // With zero pulses the time needed would be zero, and ending an erase pulse of any length would
  // blank the chip.
  if (is_flash() && options.erase_pulses == 0) {
    throw BenchError("a flash pack needs at least one erase pulse");
  }
  // An image shorter than the pack leaves the rest at 0xFF, the erased state.
  data_.assign(capacity, 0xFF);
  std::copy(options.image.begin(), options.image.end(), data_.begin());
  weak_ms_ = options.weak_ms;
  dead_ = options.dead;
  erase_pulses_ = options.erase_pulses;
  program_us_ = options.program_us;
  // Other packs leave both charge vectors empty, so charge() must not be called for them: it
  // indexes without a check.
  if (programmed_by_pulses() || is_flash()) {
    charge_us_.assign(capacity, 0);
    charge_value_.assign(capacity, 0xFF);
  }
}

SimPack SimPack::internal_ram() {
  SimPack ram;
  ram.kind_.tech = PackKind::Tech::ram;
  ram.kind_.size = 256 * 1024;
  ram.kind_.paged = true;
  ram.internal_ = true;
  ram.data_.assign(256 * 1024, 0xFF);
  ram.set_geometry(32 * 1024, 8, true);
  return ram;
}

// All the masks are a size less one, so unit and segments must be powers of two and unit at least
// 256. A paged unit of 32 KiB gives a counter mask of 0xFF and a page mask of 127; an unpaged one
// of 8 KiB gives a counter mask of 0x1FFF.
void SimPack::set_geometry(std::uint32_t unit, std::uint32_t segments, bool paged) {
  paged_ = paged;
  unit_ = unit;
  counter_mask_ = paged ? 0xFF : unit - 1;
  page_mask_ = unit / 256 - 1;
  segment_mask_ = segments - 1;
}

std::uint8_t SimPack::read(bool reset_held) const {
  // While reset is held, an external RAM or flash pack answers a fixed byte in place of its data;
  // other packs and the internal RAM go on to the normal read.
  if (reset_held && !internal_) {
    if (is_ram()) return 0x01;
    if (is_flash()) return 0x02;
  }
  const std::uint32_t a = address();
  // Must come before the chip lookup, which would otherwise index by an address no chip covers.
  if (a >= capacity()) return 0x00;
  if (is_flash()) {
    const ChipState& chip = chips_[a / chip_size_];
    // Only the lowest address bit counts here: a 012a chip gives 0x01 at even addresses and 0x2A
    // at odd ones. In every other mode, even during an erase, the stored byte is returned.
    if (chip.mode == ChipMode::identify) return (a & 1) ? chip_.device : chip_.maker;
  }
  return data_[a];
}

void SimPack::store(std::uint8_t value) {
  const std::uint32_t a = address();
  if (a < capacity()) data_[a] = value;
}

std::uint32_t SimPack::pulse_need_us(std::uint32_t address) const {
  if (is_flash()) {
    auto it = program_us_.find(address);
    return it == program_us_.end() ? kFlashProgramUs : it->second;
  }
  auto it = weak_ms_.find(address);
  return it == weak_ms_.end() ? kDefaultPulseUs : it->second * 1000u;
}

// Adds up pulse time for one byte and returns true once it has had enough. With a need of 3000 us,
// pulses of 1000 us give false, false, true. The sum then restarts, and it also restarts when the
// value changes, so time spent on one value never counts for another.
bool SimPack::charge(std::uint32_t address, std::uint8_t value, std::uint64_t length_us) {
  if (charge_value_[address] != value) {
    charge_value_[address] = value;
    charge_us_[address] = 0;
  }
  std::uint32_t& got = charge_us_[address];
  // Saturates instead of wrapping, so a very long pulse cannot end up as a short one.
  got = length_us > UINT32_MAX - got ? UINT32_MAX : got + static_cast<std::uint32_t>(length_us);
  if (got < pulse_need_us(address)) return false;
  got = 0;
  return true;
}

bool SimPack::is_dead(std::uint32_t address) const { return dead_.count(address) != 0; }

ProgramResult SimPack::program(std::uint32_t address, std::uint8_t value, std::uint32_t length_us) {
  ProgramResult result;
  if (address >= capacity()) return result;
  std::uint8_t& byte = data_[address];
  // Set when value wants a 1 where the byte already holds 0, which a pulse cannot restore. It is
  // independent of programmed: 0x1F onto 0x0F reports both, so a caller has to look at each.
  result.stuck_bits = (value & ~byte) != 0;
  if ((byte & value) == byte) {  // nothing left to clear
    result.programmed = true;
    return result;
  }
  // Tested after the check above, so a dead byte that already holds what is asked still reports
  // programmed.
  if (is_dead(address)) {
    result.dead = true;
    return result;
  }
  if (charge(address, value, length_us)) {
    byte &= value;
    result.programmed = true;
  }
  return result;
}

void SimPack::finish_chip_operation(ChipState& chip, std::uint32_t chip_index,
                                    std::uint64_t now_us) {
  if (chip.mode == ChipMode::erasing) {
    // A chip needs its number of erase pulses: a pulse longer than one
    // counts as one, a shorter one as its share.
    chip.erase_done_us += std::min<std::uint64_t>(now_us - chip.since_us, kFlashErasePulseUs);
    const std::uint64_t need = static_cast<std::uint64_t>(erase_pulses_) * kFlashErasePulseUs;
    if (chip.erase_done_us >= need) {
      const auto first = data_.begin() + static_cast<std::ptrdiff_t>(chip_index * chip_size_);
      std::fill(first, first + static_cast<std::ptrdiff_t>(chip_size_), std::uint8_t{0xFF});
      const auto charged =
          charge_us_.begin() + static_cast<std::ptrdiff_t>(chip_index * chip_size_);
      // Part-charged bytes start again from zero, so program time from before the erase does not
      // count after it.
      std::fill(charged, charged + static_cast<std::ptrdiff_t>(chip_size_), 0u);
      chip.erase_done_us = 0;
    }
  } else if (chip.mode == ChipMode::programming) {
    // A program pulse lasts from the data byte to the next command; the
    // byte takes the pulse's zero bits once it has had its program time.
    const std::uint32_t a = chip.program_address;
    if (!is_dead(a) && charge(a, chip.program_value, now_us - chip.since_us)) {
      data_[a] &= chip.program_value;
    }
  }
  chip.mode = ChipMode::read;
}

void SimPack::flash_command(ChipState& chip, std::uint8_t value, bool* unknown) {
  switch (value) {
    case 0x00:
    case 0xFF:
      chip.mode = ChipMode::read;
      break;
    case 0x90:
      chip.mode = ChipMode::identify;
      break;
    case 0x20:
      chip.mode = ChipMode::erase_setup;
      break;
    case 0xA0:
      chip.mode = ChipMode::erase_verify;
      break;
    case 0x40:
      chip.mode = ChipMode::program_setup;
      break;
    case 0xC0:
      chip.mode = ChipMode::program_verify;
      break;
    default:
      chip.mode = ChipMode::read;
      *unknown = true;
      break;
  }
}

// What a write means depends on the mode of the chip at the current address: after program setup
// any value is data, even one that is also a command code. Times come from the caller, and now_us
// must not run backwards, since pulse lengths are unsigned differences.
FlashWrite SimPack::flash_write(std::uint8_t value, std::uint64_t now_us) {
  const std::uint32_t a = address();
  if (a >= capacity()) return FlashWrite::no_chip;
  const std::uint32_t index = a / chip_size_;
  ChipState& chip = chips_[index];
  bool unknown = false;
  switch (chip.mode) {
    case ChipMode::program_setup:
      chip.mode = ChipMode::programming;
      chip.program_address = a;
      chip.program_value = value;
      chip.since_us = now_us;
      return FlashWrite::program_pulse;
    case ChipMode::erase_setup:
      if (value == 0x20) {
        chip.mode = ChipMode::erasing;
        chip.since_us = now_us;
        return FlashWrite::erase_pulse;
      }
      // The erase is dropped but the value is not lost: it goes on to flash_command, so 0x20
      // followed by 0x90 ends in identify mode.
      chip.mode = ChipMode::read;
      break;
    case ChipMode::erasing:
    case ChipMode::programming:
      // Any write ends a running erase or program; it is then a command.
      finish_chip_operation(chip, index, now_us);
      break;
    default:
      break;
  }
  flash_command(chip, value, &unknown);
  return unknown ? FlashWrite::unknown_command : FlashWrite::accepted;
}

// Losing the voltage ends a running pulse just as a write would, crediting the time so far, and
// puts every chip back in read mode.
void SimPack::flash_voltage_off(std::uint64_t now_us) {
  if (!is_flash()) return;
  for (std::uint32_t i = 0; i < chips_.size(); ++i) {
    ChipState& chip = chips_[i];
    if (chip.mode == ChipMode::erasing || chip.mode == ChipMode::programming) {
      finish_chip_operation(chip, i, now_us);
    }
    chip.mode = ChipMode::read;
  }
}

void SimPack::set_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  // The address is compared first so that the subtraction cannot wrap below zero. Zero bytes at
  // exactly the capacity are accepted.
  if (address > capacity() || bytes.size() > capacity() - address) {
    throw BenchError(std::to_string(bytes.size()) + " bytes at address " + std::to_string(address) +
                     " do not fit a pack of " + std::to_string(capacity()) + " bytes");
  }
  std::copy(bytes.begin(), bytes.end(), data_.begin() + address);
  if (programmed_by_pulses() || is_flash()) {
    // The new contents replace the old outright, so pulse time gathered for the old bytes is
    // dropped.
    std::fill(charge_us_.begin() + address, charge_us_.begin() + address + bytes.size(), 0u);
  }
}

// Gives the faults in the form the constructor takes, with image left empty: the present contents
// are not part of it.
PackOptions SimPack::faults() const {
  PackOptions options;
  options.weak_ms = weak_ms_;
  options.dead = dead_;
  options.erase_pulses = erase_pulses_;
  options.program_us = program_us_;
  return options;
}

}  // namespace mc::sim
