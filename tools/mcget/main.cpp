#include "frame/program.h"
#include "tools/mcget/mcget.h"

int main(int argc, char** argv) { return mc::run_parallel_tool(argc, argv, mc::mcget_main); }
