// SPDX-License-Identifier: GPL-2.0-or-later
// The walk over the copier slots and the census of their verdicts.
#include "pack/slots.h"

namespace mc {

// The mask must have one of bits 0 to 7 set, since nothing else stops the walk before slot 9
// indexes past zzi_mask. Mask 0x0C gives slot 3.
int lowest_slot(unsigned mask) {
  int slot = kFirstSlot;
  while (!has_slot(mask, slot)) ++slot;
  return slot;
}

std::uint8_t slots_with(const SlotTable& pk, std::int16_t res) {
  std::uint8_t mask = 0;
  for (int slot : copier_slots()) {
    if (slot_record(pk, slot).res == res) mask |= slot_bit(slot);
  }
  return mask;
}

void mark_unasked_empty(SlotTable& pk, unsigned mask) {
  for (int slot : copier_slots()) {
    // Only the verdict changes; the header bytes stay, and slots in the mask keep the verdict they
    // had.
    if (!has_slot(mask, slot)) slot_record(pk, slot).res = R_NPRES;
  }
}

void mark_write_selection(SlotTable& pk, unsigned mask) {
  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(pk, slot);
    r.res = has_slot(mask, slot) ? R_GOOD : R_NOSEL;
    r.hed[0] = kUnexaminedFlags;
  }
}

SlotCensus slot_census(const SlotTable& pk) {
  SlotCensus c;
  for (int slot : copier_slots()) {
    const std::int16_t res = slot_record(pk, slot).res;
    if (res == R_NPRES) {
      ++c.empty;
    } else if (res == R_GOOD) {
      ++c.good;
    } else {
      // R_NOSEL lands here too: right after mark_write_selection with mask 0x03 the census is 2
      // good, 6 bad, 0 empty.
      ++c.bad;
    }
  }
  return c;
}

}  // namespace mc
