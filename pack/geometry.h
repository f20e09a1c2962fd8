// SPDX-License-Identifier: GPL-2.0-or-later
// Pack geometry: what the driver side knows of the packs' sizes, paging,
// segments and the size and type words of each kind, as one table and the
// constants of its addressing. The pack layer, both links, the flash
// utility and the tools' size checks read it; a new size of pack is a row
// here. (The bench keeps its own model of the packs, from the copier's
// side.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mc {

// Addressing. A header size byte counts 8 KiB units; every pack steps its
// address counter a byte at a time and pulses PGM at each 256-byte page;
// a counter addresses 16 bits; a segmented pack is eight 16 KiB segments.
inline constexpr std::uint32_t kSizeUnit = 8192;
inline constexpr std::uint32_t kPageBytes = 256;
inline constexpr std::uint32_t kPageMask = kPageBytes - 1;
inline constexpr unsigned kPageShift = 8;
inline constexpr std::uint32_t kUnitPages = kSizeUnit / kPageBytes;  // 32
inline constexpr std::uint32_t kCounterMask = 0xFFFF;                // 16-bit counters
inline constexpr std::uint32_t kLinearLimit = kCounterMask + 1;      // 64 KiB
inline constexpr unsigned kSegmentShift = 14;
inline constexpr std::uint32_t kSegmentBytes = 1u << kSegmentShift;  // 16 KiB
inline constexpr std::uint32_t kSegmentMask = kSegmentBytes - 1;
inline constexpr std::uint32_t kSegmentPages = kSegmentBytes / kPageBytes;  // 64
inline constexpr std::uint32_t kSegmentUnits = kSegmentBytes / kSizeUnit;   // 2

// The internal RAM: 256 KiB in eight banks of 32 KiB, each 128 pages; a
// GEN2 RAM pack with paged addressing to the write side.
inline constexpr unsigned kBankShift = 15;
inline constexpr std::uint32_t kBankBytes = 1u << kBankShift;
inline constexpr std::uint32_t kBankMask = kBankBytes - 1;
inline constexpr std::uint32_t kBankPageMask = kBankMask >> kPageShift;  // 0x7F
inline constexpr std::uint8_t kInternalRamFlags = 0x7C;
inline constexpr std::uint8_t kInternalRamSizeByte = 32;
inline constexpr std::uint16_t kInternalRamType = 0x45;  // RAM, paged, 256 KiB

// The flags byte of a target's record before its pack is examined: a GEN2
// EPROM pack with linear addressing.
inline constexpr std::uint8_t kUnexaminedFlags = 0x7A;

// EPROM programming of a size: the tries of 1 ms before a byte fails, and
// the over-programming pulse as a factor of the tries it took (0 stands
// for a fixed 2 ms pulse). No tries: the size is never pulsed, since pulses
// made up for an unknown part could damage it.
struct Programming {
  std::uint16_t tries;
  std::uint16_t factor;
};

// One size of pack.
struct PackGeometry {
  std::uint8_t index;            // size index: type word bits 0-4
  std::uint8_t size_byte;        // header size byte (8 KiB units)
  bool gen2;                     // a header of the pack layer may carry it
  bool slot_pack;                // sizing finds it in a copier slot; -b may ask for it
  bool segmented;                // a type of this index (bits 8-15 clear) is segmented
  Programming programming;       // for EPROM packs of this size
  std::uint8_t flash_size_byte;  // the size byte a flash pack's header carries

  constexpr std::uint32_t bytes() const { return size_byte * kSizeUnit; }
  constexpr unsigned kib() const { return size_byte * (kSizeUnit / 1024); }
  constexpr std::uint32_t segments() const { return segmented ? bytes() / kSegmentBytes : 0; }
};

