// SPDX-License-Identifier: GPL-2.0-or-later
// The tools' own walk over the records of the selected read pack: record
// heads read strictly forwards through the pack window (pk_window_read),
// and the chain rules (RecordChain) that every reader of records applies,
// so that each takes the same records from the same bytes and none takes
// a record that a cut write left.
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
  // A head no writer makes: a type byte 0xFF (types go up to 0xFE, and
  // deleting only clears bit 7) other than the end marker's 0xFF 0xFF. A
  // walk that meets one has misread the chain, or the chain is broken. (A
  // length byte 0xFF before another type is a record of 255 bytes.)
  bool is_broken() const { return !is_long() && !is_end() && bytes[1] == 0xFF; }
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

// The record chain of a pack, walked by the rules every reader of records
// applies:
// - a head is a length byte L and a type byte T; a type whose bits 0-6 are
//   clear is a long record (deleted ones too) whatever its length byte,
//   with a 16-bit length N behind its head and N bytes after it;
// - 0xFF 0xFF in the place of a head ends the chain;
// - type 0x81 is a directory entry of 9 bytes, whatever its length byte;
// - any other head is a short record of L bytes (L 0: an empty line);
// - a head no writer makes (RecordHead::is_broken) breaks the chain;
// - so does an item whose last byte is erased (0xFF) right before the end
//   marker: a write cut short (a break, a pack pulled) leaves erased bytes
//   where the rest of its last record was to go, and a walk would read
//   them as the rest of that record and the end marker behind it;
// - a chain with no end marker before the pack's end (also one whose last
//   item would run past it) fills the pack.
// A reader that hands an item's bytes on before it knows what follows
// holds back an item that ends_erased() until the next item is not kBroken.
class RecordChain {
 public:
  explicit RecordChain(PackAccess& zz) : cursor_(zz) {}

  // What next() met.
  static constexpr int kRecord = 0;  // a short record, its body L bytes
  static constexpr int kEntry = 1;   // a directory entry, its body 9 bytes
  static constexpr int kLong = 2;    // a long record, its body N bytes
  static constexpr int kEnd = 3;     // the end marker (end(): its address)
  static constexpr int kFull = 4;    // the pack ends (end(): the pack size)
  static constexpr int kBroken = 5;  // the chain is broken here

  // As RecordCursor::start, from the first record on.
  void start(std::uint8_t* window, std::uint32_t pos, std::uint32_t size) {
    cursor_.start(window, pos, size);
    open_ = false;
    body_ = 0;
    last_ = 0;
    end_ = size;
  }

  // The next item, its head in head. A body of the item before that was
  // neither read nor passed is passed first. R_FRPAK when a read fails or
  // the pack's end cuts a long record's head.
  int next(RecordHead& head);
  // The bytes of the current item's body.
  std::uint32_t body() const { return body_; }
  // Reads the current item's body into out (at most PACK_WINDOW bytes):
  // 0, or R_FRPAK (also when it runs past the pack's end).
  int read_body(std::uint8_t* out);
  // Passes over the current item's body, reading only its last byte.
  int pass_body();
  // Whether the item read last ends in an erased byte.
  bool ends_erased() const { return last_ == 0xFF; }
  // After kEnd the end marker's address, after kFull the pack's size.
  std::uint32_t end() const { return end_; }
  std::uint32_t pos() const { return cursor_.pos(); }
  bool fits(std::uint32_t n) const { return cursor_.fits(n); }
  // Reads n bytes from pos() on, outside the rules (what follows the end).
  int read(std::uint8_t* out, std::uint32_t n) { return cursor_.read(out, n); }

 private:
  RecordCursor cursor_;
  bool open_ = false;  // a body not yet read or passed
  std::uint32_t body_ = 0;
  std::uint8_t last_ = 0;
  std::uint32_t end_ = 0;
};

}  // namespace mc
