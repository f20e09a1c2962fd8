// SPDX-License-Identifier: GPL-2.0-or-later
// What the PC's BIOS tells the programs: the machine model byte
// (F000:FFFE) and the serial port table (0040:0000 and 0040:0002).
#pragma once

#include <cstdint>

namespace mc {

struct PcBios {
  std::uint8_t model = 0xFE;
  std::uint16_t com1 = 0x3F8;  // word at 0040:0000
  std::uint16_t com2 = 0x2F8;  // word at 0040:0002
};

}  // namespace mc
