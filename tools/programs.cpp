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

const std::array kPrograms{
    ProgramEntry{.command = "mcdump",
                 .program = kMcdumpProgram,
                 .link = kParallelBackends,
                 .tool = &mcdump_main},
    ProgramEntry{.command = "mcdumps",
                 .program = kMcdumpsProgram,
                 .link = kSerialBackends,
                 .tool = &mcdump_main},
    ProgramEntry{.command = "mcget",
                 .program = kMcgetProgram,
                 .link = kParallelBackends,
                 .tool = &mcget_main},
    ProgramEntry{.command = "mcgets",
                 .program = kMcgetsProgram,
                 .link = kSerialBackends,
                 .tool = &mcget_main},
    ProgramEntry{.command = "mcput",
                 .program = kMcputProgram,
                 .link = kParallelBackends,
                 .tool = &mcput_main},
    ProgramEntry{.command = "mcputs",
                 .program = kMcputsProgram,
                 .link = kSerialBackends,
                 .tool = &mcput_main},
    ProgramEntry{.command = "mcburns",
                 .program = kMcburnsProgram,
                 .link = kSerialBackends,
                 .tool = &mcburns_main},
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
