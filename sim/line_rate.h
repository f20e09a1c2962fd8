// SPDX-License-Identifier: GPL-2.0-or-later
// The bit rate a terminal is set to, in bit/s (0 when it cannot be read
// or the line is hung up). On a pseudo-terminal's master side Linux gives
// the terminal side's settings; any rate the kernel keeps counts, the
// arbitrary ones included.
#pragma once

#include <cstdint>

namespace mc::sim {

std::uint32_t line_rate(int fd);

}  // namespace mc::sim
