// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller: selecting and reading a pack.
#include <algorithm>

#include "sim/pack_image.h"
#include "sim/serial_controller.h"
#include "sim/serial_controller_parts.h"

namespace mc::sim {

using namespace controller;

// The low five bits give the size index, capped at 5; 0x20 marks linear and 0x40 RAM. 0x45 thus
// gives index 5 and RAM, and as that row has gen2 false, segmented() is false.
SerialController::PackType SerialController::fixed_type(std::uint8_t type) const {
  PackType t;
  t.known = true;
  t.size_index = static_cast<std::uint8_t>(std::min(type & 0x1F, 5));
  t.linear = (type & 0x20) != 0;
  t.ram = (type & 0x40) != 0;
  return t;
}

// Fills t only when from_header is set and the verdict is kGood; otherwise the caller's value
// stands.
std::uint8_t SerialController::judge(const std::uint8_t* h, bool from_header, PackType& t) const {
  unsigned sum = 0;
  for (int i = 0; i < 10; ++i) sum += h[i];
  if (sum == 0) return kNoPack;
  if (sum == 10 * 0xFF) return kBlank;
  if (!from_header) return kGood;
  // GEN2 must be set, GEN1 and bit 0 clear: 0x7E & 0xC1 = 0x40 passes.
  if ((h[0] & 0xC1) != kFlagGen2) return kBadHeader;
  const auto* found =
      std::find_if(std::begin(kPackSizes), std::end(kPackSizes),
                   [&](const PackSize& s) { return s.header && s.size_byte == h[1]; });
  if (found == std::end(kPackSizes)) return kBadSize;
  t.known = true;
  t.size_index = static_cast<std::uint8_t>(found - std::begin(kPackSizes));
  t.linear = (h[0] & kFlagPaged) == 0;
  t.ram = (h[0] & kFlagEprom) == 0;
  return kGood;
}

std::uint8_t SerialController::read_header(int slot, bool from_header, std::uint8_t* header,
                                           PackType& t) {
  open_read(slot);
  // Segment 0 at address 0 whatever the pack is.
  PackType start;
  // Index 4 is a GEN2 size with segments, so segmented() holds for this stand-by type.
  start.size_index = 4;
  position(slot, start, 0);
  std::uint32_t a = 0;
  for (int i = 0; i < 10; ++i) {
    header[i] = bus_.read();
    advance(slot, start, a);
  }
  lines_slot_ = -1;  // positioned under another type than the pack's
  if (slot == kRam) {
    // The internal RAM is addressed as it is, whatever its header says.
    PackType ram;
    const std::uint8_t verdict = judge(header, from_header, ram);
    t = fixed_type(0x45);
    return verdict;
  }
  // With from_header, t stays unknown unless judge() accepts the header; rsel() tests known for
  // this.
  t = from_header ? PackType{} : fixed_type(read_type_);
  return judge(header, from_header, t);
}

std::uint8_t SerialController::rsel(int slot) {
  std::uint8_t header[10];
  PackType t;
  const std::uint8_t status = read_header(slot, (read_type_ & 0x80) != 0, header, t);
  read_slot_ = slot;
  // The slot is selected even when the status is bad; the type then comes from the low bits of
  // read_type_.
  read_pack_ = t.known ? t : fixed_type(read_type_);
  read_address_ = 0;
  put(static_cast<std::uint8_t>(read_pack_.size_index > 0 ? read_pack_.size_index - 1 : 0));
  for (std::uint8_t b : header) put(b);
  return status;
}

std::uint8_t SerialController::read(std::uint32_t count) {
  if (read_slot_ < 0) {
    put(0);
    put(0);
    put(0);
    return kNoSelect;
  }
  put(static_cast<std::uint8_t>(count >> 16));
  put(static_cast<std::uint8_t>(count >> 8));
  put(static_cast<std::uint8_t>(count));
  open_read(read_slot_);
  // The block lands straight behind the three count bytes, so count must already be within the
  // request limit.
  read_block(read_slot_, read_pack_, read_address_, &reply_[reply_size_], count);
  reply_size_ += count;
  // The next read or copy goes on from here.
  read_address_ += count;
  return kGood;
}

}  // namespace mc::sim
