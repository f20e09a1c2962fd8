// SPDX-License-Identifier: GPL-2.0-or-later
#include "flash/flash_access.h"

namespace mc::flash {

namespace {

// Header sums of a blank pack: ten 0xFF bytes, or nine and the 0x7F of the
// sizing marker at address 0.
constexpr unsigned kBlankSum = 10u * 0xFF;
constexpr unsigned kBlankMarkedSum = 9u * 0xFF + 0x7F;

}  // namespace

int flash_size_index(std::uint8_t size) {
  const PackGeometry* g = geometry_of_size_byte(size);
  return g != nullptr ? g->index : -1;
}

std::int16_t FlashPackAccess::judge_header(SlotRecord& r, bool from_header) const {
  unsigned sum = 0;
  for (std::uint8_t b : r.hed) sum += b;
  if (sum == 0) return R_NPRES;
  if (sum == kBlankSum || sum == kBlankMarkedSum) return R_BLANK;
  if (!from_header) return R_GOOD;
  r.hed[1] = read_size_byte(r.hed[1]);
  if (flash_size_index(r.hed[1]) < 0) return R_BSIZE;
  return R_GOOD;
}

std::uint16_t FlashPackAccess::derived_type(const std::uint8_t* hed) {
  const int index = flash_size_index(read_size_byte(hed[1]));
  const std::uint8_t flags = hed[0];
  std::uint16_t type = static_cast<std::uint16_t>(FT_HEADER | (index < 0 ? 0 : index));
  // Above what a counter addresses, packs are segmented.
  if (index >= 0 && geometry_of_index(static_cast<unsigned>(index))->bytes() > kLinearLimit) {
    type |= FT_SEGMENTED;
  }
  if ((flags & HF_GEN2) == 0) type |= FT_FLASH | FT_SEGMENTED;
  if ((flags & HF_PAGED) == 0) type |= FT_LINEAR;
  if ((flags & HF_EPROM) == 0) type |= FT_RAM;
  return type;
}

}  // namespace mc::flash
