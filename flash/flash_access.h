// SPDX-License-Identifier: GPL-2.0-or-later
// The flash utility's variant of pack access over its port driver. It
// knows flash packs, packs of up to 512 KiB and first-generation packs,
// and reads the type word in its own way:
//
//   bits 0-4  0x001F  size index i: 8 KiB x 2^i (0-6: 8 KiB to 512 KiB)
//   bit 5     0x0020  linear addressing; clear = paged
//   bit 6     0x0040  RAM pack
//   bit 7     0x0080  segmented: 16 KiB segments
//   bit 8     0x0100  flash pack
//   bit 9     0x0200  from header: zz_rsel takes the type from the header
//
// Only what differs from the common layer is here: the header verdict
// (blank sums, no flags test, size byte 9 read as 8, sizes up to 64), the
// derived type, and segmented addressing from bit 7.
#pragma once

#include <cstdint>

#include "flash/flash_port.h"
#include "link/parallel/parallel_pack_access.h"

namespace mc::flash {

inline constexpr std::uint16_t FT_SIZE = 0x001F;
inline constexpr std::uint16_t FT_LINEAR = 0x0020;
inline constexpr std::uint16_t FT_RAM = 0x0040;
inline constexpr std::uint16_t FT_SEGMENTED = 0x0080;
inline constexpr std::uint16_t FT_FLASH = 0x0100;
inline constexpr std::uint16_t FT_HEADER = 0x0200;

// The types in use: from the header (start-up), the type a header is read
// under (segmented 128 KiB: segment 0 first), and the write command's
// (from header, flash, segmented, paged, 256 KiB).
inline constexpr std::uint16_t kTypeFromHeader = FT_HEADER;
inline constexpr std::uint16_t kTypeHeaderProbe = FT_HEADER | FT_SEGMENTED | 4;
inline constexpr std::uint16_t kTypeFlashWrite = FT_HEADER | FT_FLASH | FT_SEGMENTED | 5;

// Size index of a header size byte among every size of the geometry
// table (1, 2, 4, 8, 16, 32, 64), or -1 when it is not one (a 64 KiB flash
// pack's 9 is not: callers read it as 8 first, read_size_byte).
int flash_size_index(std::uint8_t size);

class FlashPackAccess final : public ParallelPackAccess {
 public:
  explicit FlashPackAccess(FlashPort& port) : ParallelPackAccess(port), flash_port_(port) {}

  FlashPort& flash_port() { return flash_port_; }
  void zz_pint() { flash_port_.zz_pint(); }

  // The type a good header of a pack gives (the header's size byte already
  // read as 8 where it was 9).
  static std::uint16_t derived_type(const std::uint8_t* hed);

 protected:
  bool type_from_header_asked(std::uint16_t type) const override { return (type & FT_HEADER) != 0; }
  std::uint16_t header_probe_type() const override { return kTypeHeaderProbe; }
  std::int16_t judge_header(SlotRecord& r, bool from_header) const override;
  std::uint16_t type_from_header(const SlotRecord& r) const override {
    return derived_type(r.hed.data());
  }
  bool segmented(std::uint16_t type) const override { return (type & FT_SEGMENTED) != 0; }

 private:
  FlashPort& flash_port_;
};

}  // namespace mc::flash
