// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmarks' master pack: a GEN2 EPROM header, MAIN, records of 20 to
// 40 letters up to the last few bytes (of the pack, or of the first used
// bytes when given), the end marker. Returns the bytes in use, the end
// marker included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/pack_image.h"

namespace benchpack {

inline std::vector<std::uint8_t> records_pack(std::uint32_t size, std::uint32_t used = 0) {
  if (used == 0 || used > size) used = size;
  mc::sim::PackImage p(size);
  p.header(0x5E, static_cast<std::uint8_t>(size / 8192), {0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D})
      .directory("MAIN", 0x90);
  for (std::uint32_t i = 0; p.position() + 2 + 40 + 2 < used; ++i) {
    const std::size_t len = 20 + i % 21;
    std::string data(len, ' ');
    for (std::size_t k = 0; k < len; ++k) data[k] = static_cast<char>('A' + (i + k) % 26);
    p.record(0x90, data);
  }
  p.end();
  std::vector<std::uint8_t> bytes = p.bytes();
  bytes.resize(p.position() + 2);
  return bytes;
}

}  // namespace benchpack