// The sizes, by size index. 64 KiB flash packs carry size byte 9, which
// every header reader takes for 8; 512 KiB packs are the flash utility's
// alone (two 256 KiB chips); 256 KiB is the internal RAM's size and is
// accepted in headers, but no slot pack is sized to it and it has no
// programming.
inline constexpr std::array<PackGeometry, 7> kPackGeometry = {{
    // 8 KiB
    {.index = 0,
     .size_byte = 1,
     .gen2 = true,
     .slot_pack = true,
     .segmented = false,
     .programming = {.tries = 15, .factor = 4},
     .flash_size_byte = 1},
    // 16 KiB
    {.index = 1,
     .size_byte = 2,
     .gen2 = true,
     .slot_pack = true,
     .segmented = false,
     .programming = {.tries = 15, .factor = 4},
     .flash_size_byte = 2},
    // 32 KiB
    {.index = 2,
     .size_byte = 4,
     .gen2 = true,
     .slot_pack = true,
     .segmented = false,
     .programming = {.tries = 15, .factor = 4},
     .flash_size_byte = 4},
    // 64 KiB: the most a counter reaches
    {.index = 3,
     .size_byte = 8,
     .gen2 = true,
     .slot_pack = true,
     .segmented = false,
     .programming = {.tries = 25, .factor = 0},
     .flash_size_byte = 9},
    // 128 KiB: eight segments of 16 KiB
    {.index = 4,
     .size_byte = 16,
     .gen2 = true,
     .slot_pack = true,
     .segmented = true,
     .programming = {.tries = 25, .factor = 3},
     .flash_size_byte = 16},
    // 256 KiB: the internal RAM
    {.index = 5,
     .size_byte = 32,
     .gen2 = true,
     .slot_pack = false,
     .segmented = false,
     .programming = {.tries = 0, .factor = 0},
     .flash_size_byte = 32},
    // 512 KiB: two 256 KiB flash chips
    {.index = 6,
     .size_byte = 64,
     .gen2 = false,
     .slot_pack = false,
     .segmented = false,
     .programming = {.tries = 0, .factor = 0},
     .flash_size_byte = 64},
}};

// The row of the segmented size.
constexpr const PackGeometry& segmented_geometry() {
  for (const PackGeometry& g : kPackGeometry) {
    if (g.segmented) return g;
  }
  return kPackGeometry[0];  // no table without one: the self-check says so
}

// The row of a size index, or null.
constexpr const PackGeometry* geometry_of_index(unsigned index) {
  return index < kPackGeometry.size() ? &kPackGeometry[index] : nullptr;
}

// The row of a header size byte, or null.
constexpr const PackGeometry* geometry_of_size_byte(std::uint8_t size) {
  for (const PackGeometry& g : kPackGeometry) {
    if (g.size_byte == size) return &g;
  }
  return nullptr;
}

// The row of a size in KiB that -b may ask for, or null.
constexpr const PackGeometry* slot_geometry_of_kib(unsigned kib) {
  for (const PackGeometry& g : kPackGeometry) {
    if (g.slot_pack && g.kib() == kib) return &g;
  }
  return nullptr;
}

// The number of a tool's -b: 0 (packs of mixed sizes) or a size in KiB of
// a slot pack.
constexpr bool pack_size_option_ok(unsigned kib) {
  return kib == 0 || slot_geometry_of_kib(kib) != nullptr;
}

// Whether a pack of header size byte size_byte fails a -b of kib KiB: a
// size asked for (kib above 0) that is not the pack's.
constexpr bool wrong_pack_size(std::uint8_t size_byte, int kib) {
  return kib > 0 && size_byte != kib / static_cast<int>(kSizeUnit / 1024);
}

// A header's size byte counts the pack's bytes in units of 8 KiB.
inline constexpr std::uint32_t pack_bytes(std::uint8_t size_byte) { return size_byte * kSizeUnit; }
inline constexpr std::uint8_t size_byte_of(std::uint32_t bytes) {
  return static_cast<std::uint8_t>(bytes / kSizeUnit);
}

// A header size byte as every header reader takes it: the size byte of a
// 64 KiB flash pack read as that of any 64 KiB pack.
constexpr std::uint8_t read_size_byte(std::uint8_t size) {
  for (const PackGeometry& g : kPackGeometry) {
    if (g.flash_size_byte == size) return g.size_byte;
  }
  return size;
}

// The sizes a header of the pack layer carries: the first rows.
constexpr std::size_t gen2_sizes() {
  std::size_t n = 0;
  while (n < kPackGeometry.size() && kPackGeometry[n].gen2) ++n;
  return n;
}

// Pack sizes in bytes by size index, for the pack layer's type words.
inline constexpr std::array<std::uint32_t, gen2_sizes()> zzt_size = [] {
  std::array<std::uint32_t, gen2_sizes()> sizes{};
  for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i] = kPackGeometry[i].bytes();
  return sizes;
}();

}  // namespace mc
