// SPDX-License-Identifier: GPL-2.0-or-later
// The programs of the suite: each is a tool over a link, with the texts
// that set it apart (its descriptor) and the tool's main. Every program's
// main is tools/program_main.cpp run as its row; a new link's programs are
// new rows.
#pragma once

#include <span>

#include "copier/backends.h"
#include "frame/frame.h"
#include "frame/program.h"
#include "link/parallel/parallel_texts.h"
#include "link/serial/serial_texts.h"
#include "pack/pack_access.h"

namespace mc {

// What each link shows of itself in the frame.
inline constexpr LinkTexts kParallelTexts{kParallelPortUsage, kParallelPortError,
                                          kParallelDefaultPort};
inline constexpr LinkTexts kSerialTexts{kSerialPortUsage, kSerialPortError, kSerialDefaultPort};

inline constexpr ProgramDescriptor kMcdumpProgram{
    "MCDUMP",      "COPIER PAK UNMAKE UTILITY (IBM PARALLEL)", "  ", "MCDUMP", "1.4", nullptr,
    kParallelTexts};
inline constexpr ProgramDescriptor kMcdumpsProgram{
    "MCDUMPS", "COPIER PAK UNMAKE UTILITY (IBM SERIAL)", "  ",        "MCDUMPS",
    "1.4",     "MCDUMP  UTILITY   (IBM SERIAL)",         kSerialTexts};
inline constexpr ProgramDescriptor kMcgetProgram{
    "MCGET",       "COPIER FILE EXTRACTION UTILITY (IBM PARALLEL)", "   ", "MCGET", "1.4", nullptr,
    kParallelTexts};
inline constexpr ProgramDescriptor kMcgetsProgram{
    "MCGETS",    "COPIER FILE EXTRACTION UTILITY (IBM SERIAL)",
    "   ",       "MCGETS",
    "1.4",       "  MCGET UTILITY    (IBM SERIAL)",
    kSerialTexts};
inline constexpr ProgramDescriptor kMcputProgram{
    "MCPUT",       "COPIER ADD FILE UTILITY (IBM PARALLEL)", "   ", "MCPUT", "1.4", nullptr,
    kParallelTexts};
inline constexpr ProgramDescriptor kMcputsProgram{
    "MCPUTS", "COPIER ADD FILE UTILITY (IBM SERIAL)", "   ",       "MCPUTS",
    "1.4",    " MCPUT  UTILITY   (IBM SERIAL)",       kSerialTexts};
inline constexpr ProgramDescriptor kMcburnsProgram{"MCBURNS",
                                                   "COPIER PAK MAKE UTILITY (IBM SERIAL)",
                                                   "  ",
                                                   "MCBURNS",
                                                   "1.4",
                                                   " MCBURN UTILITY "
                                                   "  (IBM SERIAL)",
                                                   kSerialTexts};

// A tool's main as the frame's run calls it.
using ToolEntry = int (*)(Frame& f, PackAccess& zz, int argc, char** argv);

// One program: the command it is installed as, its descriptor, its link
// and its tool.
struct ProgramEntry {
  const char* command;  // "mcget"
  const ProgramDescriptor& program;
  const CopierLink& link;
  ToolEntry tool;
};
std::span<const ProgramEntry> program_table();

// Runs the program of the table that command names. Returns the exit
// status.
int run_listed_program(const char* command, int argc, char** argv);

}  // namespace mc
