// SPDX-License-Identifier: GPL-2.0-or-later
// The make tool over the parallel link, for the tests only: the same tool
// code and texts as mcburns, run through the parallel back ends, so that
// its logic can be tried on the parallel realisation of pack access too.
#include "copier/backends.h"
#include "tools/mcburns/mcburns.h"
#include "tools/programs.h"

namespace {

// The texts are mcburns's own, but for the parallel port's message.
constexpr mc::ProgramDescriptor kOverParallel{
    mc::kMcburnsProgram.name,
    mc::kMcburnsProgram.banner_title,
    mc::kMcburnsProgram.banner_gap,
    mc::kMcburnsProgram.usage_name,
    mc::kMcburnsProgram.version,
    mc::kMcburnsProgram.display_title,
    {mc::kMcburnsProgram.link.port_usage, mc::kParallelPortError,
     mc::kMcburnsProgram.link.default_port}};

}  // namespace

int main(int argc, char** argv) {
  return mc::run_copier_program(kOverParallel, mc::kParallelBackends, argc, argv, mc::mcburns_main);
}
