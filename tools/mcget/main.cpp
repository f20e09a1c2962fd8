/*
 * Runs mcget_main under kMcgetProgram and returns the result as exit status.
 */
#include "copier/backends.h"
#include "tools/mcget/mcget.h"

int main(int argc, char** argv) {
  return mc::run_copier_program(mc::kMcgetProgram, argc, argv, mc::mcget_main);
}
