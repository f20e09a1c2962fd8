// SPDX-License-Identifier: GPL-2.0-or-later
// The copier slots 1 to 8: their walk, their bits in a slot mask, their
// records in the slot status table and the census of their verdicts. Every
// loop over the copier slots goes through these, so that no caller casts a
// slot number into an index or a mask bit of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pack/pack.h"

namespace mc {

// The slot status table: records 0 (master) to 9 (internal RAM).
using SlotTable = std::array<SlotRecord, 10>;

inline constexpr int kFirstSlot = 1;
inline constexpr int kLastSlot = 8;

// Slot n's bit in an 8-bit slot mask, and the mask of every slot but n.
constexpr std::uint8_t slot_bit(int slot) {
  return static_cast<std::uint8_t>(zzi_mask[static_cast<std::size_t>(slot - 1)]);
}
constexpr std::uint8_t all_slots_but(int slot) {
  return static_cast<std::uint8_t>(zzi_imsk[static_cast<std::size_t>(slot - 1)]);
}
constexpr bool has_slot(unsigned mask, int slot) { return (mask & slot_bit(slot)) != 0; }
// The place of slot n (1-8) in an array of eight per-slot values.
constexpr std::size_t slot_index(int slot) { return static_cast<std::size_t>(slot - 1); }

// The walk over the copier slots: `for (int slot : copier_slots())` goes
// from 1 to 8, `copier_slots(from)` from slot `from` on.
class SlotRange {
 public:
  class iterator {
   public:
    constexpr explicit iterator(int slot) : slot_(slot) {}
    constexpr int operator*() const { return slot_; }
    constexpr iterator& operator++() {
      ++slot_;
      return *this;
    }
    constexpr bool operator!=(const iterator& other) const { return slot_ != other.slot_; }

   private:
    int slot_;
  };

  constexpr explicit SlotRange(int from) : from_(from < kLastSlot + 1 ? from : kLastSlot + 1) {}
  constexpr iterator begin() const { return iterator(from_); }
  constexpr iterator end() const { return iterator(kLastSlot + 1); }

 private:
  int from_;
};
constexpr SlotRange copier_slots(int from = kFirstSlot) { return SlotRange(from); }

// The record of a slot (0-9) in the table.
inline SlotRecord& slot_record(SlotTable& pk, int slot) {
  return pk[static_cast<std::size_t>(slot)];
}
inline const SlotRecord& slot_record(const SlotTable& pk, int slot) {
  return pk[static_cast<std::size_t>(slot)];
}

// The lowest slot of a non-empty mask.
int lowest_slot(unsigned mask);

// The mask of the copier slots whose record holds the verdict res.
std::uint8_t slots_with(const SlotTable& pk, std::int16_t res);

// The slots not in mask are counted as empty (R_NPRES): the tools' way of
// leaving slots out of a batch.
void mark_unasked_empty(SlotTable& pk, unsigned mask);

// A write selection of mask: its slots are the targets to examine (good,
// their flags not yet known, kUnexaminedFlags), every other slot is not
// selected (R_NOSEL).
void mark_write_selection(SlotTable& pk, unsigned mask);

// The verdicts of the copier slots, counted: empty (R_NPRES), good, and
// any other.
struct SlotCensus {
  int empty = 0;
  int good = 0;
  int bad = 0;
  bool all_empty() const { return empty == kLastSlot; }
};
SlotCensus slot_census(const SlotTable& pk);

}  // namespace mc
