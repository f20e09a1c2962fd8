// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/pack_image.h"

#include <cstdio>
#include <map>
#include <stdexcept>

namespace mc::sim {

namespace {

// Builds the bytes of a pack and describes such bytes in words. A PackImage starts blank and is
// filled front to back: header first, since it moves the position back to 0, then directory
// entries and records, then the end marker. describe_pack goes the other way, wording the header
// and, where the flags allow, walking the records to list files with their record counts. Both
// directions rely on the same layout: ten header bytes, then records that open with a length and a
// type byte.
constexpr std::uint32_t kHeaderSize = 10;

std::string join(const std::vector<std::string>& words, const char* sep) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// The byte counts units of 8 KiB, so 1 to 64 stand for 8 to 512 KiB.
bool valid_size_byte(std::uint8_t s) {
  return s == 1 || s == 2 || s == 4 || s == 8 || s == 16 || s == 32 || s == 64;
}

std::string header_line(const std::uint8_t* h) {
  const std::uint8_t flags = h[0];
  const bool gen1 = (flags & kFlagGen1) != 0;
  const bool flash = !gen1 && (flags & kFlagGen2) == 0;
  std::vector<std::string> words;
  if (flags & 0x01) words.push_back("bit 0 set");
  if (!flash) words.push_back((flags & kFlagEprom) ? "EPROM" : "RAM");
  words.push_back((flags & kFlagPaged) ? "paged" : "linear");
  // On a flash pack the write state is the top bit of byte 8, a byte that holds half of the
  // checksum on other packs.
  const bool writable = flash ? (h[8] & 0x80) != 0 : (flags & kFlagWritable) != 0;
  words.push_back(writable ? "writable" : "write protected");
  words.push_back((flags & kFlagNotBoot) ? "not bootable" : "bootable");
  words.push_back(gen1 ? "GEN1" : flash ? "flash" : "GEN2");

  std::string line = "header: flags " + hex(flags, 2) + " (" + join(words, ", ") + ")";
  const std::uint8_t size = h[1];
  line += ", size " + std::to_string(size);
  if (valid_size_byte(size)) {
    line += " (" + std::to_string(size * 8) + " KiB)";
  } else if (size == 9 && flash) {
    line += " (64 KiB)";
  } else {
    line += " (not a valid size)";
  }
  char date[48];
  // The stamp is stored day first, hence the order h[4], h[3], h[2]. Values are printed unchecked;
  // even with every byte at 255 the text has 24 characters and fits.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", 1900 + h[4], h[3], h[2], h[5],
                h[6], h[7]);
  line += std::string(", date ") + date;
  const unsigned stored = (static_cast<unsigned>(h[8]) << 8) | h[9];
  if (flash) {
    line += ", bytes 8-9 " + hex(stored, 4) + " (no checksum on a flash pack)";
  } else {
    const unsigned sum = header_checksum(h);
    line += ", checksum " + hex(stored, 4);
    line += stored == sum ? " good" : " bad (the header sums to " + hex(sum, 4) + ")";
  }
  return line;
}

// The files of a pack, walked from the first record to the end marker.
std::vector<std::string> files_lines(const std::vector<std::uint8_t>& b) {
  struct File {
    std::string name;
    std::uint8_t type;
  };
  std::vector<File> files;
  // Counted apart from the files and matched by type at the end, so records may precede their
  // directory entry, and two entries of the same type show the same count.
  std::map<std::uint8_t, unsigned> records;  // live data records by type
  unsigned deleted = 0;
  std::string ending;
  std::size_t pos = kHeaderSize;
  const std::size_t size = b.size();
  while (ending.empty()) {
    // Both the length and the type byte must lie inside the pack before they are read.
    if (pos + 1 >= size) {
      ending = "no end marker before the end of the pack";
      break;
    }
    const std::uint8_t length = b[pos];
    const std::uint8_t type = b[pos + 1];
    if (length == 0xFF) {
      ending = "records end at " + hex(static_cast<unsigned>(pos), 4);
      break;
    }
    if (length == 0) {
      ending = "bad record structure at " + hex(static_cast<unsigned>(pos), 4) + " (length 0)";
      break;
    }
    // Only the two leading bytes are stepped over; the length is ignored for this type.
    if (type == 0xFF) {
      pos += 2;
      continue;
    }
    // Types 0x00 and 0x80 are long records, with a 16-bit big-endian length in bytes 2 and 3. 0x01
    // 0x2C there means 300 data bytes, so the walk moves on by 304. If that passes the end, the
    // check at the top of the loop stops it.
    if ((type & 0x7F) == 0) {
      if (pos + 3 >= size) {
        ending = "long record cut short at " + hex(static_cast<unsigned>(pos), 4);
        break;
      }
      pos += 4 + ((static_cast<std::size_t>(b[pos + 2]) << 8) | b[pos + 3]);
      if (type == 0) ++deleted;
      continue;
    }
    if (pos + 2 + length > size) {
      ending = "record cut short at " + hex(static_cast<unsigned>(pos), 4);
      break;
    }
    // The nine bytes are eight name characters and the type of the file's records. A directory
    // record of another length is counted like any live record.
    if (type == kTypeDirectory && length == 9) {
      std::string name(reinterpret_cast<const char*>(&b[pos + 2]), 8);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      files.push_back({name, b[pos + 10]});
    } else if (type & 0x80) {
      ++records[type];
    } else {
      // A clear top bit marks a short record as deleted.
      ++deleted;
    }
    pos += 2 + length;
  }
  std::vector<std::string> parts;
  for (const auto& f : files) {
    const unsigned n = records.count(f.type) ? records[f.type] : 0;
    parts.push_back(escaped(f.name) + " (type " + hex(f.type, 2) + ", " + std::to_string(n) +
                    (n == 1 ? " record)" : " records)"));
  }
  std::vector<std::string> lines;
  lines.push_back("files: " + (parts.empty() ? std::string("none") : join(parts, ", ")));
  if (deleted != 0) ending += ", " + std::to_string(deleted) + " deleted";
  lines.push_back(ending);
  return lines;
}

}  // namespace

