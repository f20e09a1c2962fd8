// The start and end of every pack program: the copier that MCCOPIER names
// (the simulated bench, created as the demo bench when missing, or real
// hardware), the pack access over the chosen link, break handling, and
// saving the bench at the end.
#pragma once

#include <functional>
#include <string>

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

// Saves the simulated bench of the running program now (nothing on real
// hardware or outside run_parallel_tool). Throws sim::BenchError.
void save_bench_now();

// Where MCCOPIER points, as run_parallel_tool reads it.
struct CopierChoice {
  enum class Kind { sim, hw };
  Kind kind = Kind::sim;
  std::string dir;           // sim: the bench directory
  bool create_demo = false;  // sim: the default bench, made when missing
};
// Reads MCCOPIER (and XDG_DATA_HOME, HOME for the default bench). Returns
// false with a message in error for a value it does not know.
bool choose_copier(CopierChoice& choice, std::string& error);

}  // namespace mc
