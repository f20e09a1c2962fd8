// SPDX-License-Identifier: GPL-2.0-or-later
// The pack header: checksum, verdict of a header read, and the pack type
// words derived from it.
#include "pack/pack.h"

#include <ctime>

namespace mc {

int size_byte_index(std::uint8_t size) {
  const PackGeometry* g = geometry_of_size_byte(size);
  return g != nullptr && g->gen2 ? g->index : -1;
}

std::uint32_t type_size(std::uint16_t type) {
  const std::uint16_t index = type & PT_SIZE;
  return zzt_size[index < zzt_size.size() ? index : zzt_size.size() - 1];
}

std::uint16_t header_checksum(const std::uint8_t* hed) {
  std::uint16_t sum = 0;
  for (int i = 0; i < 8; i += 2) {
    sum = static_cast<std::uint16_t>(sum + ((hed[i] << 8) | hed[i + 1]));
  }
  return sum;
}

std::int16_t header_verdict(const std::uint8_t* hed, bool from_header) {
  unsigned sum = 0;
  for (int i = 0; i < 10; ++i) sum += hed[i];
  if (sum == 0) return R_NPRES;
  if (sum == 10u * 0xFF) return R_BLANK;
  if (!from_header) return R_GOOD;
  if ((hed[0] & (HF_GEN1 | HF_GEN2 | 0x01)) != HF_GEN2) return R_BHEAD;
  if (size_byte_index(hed[1]) < 0) return R_BSIZE;
  return R_GOOD;
}

std::uint16_t read_type_from_header(const std::uint8_t* hed) {
  return write_type_from_header(hed[0], hed[1]) | PT_HEADER;
}

std::uint16_t write_type_from_header(std::uint8_t flags, std::uint8_t size) {
  const int index = size_byte_index(size);
  // A size byte not in the list is taken for the largest size.
  std::uint16_t type = static_cast<std::uint16_t>(index < 0 ? zzt_size.size() - 1 : index);
  if ((flags & HF_PAGED) == 0) type |= PT_LINEAR;
  if ((flags & HF_EPROM) == 0) type |= PT_RAM;
  return type;
}

void fresh_pack_image(std::uint8_t* image, std::uint8_t flags, std::uint8_t size,
                      const std::uint8_t* date) {
  image[0] = flags;
  image[1] = size;
  for (int k = 0; k < 6; ++k) image[2 + k] = date[k];
  const std::uint16_t sum = header_checksum(image);
  image[8] = static_cast<std::uint8_t>(sum >> 8);
  image[9] = static_cast<std::uint8_t>(sum);
  const std::uint8_t main_entry[11] = {REC_DIR_LEN, REC_DIR, 'M', 'A', 'I',     'N',
                                       ' ',         ' ',     ' ', ' ', REC_MAIN};
  for (std::size_t k = 0; k < sizeof main_entry; ++k) image[10 + k] = main_entry[k];
}

void pack_date_now(std::uint8_t* date) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  date[0] = static_cast<std::uint8_t>(t.tm_mday);
  date[1] = static_cast<std::uint8_t>(t.tm_mon + 1);
  date[2] = static_cast<std::uint8_t>(t.tm_year);
  date[3] = static_cast<std::uint8_t>(t.tm_hour);
  date[4] = static_cast<std::uint8_t>(t.tm_min);
  date[5] = static_cast<std::uint8_t>(t.tm_sec);
}

}  // namespace mc
