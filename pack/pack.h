// SPDX-License-Identifier: GPL-2.0-or-later
// The pack model: slots, the pack header, pack type words, the slot status
// table, record forms and the result codes.
#pragma once

#include <array>
#include <cstdint>

#include "pack/geometry.h"

namespace mc {

// Result codes.
enum : std::int16_t {
  R_GOOD = 0,
  R_BLANK = -1,
  R_BSIZE = -2,
  R_NPRES = -3,
  R_NOSEL = -4,
  R_NBLNK = -5,
  R_NSAME = -6,
  R_FWRIT = -7,
  R_BHEAD = -8,
  R_TSMAL = -9,
  R_BSTRC = -10,
  R_FVERY = -11,
  R_BADPK = -12,
  R_BREAK = -13,
  R_BFNAM = -14,
  R_NOCOP = -15,
  R_FOPEN = -16,
  R_FWFIL = -17,
  R_FRFIL = -18,
  R_FRPAK = -19,
  R_FHEAD = -20,
  R_DIRFL = -21,
  R_PORT = -22,
  R_NOMEM = -23,
  R_BPARM = -24,
  R_WPROT = -26,
  R_NSIZE = -27,
  R_NFILE = -28,
};

// Slot n (1-8) is bit n-1 of a mask.
inline constexpr std::array<std::uint16_t, 8> zzi_mask = {1, 2, 4, 8, 16, 32, 64, 128};
inline constexpr std::array<std::uint16_t, 8> zzi_imsk = {0xFE, 0xFD, 0xFB, 0xF7,
                                                          0xEF, 0xDF, 0xBF, 0x7F};

// Header flags bits.
inline constexpr std::uint8_t HF_EPROM = 0x02;     // clear = RAM pack
inline constexpr std::uint8_t HF_PAGED = 0x04;     // clear = linear
inline constexpr std::uint8_t HF_WRITABLE = 0x08;  // clear = write protected
inline constexpr std::uint8_t HF_NOBOOT = 0x10;    // clear = bootable
inline constexpr std::uint8_t HF_GEN2 = 0x40;
inline constexpr std::uint8_t HF_GEN1 = 0x80;

// Pack type word bits.
inline constexpr std::uint16_t PT_SIZE = 0x001F;
inline constexpr std::uint16_t PT_LINEAR = 0x0020;
inline constexpr std::uint16_t PT_RAM = 0x0040;
inline constexpr std::uint16_t PT_HEADER = 0x0080;

// Segmented: a type with bits 8-15 clear whose size the geometry table
// addresses in segments (128 KiB).
constexpr bool pt_segmented(std::uint16_t type) {
  // Indexed, not through geometry_of_index: a pointer test is no constant
  // expression under the undefined-behaviour sanitizer.
  const unsigned index = type & 0xFF1FU;
  return index < kPackGeometry.size() && kPackGeometry[index].segmented;
}

// The type a header is read under when the type is to come from it: the
// segmented size, paged, so that positioning to address 0 first selects
// segment 0.
inline constexpr std::uint16_t kHeaderProbeType = PT_HEADER | 4;
static_assert(pt_segmented(kHeaderProbeType & PT_SIZE));

// Position of a header size byte in the list 1, 2, 4, 8, 16, 32 (the size
// index), or -1 when it is not in the list.
int size_byte_index(std::uint8_t size);

// Capacity in bytes of a pack of this type (size indices above 5 count as
// the largest size).
std::uint32_t type_size(std::uint16_t type);

// Header checksum: sum of the big-endian words of bytes 0-7, modulo 65536.
std::uint16_t header_checksum(const std::uint8_t* hed);

// Verdict of a header read (presence, blankness and, with from_header,
// the GEN2 flags and size tests).
std::int16_t header_verdict(const std::uint8_t* hed, bool from_header);

// Type derived from a header by the read side (bit 7 set; the header must
// have passed header_verdict) and by the write side (bit 7 clear).
std::uint16_t read_type_from_header(const std::uint8_t* hed);
std::uint16_t write_type_from_header(std::uint8_t flags, std::uint8_t size);

struct SlotRecord {
  std::int16_t res = 0;
  std::array<std::uint8_t, 10> hed{};
};

// Record forms and types on a pack.
inline constexpr std::uint8_t REC_END = 0xFF;         // length byte of the end marker
inline constexpr std::uint8_t REC_LONG = 0x80;        // long record type
inline constexpr std::uint8_t REC_DIR = 0x81;         // directory entry
inline constexpr std::uint8_t REC_MAIN = 0x90;        // data records of MAIN
inline constexpr std::uint8_t REC_DIR_LEN = 9;        // directory entry length
inline constexpr std::uint32_t PACK_DATA_START = 10;  // first record address

// A type a directory entry may give its file's records: a live short
// record type that is neither a long record, a directory entry nor the
// end marker's byte. Anything else would break the pack's structure.
inline constexpr bool file_record_type(std::uint8_t t) {
  return (t & 0x80) != 0 && (t & 0x7F) != 0 && t != REC_DIR && t != 0xFF;
}

// The fresh-pack image that sizing writes at address 0 of a blank pack:
// the header (flags, size byte, the date, the checksum), the MAIN
// directory entry (record type 0x90); the end marker is the blank space
// behind it.
inline constexpr std::uint32_t FRESH_PACK_BYTES = 21;
void fresh_pack_image(std::uint8_t* image, std::uint8_t flags, std::uint8_t size,
                      const std::uint8_t* date);
// The date and time of now in header order: day of month (1-31), month
// (1-12), year minus 1900, hour, minute, second.
void pack_date_now(std::uint8_t* date);

}  // namespace mc
