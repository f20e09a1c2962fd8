// SPDX-License-Identifier: GPL-2.0-or-later
// The standard descriptors of a program started with some of them closed.
#pragma once

namespace mc {

// Puts /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes their place: a closed standard
// input then reads as the end of the input, and what goes to a closed
// standard output or error is discarded. Call it first thing in main.
void open_closed_standard_fds();

}  // namespace mc
