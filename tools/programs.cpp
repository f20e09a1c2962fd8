// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/programs.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "tools/mcburns/mcburns.h"
#include "tools/mcdump/mcdump.h"
#include "tools/mcget/mcget.h"
#include "tools/mcput/mcput.h"

namespace mc {

namespace {

// One tool main serves both links where a tool has two rows: mcget and mcgets both run mcget_main
// and differ only in descriptor and link. Rows hold references to these, so what they name must
// outlive the table.
const std::array kPrograms{
    ProgramEntry{"mcdump", kMcdumpProgram, kParallelLink, &mcdump_main},
    ProgramEntry{"mcdumps", kMcdumpsProgram, kSerialLink, &mcdump_main},
    ProgramEntry{"mcget", kMcgetProgram, kParallelLink, &mcget_main},
    ProgramEntry{"mcgets", kMcgetsProgram, kSerialLink, &mcget_main},
    ProgramEntry{"mcput", kMcputProgram, kParallelLink, &mcput_main},
    ProgramEntry{"mcputs", kMcputsProgram, kSerialLink, &mcput_main},
    ProgramEntry{"mcburns", kMcburnsProgram, kSerialLink, &mcburns_main},
};

}  // namespace

std::span<const ProgramEntry> program_table() { return kPrograms; }

int run_listed_program(const char* command, int argc, char** argv) {
  for (const ProgramEntry& entry : program_table()) {
    // The whole name must match, case included, so "mcget" never selects the mcgets row. argv[0]
    // plays no part in the choice.
    if (std::strcmp(entry.command, command) == 0) {
      return run_copier_program(entry.program, entry.link, argc, argv, entry.tool);
    }
  }
  // A command without a row still builds and is only caught here, at run time.
  std::fprintf(stderr, "%s: not a program of the suite\n", command);
  return 1;
}

}  // namespace mc
