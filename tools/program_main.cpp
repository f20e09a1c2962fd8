// SPDX-License-Identifier: GPL-2.0-or-later
// The main of every program of the table: MC_PROGRAM, set by the build,
// names its row.
#include "tools/programs.h"

int main(int argc, char** argv) { return mc::run_listed_program(MC_PROGRAM, argc, argv); }
