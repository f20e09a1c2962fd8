// The make tool over the parallel link, for the tests only: the same tool
// code and texts as mcburns, run through the parallel back ends, so that
// its logic can be tried on the parallel realisation of pack access too.
#include "copier/backends.h"
#include "tools/mcburns/mcburns.h"

namespace {

constexpr mc::ProgramDescriptor kOverParallel{
    mc::kMcburnsProgram.name,          mc::kMcburnsProgram.banner_title,
    mc::kMcburnsProgram.banner_gap,    mc::kMcburnsProgram.usage_name,
    mc::kMcburnsProgram.port_usage,    mc::kMcburnsProgram.version,
    mc::kMcburnsProgram.display_title, mc::Link::parallel};

}  // namespace

int main(int argc, char** argv) {
  return mc::run_copier_program(kOverParallel, argc, argv, mc::mcburns_main);
}
