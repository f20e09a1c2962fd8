// SPDX-License-Identifier: GPL-2.0-or-later
// What the programs on the serial link show of it: the -p lines of the
// usage screen, the message for a port that cannot be opened and the port
// opened when no -p was given. Plain data: the program table hands it to
// the frame with each program's descriptor.
#pragma once

namespace mc {

inline constexpr const char* kSerialPortUsage[] = {
    "[ -p<port>]      Specify serial port to use (0, 1 or 2).\n\r",
};
inline constexpr const char kSerialPortError[] = "Cannot open serial port %s";
inline constexpr const char kSerialDefaultPort[] = "COM1";

}  // namespace mc
