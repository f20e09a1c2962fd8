// SPDX-License-Identifier: GPL-2.0-or-later
// The tools' own walk over the records of the selected read pack: record
// heads read strictly forwards through the pack window (pk_window_read),
// with the same rules for long records and the end marker in every tool.
#pragma once

#include <cstdint>

#include "pack/pack.h"
#include "pack/pack_access.h"

namespace mc {

// A record's head: the length and type bytes, and for a long record (type
// with bits 0-6 clear; deleted long records too) its 16-bit length.
struct RecordHead {
  std::uint8_t bytes[4] = {};
  std::uint8_t size = 0;  // 2, or 4 for a long record
  std::uint8_t length() const { return bytes[0]; }
  std::uint8_t type() const { return bytes[1]; }
  bool is_long() const { return (bytes[1] & 0x7F) == 0; }
  bool is_end() const { return !is_long() && bytes[0] == REC_END && bytes[1] == 0xFF; }
  // A head no writer makes: a length byte 0xFF (a short record holds at
  // most 254 bytes, and the walk by length bytes ends there) or a type
  // byte 0xFF (types go up to 0xFE, and deleting only clears bit 7), other
  // than the end marker's 0xFF 0xFF. A walk that meets one has misread the
  // chain, or the chain is broken.
  bool is_broken() const {
    return !is_long() && !is_end() && (bytes[0] == REC_END || bytes[1] == 0xFF);
  }
  // The bytes of the record behind its head.
  std::uint32_t body() const {
    return is_long() ? (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3] : bytes[0];
  }
};

class RecordCursor {
 public:
  explicit RecordCursor(PackAccess& zz) : zz_(zz) {}

  // Starts at pack address pos of a pack of size bytes, reading through
  // window (PACK_WINDOW bytes); nothing at or beyond size is ever read.
  // The window must be unread and the read pack stand at pos or below it
  // (just selected, or positioned by zz_radd).
  void start(std::uint8_t* window, std::uint32_t pos, std::uint32_t size) {
    window_ = window;
    pos_ = pos;
    size_ = size;
  }

  // What next() found.
  static constexpr int kHead = 0;  // a record head
  static constexpr int kEnd = 1;   // the pack ends before a record head
  static constexpr int kCut = 2;   // the pack ends inside a long record's length

  // Reads the next record head. Returns kHead, kEnd, kCut or R_FRPAK.
  int next(RecordHead& head);
  // Reads the next n bytes (at most PACK_WINDOW) into out; 0 or R_FRPAK
  // (also when they run past the pack's end).
  int read(std::uint8_t* out, std::uint32_t n) {
    return pk_window_read(zz_, window_, pos_, size_, out, n);
  }
  // Passes over n bytes without reading them.
  void skip(std::uint32_t n) { pos_ += n; }
  // Passes over n bytes (at least 1) and reads the last of them into
  // last, when the pack holds it (the window is read up to it in any
  // case before the next head); 0 or R_FRPAK.
  int pass(std::uint32_t n, std::uint8_t& last) {
    if (n == 0 || !fits(n)) {
      skip(n);
      return 0;
    }
    skip(n - 1);
    return read(&last, 1);
  }

  // The pack address of the next byte wanted, and the bytes left to the end.
  std::uint32_t pos() const { return pos_; }
  std::uint32_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool fits(std::uint32_t n) const { return left() >= n; }

 private:
  PackAccess& zz_;
  std::uint8_t* window_ = nullptr;
  std::uint32_t pos_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace mc
