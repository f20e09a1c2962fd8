/*
 * Runs the same mcdump_main through the copier runner, described by kMcdumpsProgram.
 */
#include "copier/backends.h"
#include "tools/mcdump/mcdump.h"

int main(int argc, char** argv) {
  return mc::run_copier_program(mc::kMcdumpsProgram, argc, argv, mc::mcdump_main);
}
