// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller: writing and copying into the targets.
#include <algorithm>
#include <bit>

#include "sim/serial_controller.h"
#include "sim/serial_controller_parts.h"

namespace mc::sim {

using namespace controller;

std::uint8_t SerialController::writ(std::span<const std::uint8_t> data) {
  if (!has_write_selection_) {
    put(0);
    return kNoSelect;
  }
  // The RAM answers in bit 0, the bit slot 1 has otherwise; write_ram_ tells which is meant.
  const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
  const std::uint8_t took = program(data.data(), data.size());
  put(took);
  return took == wanted ? kGood : kWriteFail;
}

std::uint8_t SerialController::pcpy(std::uint32_t count) {
  if (read_slot_ < 0 || !has_write_selection_) {
    put(0);
    return kNoSelect;
  }
  const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
  // Starts full and is only narrowed, so a slot must take every block to count; one that failed is
  // still offered the later blocks. A count of 2500 goes as 1024, 1024 and 452 bytes.
  std::uint8_t took = wanted;
  std::array<std::uint8_t, kBlockMax> block;
  while (count > 0) {
    const std::uint32_t k = std::min(count, kBlockMax);
    // Opened anew for each block, because program() leaves the write targets open.
    open_read(read_slot_);
    read_block(read_slot_, read_pack_, read_address_, block.data(), k);
    took &= program(block.data(), k);
    read_address_ += k;
    count -= k;
  }
  put(took);
  return took == wanted ? kGood : kWriteFail;
}

// ---- writing ------------------------------------------------------------------

std::uint8_t SerialController::program(const std::uint8_t* data, std::size_t n) {
  std::uint8_t took = 0;
  if (write_ram_) {
    const PackType ram = fixed_type(0x45);
    std::uint32_t a = write_address_;
    position(kRam, ram, a);
    for (std::size_t i = 0; i < n; ++i) {
      bus_.write(data[i]);
      advance(kRam, ram, a);
    }
    // Nothing is read back from the internal RAM, so it reports success whatever was written.
    took = 0x01;
  } else {
    // Targets of one type share the address lines; each type in turn.
    std::uint8_t left = selected_mask();
    // Each round removes at least the first slot left, so the loop ends. If slots 1, 2 and 4 are
    // selected (0x0B) and 1 and 4 are alike, the groups are 0x09, then 0x02.
    while (left != 0) {
      const int first = std::countr_zero(static_cast<unsigned>(left)) + 1;
      const PackType& t = targets_[static_cast<std::size_t>(first)];
      std::uint8_t group = 0;
      for (int slot = first; slot <= 8; ++slot) {
        const PackType& o = targets_[static_cast<std::size_t>(slot)];
        if ((left & bit(slot)) && o.size_index == t.size_index && o.linear == t.linear &&
            o.ram == t.ram) {
          group |= bit(slot);
        }
      }
      left &= static_cast<std::uint8_t>(~group);
      took |= program_group(group, t, data, n);
    }
    open_targets(selected_mask());
  }
  // Moved once, after all groups, since each starts at the same address; it moves by n even when
  // slots failed.
  write_address_ += static_cast<std::uint32_t>(n);
  return took;
}

// Writes one group in parallel and returns the slots whose bytes all read back right. The mask
// must not be empty, as its lowest slot sets the address lines.
std::uint8_t SerialController::program_group(std::uint8_t mask, const PackType& t,
                                             const std::uint8_t* data, std::size_t n) {
  const int first = std::countr_zero(static_cast<unsigned>(mask)) + 1;
  open_targets(mask);
  std::uint32_t a = write_address_;
  position(first, t, a);
  // The lines move on with the data and may stop early at a failure, so the next position() must
  // not rely on them.
  lines_slot_ = -1;
  if (!t.ram) power(3, false);
  const PackSize& p = pack_size_at(t.size_index);
  std::uint8_t active = mask;
  for (std::size_t i = 0; i < n && active != 0; ++i) {
    const std::uint8_t b = data[i];
    // A blank byte already reads 0xFF, so it is neither written nor checked; only the address
    // moves on.
    if (b != 0xFF) {
      std::uint8_t differ = active;
      std::uint32_t tries = 0;
      if (t.ram) {
        bus_.write(b);
        // RAM takes a single write: with the tries used up, the pulse loop is skipped and the
        // check below decides.
        tries = p.serial_tries;
      }
      // Each pulse reaches all active slots, those already right included, until every one reads
      // back b or the tries run out.
      while (differ != 0 && tries < p.serial_tries) {
        ++tries;
        bus_.write(b, kTryUs);
        differ = 0;
        for (int slot = 1; slot <= 8; ++slot) {
          if ((active & bit(slot)) == 0) continue;
          set_read_field(slot - 1);
          if (bus_.read() != b) differ |= bit(slot);
        }
      }
      if (t.ram) {
        differ = 0;
        for (int slot = 1; slot <= 8; ++slot) {
          if ((active & bit(slot)) == 0) continue;
          set_read_field(slot - 1);
          if (bus_.read() != b) differ |= bit(slot);
        }
      }
      // A pack still differing after the last try counts one try more.
      const std::uint32_t used = differ != 0 && !t.ram ? tries + 1 : tries;
      if (differ != 0) {
        active &= static_cast<std::uint8_t>(~differ);
        // The failed packs get no more pulses in this block.
        power(t.ram ? 1 : 3, false);
        select(active);
        // Back to the packs' data, where the next write must go.
        set_device(kSlotData);
        if (active == 0) break;
      }
      // Over-programming follows the slowest pack: with factor 4, a match on try 3 gives 12 ms; if
      // one pack fails all 15 tries, the others get 4 * 16 = 64 ms.
      if (!t.ram) bus_.write(b, p.serial_factor == 0 ? 2000 : p.serial_factor * used * kTryUs);
    }
    advance(first, t, a);
  }
  // Also reached when every slot failed, so the programming power state never outlasts the block.
  if (!t.ram) power(1, false);
  return active;
}

}  // namespace mc::sim
