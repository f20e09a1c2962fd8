/*
 * Runs mcburns_main through the copier harness, whose result becomes the exit status.
 */
#include "copier/backends.h"
#include "tools/mcburns/mcburns.h"

int main(int argc, char** argv) {
  return mc::run_copier_program(mc::kMcburnsProgram, argc, argv, mc::mcburns_main);
}
