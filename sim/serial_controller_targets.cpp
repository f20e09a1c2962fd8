// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller: the targets logged on and sized.
#include "sim/serial_controller.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include "sim/pack_image.h"
#include "sim/serial_controller_parts.h"

namespace mc::sim {

using namespace controller;

// A record is 11 bytes, the status and ten header bytes, which are zeros when header is null.
void SerialController::put_record(std::uint8_t status, const std::uint8_t* header) {
  put(status);
  for (int i = 0; i < 10; ++i) put(header ? header[i] : 0);
}

// Sends nine records, slots 1 to 8 and then the internal RAM, so each keeps its place whether
// selected or not. Only slots with a good verdict enter targets_, and the result is good even when
// single records report failures.
std::uint8_t SerialController::wlon(std::uint8_t type) {
  const bool from_header = (type & 0x80) != 0;
  const std::uint8_t saved_type = read_type_;
  // read_header() takes the fixed type from read_type_, so WLON's type is lent to it and the read
  // pack's own is put back after the loop.
  read_type_ = type;
  targets_ = {};
  for (int slot = 1; slot <= 8; ++slot) {
    if (write_ram_ || (write_request_ & bit(slot)) == 0) {
      put_record(kNoSelect, nullptr);
      continue;
    }
    std::uint8_t header[10];
    PackType t;
    const std::uint8_t status = read_header(slot, from_header, header, t);
    if (status == kGood) targets_[static_cast<std::size_t>(slot)] = t;
    put_record(status, header);
  }
  if (write_ram_) {
    std::uint8_t header[10];
    PackType t;
    put_record(read_header(kRam, from_header, header, t), header);
  } else {
    put_record(kNoSelect, nullptr);
  }
  read_type_ = saved_type;
  has_write_selection_ = write_ram_ || selected_mask() != 0;
  // Reading the headers left single slots selected; the whole selection goes back on the lines.
  if (!write_ram_) open_targets(selected_mask());
  compare_failed_ = 0;
  return kGood;
}

// A slot counts as selected when its type is known, so clearing targets_ drops the selection.
// Slots 1 and 3 give 0x05.
std::uint8_t SerialController::selected_mask() const {
  std::uint8_t mask = 0;
  for (int slot = 1; slot <= 8; ++slot) {
    if (targets_[static_cast<std::size_t>(slot)].known) mask |= bit(slot);
  }
  return mask;
}

// Marks the EPROM packs, blanks the RAM packs, sizes each slot, and then writes a fresh header if
// flag asks for it. Index 0 of flags and sizes holds the values that go into that header: the
// internal RAM's, or those shared by the targets.
std::uint8_t SerialController::size(std::uint8_t flag) {
  std::array<std::uint8_t, 9> status{}, flags{}, sizes{};
  targets_ = {};
  compare_failed_ = 0;
  if (write_ram_) {
    // The internal RAM needs no sizing: a paged RAM of 256 KiB.
    for (int slot = 1; slot <= 8; ++slot) put_record(kNoSelect, nullptr);
    flags[0] = 0x7C;
    sizes[0] = 32;
    const std::uint8_t header[10] = {flags[0], sizes[0]};
    put_record(kGood, header);
    has_write_selection_ = true;
  } else {
    const std::uint8_t mask = write_request_;
    for (int slot = 1; slot <= 8; ++slot) {
      status[static_cast<std::size_t>(slot)] = (mask & bit(slot)) ? kGood : kNoSelect;
    }
    // Has to come before size_pack(), which finds the size by meeting the marker again. It also
    // tells RAM from EPROM, which decides whether blank_ram() may overwrite the pack.
    mark_blank_eproms(mask, status, flags);
    for (int slot = 1; slot <= 8; ++slot) {
      const auto i = static_cast<std::size_t>(slot);
      if (status[i] != kGood) continue;
      if ((flags[i] & kFlagEprom) == 0) blank_ram(slot);
      size_pack(slot, status[i], flags[i], sizes[i]);
      if (status[i] != kGood) continue;
      PackType t;
      t.known = true;
      // The size byte counts 8 KiB units, so 8 gives size index 3, or 64 KiB.
      t.size_index = static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(sizes[i])));
      t.linear = (flags[i] & kFlagPaged) == 0;
      t.ram = (flags[i] & kFlagEprom) == 0;
      targets_[i] = t;
    }
    has_write_selection_ = selected_mask() != 0;
    open_targets(selected_mask());
    // The fresh header goes only onto targets that are all alike.
    bool alike = true;
    int first = 0;
    for (int slot = 1; slot <= 8; ++slot) {
      const auto i = static_cast<std::size_t>(slot);
      if (!targets_[i].known) continue;
      if (first == 0) {
        first = slot;
      } else if (flags[i] != flags[static_cast<std::size_t>(first)] ||
                 sizes[i] != sizes[static_cast<std::size_t>(first)]) {
        alike = false;
      }
    }
    if (first != 0) {
      flags[0] = flags[static_cast<std::size_t>(first)];
      sizes[0] = sizes[static_cast<std::size_t>(first)];
    }
    // Without a target, or with mixed ones, no header is written, but the sized targets stay
    // selected.
    if (first == 0 || !alike) flag = 0;
  }
  if (flag != 0) {
    // Ten header bytes and an 11-byte directory entry make up the 21 bytes.
    std::uint8_t image[21] = {flags[0], sizes[0]};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    image[2] = static_cast<std::uint8_t>(t.tm_mday);
    image[3] = static_cast<std::uint8_t>(t.tm_mon + 1);
    image[4] = static_cast<std::uint8_t>(t.tm_year);
    image[5] = static_cast<std::uint8_t>(t.tm_hour);
    image[6] = static_cast<std::uint8_t>(t.tm_min);
    image[7] = static_cast<std::uint8_t>(t.tm_sec);
    // The sum is taken once the flags, size and time are in place, and stored high byte first.
    const std::uint16_t sum = header_checksum(image);
    image[8] = static_cast<std::uint8_t>(sum >> 8);
    image[9] = static_cast<std::uint8_t>(sum);
    const std::uint8_t main_entry[11] = {0x09, kTypeDirectory, 'M', 'A', 'I', 'N', ' ', ' ', ' ',
                                         ' ',  kTypeMain};
    std::copy(std::begin(main_entry), std::end(main_entry), image + 10);
    // The header belongs at address 0. The image replaces the marker there, and program() leaves
    // the write address at 21, just behind the entry.
    write_address_ = 0;
    const std::uint8_t took = program(image, sizeof image);
    if (!write_ram_) {
      for (int slot = 1; slot <= 8; ++slot) {
        const auto i = static_cast<std::size_t>(slot);
        // Only the reported status changes; the slot stays in targets_.
        if (targets_[i].known && (took & bit(slot)) == 0) status[i] = kWriteFail;
      }
    }
  }
  if (!write_ram_) {
    for (int slot = 1; slot <= 8; ++slot) {
      const auto i = static_cast<std::size_t>(slot);
      const std::uint8_t header[10] = {flags[i], sizes[i]};
      put_record(status[i], status[i] == kNoSelect ? nullptr : header);
    }
    put_record(kNoSelect, nullptr);
  }
  return kGood;
}

