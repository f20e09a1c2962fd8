/*
 * Runs the same mcput_main through run_copier_program, configured by kMcputsProgram.
 */
#include "copier/backends.h"
#include "tools/mcput/mcput.h"

int main(int argc, char** argv) {
  return mc::run_copier_program(mc::kMcputsProgram, argc, argv, mc::mcput_main);
}
