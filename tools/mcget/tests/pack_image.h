// Builds the bytes of a pack for the tests: a header with its checksum,
// directory entries, short, deleted and long records, and the end marker.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mctest {

class PackImage {
 public:
  // size_units: capacity in 8 KiB units (the header's size byte).
  // flags 0x5E: a GEN2 EPROM pack, paged, writable, not bootable.
  explicit PackImage(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E)
      : capacity_(size_units * 8192u) {
    bytes = {flags, size_units, 1, 1, 100, 12, 0, 0, 0, 0};
    std::uint16_t sum = 0;
    for (int i = 0; i < 8; i += 2)
      sum = static_cast<std::uint16_t>(sum + (bytes[i] << 8) + bytes[i + 1]);
    bytes[8] = static_cast<std::uint8_t>(sum >> 8);
    bytes[9] = static_cast<std::uint8_t>(sum & 0xFF);
  }

  // Directory entry: name blank-padded to 8, then the file's record type.
  PackImage& dir(const std::string& name, std::uint8_t type, std::uint8_t entry_type = 0x81) {
    std::string padded = name;
    padded.resize(8, ' ');
    bytes.push_back(9);
    bytes.push_back(entry_type);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    bytes.push_back(type);
    return *this;
  }

  // Short record: length, type, data.
  PackImage& rec(std::uint8_t type, const std::string& data) {
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.push_back(type);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }

  // Long record of n data bytes.
  PackImage& long_rec(std::uint16_t n, std::uint8_t type = 0x80) {
    bytes.push_back(0);
    bytes.push_back(type);
    bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
    bytes.insert(bytes.end(), n, 0x5A);
    return *this;
  }

  PackImage& raw(const std::vector<std::uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  // Records of no file the tests ask for, so that the next record starts
  // at address a.
  PackImage& skip_to(std::uint32_t a) {
    if (a < bytes.size() || a - bytes.size() == 1) throw std::logic_error("skip_to");
    std::uint32_t d = a - here();
    while (d > 4 + 0xFFFF) {
      long_rec(static_cast<std::uint16_t>(d - 8 > 0xFFFF ? 0xFFFF : d - 8));
      d = a - here();
    }
    if (d >= 4) return long_rec(static_cast<std::uint16_t>(d - 4));
    if (d == 3) return rec(0x9E, "x");
    if (d == 2) return rec(0x9E, "");
    return *this;
  }

  PackImage& end() { return raw({0xFF, 0xFF}); }

  std::uint32_t here() const { return static_cast<std::uint32_t>(bytes.size()); }
  std::uint32_t capacity() const { return capacity_; }

  std::vector<std::uint8_t> bytes;

 private:
  std::uint32_t capacity_;
};

}  // namespace mctest
