/*
 * Runs mcput_main through run_parallel_tool, whose result becomes the exit status.
 */
#include "frame/program.h"
#include "tools/mcput/mcput.h"

int main(int argc, char** argv) { return mc::run_parallel_tool(argc, argv, mc::mcput_main); }
