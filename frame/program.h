// The start and end of every pack program: the copier that MCCOPIER names
// (the simulated bench, created as the demo bench when missing, or real
// hardware), the pack access over the chosen link, break handling, and
// saving the bench at the end.
#pragma once

#include <functional>

#include "frame/frame.h"
#include "pack/pack_access.h"

namespace mc {

// The tool's own main: runs the whole frame sequence itself (ut_init,
// flags, banner, work, c_err, ut_soff, ut_koff, ut_zzend) and returns its
// result code.
using ToolMain = std::function<int(Frame& f, PackAccess& zz, int argc, char** argv)>;

// Runs a tool over the parallel link. Returns the exit status (the low 8
// bits of the result). A break (Ctrl-C, SIGTERM) powers the packs off,
// restores the terminal, saves the bench and ends with R_BREAK.
int run_parallel_tool(int argc, char** argv, const ToolMain& tool);

}  // namespace mc
