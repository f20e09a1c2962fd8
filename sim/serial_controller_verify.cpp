// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller: comparing the targets with the read
// pack or with data.
#include "sim/serial_controller.h"

#include <algorithm>

#include "sim/serial_controller_parts.h"

namespace mc::sim {

using namespace controller;

// Compares the read pack with the targets in blocks of up to 1024 bytes, byte by byte in mode 0
// and by a 16-bit sum over the whole length in mode 1. Unlike vdat(), it neither uses nor changes
// compare_failed_.
std::uint8_t SerialController::vpak(std::uint8_t mode, std::uint32_t length) {
  std::uint8_t passed = 0;
  if (read_slot_ >= 0 && has_write_selection_) {
    const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
    passed = wanted;
    // One buffer for the source serves all targets of a block, so the read pack is read once per
    // block however many targets there are.
    std::array<std::uint8_t, kBlockMax> source, target;
    std::array<std::uint16_t, 9> target_sum{};
    std::uint16_t source_sum = 0;
    for (std::uint32_t done = 0; done < length;) {
      const std::uint32_t k = std::min(length - done, kBlockMax);
      open_read(read_slot_);
      read_block(read_slot_, read_pack_, read_address_ + done, source.data(), k);
      for (std::uint32_t i = 0; i < k; ++i)
        source_sum = static_cast<std::uint16_t>(source_sum + source[i]);
      for (int slot = write_ram_ ? kRam : 1; slot <= (write_ram_ ? kRam : 8); ++slot) {
        const std::uint8_t b = write_ram_ ? 0x01 : bit(slot);
        // The internal RAM uses bit 0 of the mask and index 0 of the sums; slots use their own bit
        // and index.
        if ((wanted & b) == 0) continue;
        const PackType t = write_ram_ ? fixed_type(0x45) : targets_[static_cast<std::size_t>(slot)];
        open_read(slot);
        read_block(slot, t, write_address_ + done, target.data(), k);
        auto& sum = target_sum[write_ram_ ? 0 : static_cast<std::size_t>(slot)];
        for (std::uint32_t i = 0; i < k; ++i) sum = static_cast<std::uint16_t>(sum + target[i]);
        if (mode == 0 && !std::equal(source.begin(), source.begin() + k, target.begin())) {
          // Clears only this target's bit: with slots 1 and 3 wanted (0x05), a difference in slot
          // 3 leaves 0x01.
          passed &= static_cast<std::uint8_t>(~b);
        }
      }
      done += k;
    }
    // The sums are complete only after the last block, so this check waits until then. They wrap
    // at 65536: 1024 bytes of 0xFF add up to 0xFC00.
    if (mode == 1) {
      for (int slot = write_ram_ ? kRam : 1; slot <= (write_ram_ ? kRam : 8); ++slot) {
        const std::uint8_t b = write_ram_ ? 0x01 : bit(slot);
        if ((wanted & b) == 0) continue;
        if (target_sum[write_ram_ ? 0 : static_cast<std::size_t>(slot)] != source_sum) {
          passed &= static_cast<std::uint8_t>(~b);
        }
      }
    }
    if (!write_ram_) open_targets(selected_mask());
  }
  // Both addresses move on even when nothing was compared or a target failed, so the next request
  // continues behind this range.
  read_address_ += length;
  write_address_ += length;
  put(passed);
  return kGood;
}

std::uint8_t SerialController::vdat(std::uint8_t mode, std::uint32_t length,
                                    std::span<const std::uint8_t> data) {
  std::uint8_t passed = 0;
  if (has_write_selection_) {
    const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
    // Slots that failed earlier start out cleared but are still read below. With 0x03 wanted and
    // 0x02 failed before, the mask starts at 0x01.
    passed = wanted & static_cast<std::uint8_t>(~compare_failed_);
    // In mode 1 data holds the expected sum, high byte first, so it needs at least two bytes:
    // 0x12, 0x34 stand for 0x1234.
    const std::uint16_t expected_sum =
        mode == 1 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
    std::array<std::uint8_t, kBlockMax> target;
    for (int slot = write_ram_ ? kRam : 1; slot <= (write_ram_ ? kRam : 8); ++slot) {
      const std::uint8_t b = write_ram_ ? 0x01 : bit(slot);
      if ((wanted & b) == 0) continue;
      const PackType t = write_ram_ ? fixed_type(0x45) : targets_[static_cast<std::size_t>(slot)];
      open_read(slot);
      std::uint16_t sum = 0;
      bool same = true;
      for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t k = std::min(length - done, kBlockMax);
        read_block(slot, t, write_address_ + done, target.data(), k);
        for (std::uint32_t i = 0; i < k; ++i) sum = static_cast<std::uint16_t>(sum + target[i]);
        if (mode == 0) same = same && std::equal(data.begin(), data.begin() + k, target.begin());
        done += k;
      }
      if (mode == 1) same = sum == expected_sum;
      if (!same) {
        passed &= static_cast<std::uint8_t>(~b);
        // Kept across calls, until something such as wlon() or size() clears it.
        compare_failed_ |= b;
      }
    }
    // open_read() selected one slot at a time; the next write expects the whole selection.
    if (!write_ram_) open_targets(selected_mask());
  }
  write_address_ += length;
  put(passed);
  return kGood;
}

}  // namespace mc::sim
