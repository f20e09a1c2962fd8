// SPDX-License-Identifier: GPL-2.0-or-later
// Pack contents as the copier's owner sees them: a small builder for the
// bytes of a pack (header, directory entries, records, end marker) and a
// plain-words description of a header and its files, for the bench's own
// sample packs and for mcrig show. The bench keeps its own view of pack
// contents; the pack access core is not involved.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mc::sim {

// Flags bits of a pack header.
inline constexpr std::uint8_t kFlagEprom = 0x02;     // programmed with pulses; clear = RAM
inline constexpr std::uint8_t kFlagPaged = 0x04;     // clear = linear
inline constexpr std::uint8_t kFlagWritable = 0x08;  // clear = write protected
inline constexpr std::uint8_t kFlagNotBoot = 0x10;   // clear = bootable
inline constexpr std::uint8_t kFlagGen2 = 0x40;      // clear = flash pack
inline constexpr std::uint8_t kFlagGen1 = 0x80;      // earlier pack generation

inline constexpr std::uint8_t kTypeDirectory = 0x81;
inline constexpr std::uint8_t kTypeLong = 0x80;
inline constexpr std::uint8_t kTypeMain = 0x90;

// Day 1-31, month 1-12, year - 1900, hour, minute, second.
using TimeStamp = std::array<std::uint8_t, 6>;

// Sum modulo 65536 of the four big-endian words of header bytes 0-7.
std::uint16_t header_checksum(const std::uint8_t* header);

// "0x" and the value in at least `digits` capital hexadecimal digits.
std::string hex(unsigned value, int digits);
// The text with every byte outside printable ASCII written as \xNN, so
// that shown on a terminal it cannot drive the terminal.
std::string escaped(const std::string& text);

class PackImage {
 public:
  // A blank pack of capacity bytes (all 0xFF).
  explicit PackImage(std::uint32_t capacity);

  // Bytes 0-9: flags, size in 8 KiB units, time stamp, checksum. The
  // records start behind it.
  PackImage& header(std::uint8_t flags, std::uint8_t size_units, const TimeStamp& stamp);
  // A directory entry: 8-character name (padded with blanks) and the record
  // type of the file's data records.
  PackImage& directory(const std::string& name, std::uint8_t type);
  // A short record of 1 to 254 data bytes.
  PackImage& record(std::uint8_t type, const std::string& data);
  // The end marker 0xFF 0xFF at the first free address.
  PackImage& end();

  std::uint32_t position() const { return position_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void put(std::uint8_t b);
  std::vector<std::uint8_t> bytes_;
  std::uint32_t position_ = 0;
};

// Lines that describe a pack's header and, for a good header, its files,
// e.g. "header: flags 0x7E (EPROM, paged, writable, not bootable, GEN2) ...".
std::vector<std::string> describe_pack(const std::vector<std::uint8_t>& bytes);

}  // namespace mc::sim
