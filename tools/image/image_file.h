// SPDX-License-Identifier: GPL-2.0-or-later
// The pack image file (.MCI): a six-byte lead, "MCI" and the 24-bit
// big-endian number L of pack bytes behind it, then the pack bytes from
// address 0 upwards (the 10-byte pack header first).
//
// While a file is written its length field holds three blanks; the length
// goes in once every byte is in the file, so a file cut short by a failure
// reads back with L = 0x202020. A reader takes the first 6 + L bytes and
// never looks behind them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frame/frame.h"

namespace mc {

inline constexpr std::array<std::uint8_t, 3> MCI_MAGIC = {'M', 'C', 'I'};
inline constexpr std::uint32_t MCI_LEAD = 6;       // magic + length field
inline constexpr std::uint32_t MCI_LENGTH_AT = 3;  // offset of the length field

// The lead's 24-bit length field, big-endian, at `field`.
inline std::uint32_t mci_length(const std::uint8_t* field) {
  return (std::uint32_t{field[0]} << 16) | (std::uint32_t{field[1]} << 8) | field[2];
}
inline void put_mci_length(std::uint8_t* field, std::uint32_t length) {
  field[0] = static_cast<std::uint8_t>(length >> 16);
  field[1] = static_cast<std::uint8_t>(length >> 8);
  field[2] = static_cast<std::uint8_t>(length);
}
inline constexpr std::uint32_t MCI_HEADER = 10;   // pack header at offset 6
inline constexpr std::uint32_t MCI_DATA_AT = 16;  // pack bytes behind the header
inline constexpr std::uint32_t MCI_MAX_LENGTH = 0xFFFFFF;
inline constexpr std::uint32_t MCI_CHUNK = 1024;        // largest single file write or read
inline constexpr std::uint16_t MCI_MODE_WRITE = 0x302;  // untranslated, write, create or empty
inline constexpr std::uint16_t MCI_MODE_READ = 0x200;   // untranslated, read only

// Writes one image file: create, lead, pack bytes (in any pieces), finish.
// Every step returns 0 or its result code; after a failure the file is
// closed and stays on disk as far as it was written.
class ImageWriter {
 public:
  explicit ImageWriter(Frame& f) : f_(f) {}
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Creates (or empties) the file. R_FOPEN when it cannot be opened.
  int create(const char* name);
  // The lead with blanks in the length field. R_FWFIL.
  int write_lead();
  // Pack bytes; they reach the file in writes of at most 1024 bytes.
  // R_FWFIL on a failed write, or when the length field could no longer
  // hold the count.
  int write(const std::uint8_t* bytes, std::uint32_t n);
  // Writes out what is staged, puts the count into the length field and
  // closes the file. R_FWFIL.
  int finish();
  // Closes the file without filling in the length (nothing if closed).
  void close();

  std::uint32_t count() const { return count_; }  // pack bytes written
  bool is_open() const { return file_ != nullptr; }

 private:
  int flush();
  int fail();

  Frame& f_;
  DosFile* file_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t staged_ = 0;
  std::array<std::uint8_t, MCI_CHUNK> stage_{};
};

// Reads one image file: open, lead, header, then the pack bytes behind
// the header in pieces of at most 1024 bytes.
class ImageReader {
 public:
  explicit ImageReader(Frame& f) : f_(f) {}
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  // Opens an existing file, read only. R_FOPEN.
  int open(const char* name);
  // Tests the magic (R_FRFIL when it cannot be read, R_FHEAD when it is
  // not "MCI") and reads L (R_FRFIL when it cannot be read or is 0).
  int read_lead();
  // The 10-byte pack header at offset 6. R_FRFIL, also when L is too
  // short to hold a header.
  int read_header(std::uint8_t* hed);
  // open, read_lead and read_header in one.
  int load(const char* name, std::uint8_t* hed);
  // Positions to the first pack byte behind the header. R_FRFIL.
  int seek_data();
  // The next n (at most 1024) pack bytes behind the header. R_FRFIL when
  // the file holds fewer, or when n would pass the end of the image (the
  // bytes behind 6 + L are not part of it).
  int read_data(std::uint8_t* buf, std::uint32_t n);
  void close();

  std::uint32_t length() const { return length_; }  // L
  // Pack bytes behind the header still to be read.
  std::uint32_t remaining() const { return remaining_; }
  bool is_open() const { return file_ != nullptr; }

 private:
  // Reads exactly n bytes at offset; false on a failed positioning or a
  // short read.
  bool read_at(std::uint32_t offset, std::uint8_t* buf, std::uint32_t n);
  bool read_exact(std::uint8_t* buf, std::uint32_t n);
  bool position(std::uint32_t offset);

  Frame& f_;
  DosFile* file_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t remaining_ = 0;
  // A file that cannot be positioned (a FIFO) is read whole when opened,
  // and read again from here.
  bool held_ = false;
  std::vector<std::uint8_t> held_bytes_;
  std::size_t held_at_ = 0;
};

}  // namespace mc