// ---- sizing -------------------------------------------------------------------

void SerialController::mark_blank_eproms(std::uint8_t mask, std::array<std::uint8_t, 9>& status,
                                         std::array<std::uint8_t, 9>& flags) {
  std::uint8_t blow = 0;
  open_targets(mask);
  // The reset is held while the segment is written and the packs are told apart, since the RAM
  // answer appears only under reset. It is released before the blank check reads address 0.
  control(latch_ | kReset);
  bus_.write(0);  // segment 0 of segmented packs
  // Under master reset a RAM pack answers 0x01.
  for (int slot = 1; slot <= 8; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    if (status[i] != kGood) continue;
    flags[i] = 0x7A;
    set_read_field(slot - 1);
    if (bus_.read() == 0x01) flags[i] &= static_cast<std::uint8_t>(~kFlagEprom);
  }
  control(latch_ & static_cast<std::uint8_t>(~kReset));
  for (int slot = 1; slot <= 8; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    if (status[i] != kGood || (flags[i] & kFlagEprom) == 0) continue;
    set_read_field(slot - 1);
    const std::uint8_t v = bus_.read();
    // Accepts 0xFF, a blank byte, and 0x7F, a marker already there from an earlier sizing.
    if ((v & kMarker) == kMarker) {
      blow |= bit(slot);
    } else {
      status[i] = v == 0 ? kNoPack : kNotBlank;
    }
  }
  if (blow != 0) {
    // Slots that are not to be marked are deselected before the programming power comes on, so the
    // 48 ms pulse reaches only the blank EPROM packs.
    select(blow);
    set_device(kSlotData);
    power(3, false);
    bus_.write(kMarker, kMarkerPulseUs);
    power(1, false);
  }
  lines_slot_ = -1;
}

