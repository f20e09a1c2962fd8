// SPDX-License-Identifier: GPL-2.0-or-later
// Numbers in the texts the bench is given (mcrig's arguments, fault
// specs): decimal or 0x-hexadecimal.
#pragma once

#include <cstdint>
#include <string>

namespace mc::sim {

// The number in text, from 0 to max; BenchError beginning with what when
// text is not a number or is larger.
std::uint32_t parse_number(const std::string& text, std::uint64_t max, const std::string& what);

}  // namespace mc::sim
