// SPDX-License-Identifier: GPL-2.0-or-later
// The sizes of pack the bench's copier knows, one row each, as the copier
// sees them: which kinds of pack come in the size, how it is addressed, and
// how the serial copier's controller programs it. The row's place is the
// size index (8 KiB << index). A new size of pack is a row here (and the
// driver's own row in pack/geometry.h, which the bench never reads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace mc::sim {

struct PackSize {
  std::uint32_t bytes;
  std::uint8_t size_byte;  // a header's size byte: 8 KiB units
  bool gen2;               // eprom: and ram: packs come in this size
  bool gen1;               // gen1: packs come in this size
  bool header;             // a GEN2 header may carry its size byte (the internal RAM's too)
  bool segmented;          // addressed in 16 KiB segments
  // The serial controller's programming: tries of 1 ms, and the
  // over-programming factor (0: a fixed 2 ms pulse).
  std::uint32_t serial_tries;
  std::uint32_t serial_factor;
};

inline constexpr PackSize kPackSizes[] = {
    {.bytes = 8 * 1024,
     .size_byte = 1,
     .gen2 = true,
     .gen1 = true,
     .header = true,
     .segmented = false,
     .serial_tries = 15,
     .serial_factor = 4},
    {.bytes = 16 * 1024,
     .size_byte = 2,
     .gen2 = true,
     .gen1 = true,
     .header = true,
     .segmented = false,
     .serial_tries = 15,
     .serial_factor = 4},
    {.bytes = 32 * 1024,
     .size_byte = 4,
     .gen2 = true,
     .gen1 = true,
     .header = true,
     .segmented = false,
     .serial_tries = 15,
     .serial_factor = 4},
    {.bytes = 64 * 1024,
     .size_byte = 8,
     .gen2 = true,
     .gen1 = true,
     .header = true,
     .segmented = false,
     .serial_tries = 25,
     .serial_factor = 0},
    {.bytes = 128 * 1024,
     .size_byte = 16,
     .gen2 = true,
     .gen1 = true,
     .header = true,
     .segmented = true,
     .serial_tries = 25,
     .serial_factor = 3},
    {.bytes = 256 * 1024,
     .size_byte = 32,
     .gen2 = false,
     .gen1 = true,
     .header = true,
     .segmented = true,
     .serial_tries = 25,
     .serial_factor = 3},
    {.bytes = 512 * 1024,
     .size_byte = 64,
     .gen2 = false,
     .gen1 = true,
     .header = false,
     .segmented = true,
     .serial_tries = 25,
     .serial_factor = 3},
};

// The row of a size index; an index beyond the table gets the last row.
inline const PackSize& pack_size_at(std::size_t index) {
  return kPackSizes[index < std::size(kPackSizes) ? index : std::size(kPackSizes) - 1];
}

// The row of a size in bytes for a kind (gen1, or eprom: and ram:), or null.
inline const PackSize* find_pack_size(std::uint32_t bytes, bool gen1) {
  for (const PackSize& s : kPackSizes) {
    if (s.bytes == bytes && (gen1 ? s.gen1 : s.gen2)) return &s;
  }
  return nullptr;
}

// The sizes of a kind as mcrig writes them: "8k, 16k, ...".
inline std::string pack_size_names(bool gen1) {
  std::string names;
  for (const PackSize& s : kPackSizes) {
    if (gen1 ? s.gen1 : s.gen2) {
      names += (names.empty() ? "" : ", ") + std::to_string(s.bytes / 1024) + "k";
    }
  }
  return names;
}

}  // namespace mc::sim
