/*
 * Hands mcdump_main to the parallel runner and returns its result as exit status.
 */
#include "frame/program.h"
#include "tools/mcdump/mcdump.h"

int main(int argc, char** argv) { return mc::run_parallel_tool(argc, argv, mc::mcdump_main); }
