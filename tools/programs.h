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
inline constexpr LinkTexts kParallelTexts{.port_usage = kParallelPortUsage,
                                          .port_error = kParallelPortError,
                                          .default_port = kParallelDefaultPort};
inline constexpr LinkTexts kSerialTexts{.port_usage = kSerialPortUsage,
                                        .port_error = kSerialPortError,
                                        .default_port = kSerialDefaultPort};

inline constexpr ProgramDescriptor kMcdumpProgram{
    .name = "MCDUMP",
    .banner_title = "COPIER PAK UNMAKE UTILITY (IBM PARALLEL)",
    .banner_gap = "  ",
    .usage_name = "MCDUMP",
    .version = "1.4",
    .display_title = nullptr,
    .link = kParallelTexts};
inline constexpr ProgramDescriptor kMcdumpsProgram{
    .name = "MCDUMPS",
    .banner_title = "COPIER PAK UNMAKE UTILITY (IBM SERIAL)",
    .banner_gap = "  ",
    .usage_name = "MCDUMPS",
    .version = "1.4",
    .display_title = "MCDUMP  UTILITY   (IBM SERIAL)",
    .link = kSerialTexts};
inline constexpr ProgramDescriptor kMcgetProgram{
    .name = "MCGET",
    .banner_title = "COPIER FILE EXTRACTION UTILITY (IBM PARALLEL)",
    .banner_gap = "   ",
    .usage_name = "MCGET",
    .version = "1.4",
    .display_title = nullptr,
    .link = kParallelTexts};
inline constexpr ProgramDescriptor kMcgetsProgram{
    .name = "MCGETS",
    .banner_title = "COPIER FILE EXTRACTION UTILITY (IBM SERIAL)",
    .banner_gap = "   ",
    .usage_name = "MCGETS",
    .version = "1.4",
    .display_title = "  MCGET UTILITY    (IBM SERIAL)",
    .link = kSerialTexts};
inline constexpr ProgramDescriptor kMcputProgram{
    .name = "MCPUT",
    .banner_title = "COPIER ADD FILE UTILITY (IBM PARALLEL)",
    .banner_gap = "   ",
    .usage_name = "MCPUT",
    .version = "1.4",
    .display_title = nullptr,
    .link = kParallelTexts};
inline constexpr ProgramDescriptor kMcputsProgram{
    .name = "MCPUTS",
    .banner_title = "COPIER ADD FILE UTILITY (IBM SERIAL)",
    .banner_gap = "   ",
    .usage_name = "MCPUTS",
    .version = "1.4",
    .display_title = " MCPUT  UTILITY   (IBM SERIAL)",
    .link = kSerialTexts};
inline constexpr ProgramDescriptor kMcburnsProgram{
    .name = "MCBURNS",
    .banner_title = "COPIER PAK MAKE UTILITY (IBM SERIAL)",
    .banner_gap = "  ",
    .usage_name = "MCBURNS",
    .version = "1.4",
    .display_title =
        " MCBURN UTILITY "
        "  (IBM SERIAL)",
    .link = kSerialTexts};

// A tool's main as the frame's run calls it.
using ToolEntry = int (*)(Frame& f, PackAccess& zz, int argc, char** argv);

// One program: the command it is installed as, its descriptor, its link
// and its tool.
struct ProgramEntry {
  const char* command;  // "mcget"
  const ProgramDescriptor& program;
  const LinkBackends& link;
  ToolEntry tool;
};
std::span<const ProgramEntry> program_table();

// Runs the program of the table that command names. Returns the exit
// status.
int run_listed_program(const char* command, int argc, char** argv);

}  // namespace mc