// Walks the pack from address 0 until its counters wrap and the marker shows again; the distance
// is the size. Any other byte than 0xFF on the way means the pack is not blank. size_byte is set
// only on success.
void SerialController::size_pack(int slot, std::uint8_t& status, std::uint8_t& flags,
                                 std::uint8_t& size_byte) {
  open_read(slot);
  set_read_field(slot - 1);
  load_segment(0);
  lines_slot_ = -1;
  // The first 256 bytes may hold the marker at address 0 and otherwise only 0xFF. A wrong byte at
  // 0 means the marker did not take.
  for (int k = 0; k < 256; ++k) {
    const std::uint8_t v = bus_.read();
    if (v != 0xFF && (k > 0 || v != kMarker)) {
      status = k > 0 ? kNotBlank : kWriteFail;
      return;
    }
    bus_.clock_step();
  }
  if (bus_.read() == kMarker) {
    // The clock counts only the low 8 bits: a paged pack.
    page_pulse();
    if (bus_.read() != 0xFF) {
      status = kNotBlank;
      return;
    }
    flags |= kFlagPaged;
  }
  // j counts the pages passed so far, and the walk starts at page 1. The marker at the start of
  // page j means a wrap: j = 32 gives size byte 1 (8 KiB), and j = 256 gives 8 (64 KiB).
  for (std::uint32_t j = 1; j <= 256; ++j) {
    for (int k = 0; k < 256; ++k) {
      const std::uint8_t v = bus_.read();
      if (v == 0xFF) {
        bus_.clock_step();
        continue;
      }
      if (k != 0 || v != kMarker) {
        status = kNotBlank;
        return;
      }
      // The counter wrapped after j pages.
      if (j == 64) {
        load_segment(1);
        if (bus_.read() == 0xFF) {
          const std::uint8_t s = count_segments();
          if (s == 0) {
            status = kNotBlank;
          } else {
            size_byte = s;
          }
          return;
        }
      }
      const std::uint32_t s = j / 32;
      if (s == 1 || s == 2 || s == 4 || s == 8) {
        size_byte = static_cast<std::uint8_t>(s);
      } else {
        status = kNotBlank;
      }
      return;
    }
    page_pulse();
  }
  status = kNotBlank;
}

// Expects segment 1 loaded with the lines at its start. Each blank segment is read through, 64
// pages of 256 bytes, before the next is loaded.
std::uint8_t SerialController::count_segments() {
  for (std::uint32_t s = 1; s <= 64; ++s) {
    const std::uint8_t v = bus_.read();
    if (v != 0xFF) {
      // A first byte of 0x00 or the marker ends the count: s segments of 16 KiB lie below. With s
      // = 8 the size byte is 16, or 128 KiB. A count that is no power of two gives 0, which the
      // caller reports as not blank.
      if (v != 0x00 && v != kMarker) return 0;
      const std::uint32_t n = 2 * s;
      return std::has_single_bit(n) && n <= 128 ? static_cast<std::uint8_t>(n) : 0;
    }
    for (int page = 0; page < 64; ++page) {
      for (int k = 0; k < 256; ++k) {
        if (bus_.read() != 0xFF) return 0;
        bus_.clock_step();
      }
      page_pulse();
    }
    load_segment(s + 1);
  }
  return 0;
}

void SerialController::blank_ram(int slot) {
  open_read(slot);
  set_read_field(slot - 1);
  load_segment(0);
  // Probes for segments: the marker goes into segment 0 and 0xFF into segment 1. Without segments
  // both land on the same byte, and the marker is lost.
  bus_.write(kMarker);
  load_segment(1);
  bus_.write(0xFF);
  load_segment(0);
  const bool segmented = bus_.read() == kMarker;
  const auto fill = [&](int pages) {
    for (int page = 0; page < pages; ++page) {
      for (int k = 0; k < 256; ++k) {
        bus_.write(0xFF);
        bus_.clock_step();
      }
      page_pulse();
    }
  };
  // Eight segments of 64 pages are 128 KiB; the other branch fills 128 pages, or 32 KiB.
  if (segmented) {
    for (std::uint32_t s = 0; s < 8; ++s) {
      load_segment(s);
      fill(64);
    }
  } else {
    fill(128);
  }
  load_segment(0);
  // The fill has erased the marker, and size_pack() needs it at address 0.
  bus_.write(kMarker);
  lines_slot_ = -1;
}

}  // namespace mc::sim
