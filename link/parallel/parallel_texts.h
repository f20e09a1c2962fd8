// SPDX-License-Identifier: GPL-2.0-or-later
// What the programs on the parallel link show of it: the -p lines of the
// usage screen, the message for a port that cannot be opened and the port
// that message names when no -p was given. Plain data: the program table
// hands it to the frame with each program's descriptor.
#pragma once

namespace mc {

inline constexpr const char* kParallelPortUsage[] = {
    "[ -p<port>[b]]   Specify parallel port to use (0, 1 or 2). If the optional\n\r",
    "%17fb is supplied, then it will be assumed that a PS2 is being used\n\r",
    "%17fwith a bidirectional parallel port.\n\r",
};
inline constexpr const char kParallelPortError[] = "Cannot open parallel port %s";
// The port is always opened (the cycles complete whether or not a copier
// answers), so the message is never shown without a -p value; "" when it
// is.
inline constexpr const char kParallelDefaultPort[] = "";

}  // namespace mc
