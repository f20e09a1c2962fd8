/*
 * Runs the same mcget_main, but under kMcgetsProgram.
 */
#include "copier/backends.h"
#include "tools/mcget/mcget.h"

int main(int argc, char** argv) {
  return mc::run_copier_program(mc::kMcgetsProgram, argc, argv, mc::mcget_main);
}