std::string hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::uint16_t header_checksum(const std::uint8_t* header) {
  unsigned sum = 0;
  // Stops before bytes 8 and 9, so the sum can be taken before the checksum is stored and compared
  // after.
  for (int i = 0; i < 8; i += 2) sum += (static_cast<unsigned>(header[i]) << 8) | header[i + 1];
  return static_cast<std::uint16_t>(sum);
}

PackImage::PackImage(std::uint32_t capacity) : bytes_(capacity, 0xFF) {}

void PackImage::put(std::uint8_t b) {
  // Checked byte by byte, so a record that does not fit leaves its first bytes in the image when
  // this throws.
  if (position_ >= bytes_.size()) throw std::length_error("pack image full");
  bytes_[position_++] = b;
}

PackImage& PackImage::header(std::uint8_t flags, std::uint8_t size_units, const TimeStamp& stamp) {
  position_ = 0;
  put(flags);
  put(size_units);
  for (std::uint8_t b : stamp) put(b);
  const std::uint16_t sum = header_checksum(bytes_.data());
  put(static_cast<std::uint8_t>(sum >> 8));
  put(static_cast<std::uint8_t>(sum & 0xFF));
  return *this;
}

PackImage& PackImage::directory(const std::string& name, std::uint8_t type) {
  if (name.size() > 8) throw std::invalid_argument("file name longer than 8: " + name);
  put(9);
  put(kTypeDirectory);
  std::string padded = name;
  padded.resize(8, ' ');
  for (char c : padded) put(static_cast<std::uint8_t>(c));
  put(type);
  return *this;
}

PackImage& PackImage::record(std::uint8_t type, const std::string& data) {
  // Both limits come from the walk in files_lines: a length of 0 is a broken record there, and 255
  // is the end marker.
  if (data.empty() || data.size() > 254) {
    throw std::invalid_argument("a short record holds 1 to 254 bytes");
  }
  put(static_cast<std::uint8_t>(data.size()));
  put(type);
  for (char c : data) put(static_cast<std::uint8_t>(c));
  return *this;
}

PackImage& PackImage::end() {
  // The marker needs two free bytes, although it does not move the position.
  put(0xFF);
  put(0xFF);
  position_ -= 2;  // the next record would overwrite the marker
  return *this;
}

std::vector<std::string> describe_pack(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kHeaderSize) return {};
  unsigned sum = 0;
  for (std::uint32_t i = 0; i < kHeaderSize; ++i) sum += bytes[i];
  // Ten bytes sum to 0 only if all are 0x00, and to 2550 only if all are 0xFF, so one sum settles
  // both cases.
  if (sum == 0) return {"header: none (reads 0x00)"};
  if (sum == 0xFF * kHeaderSize) return {"header: blank"};
  std::vector<std::string> lines{header_line(bytes.data())};
  const std::uint8_t flags = bytes[0];
  // Accepts GEN2 packs with bit 0 clear and flash packs with either value of it: 0x7E passes, 0x41
  // and all GEN1 flags do not. The checksum has no say here.
  if ((flags & 0xC1) == 0x40 || (flags & 0xC0) == 0) {
    for (auto& l : files_lines(bytes)) lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace mc::sim
