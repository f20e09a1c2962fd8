// SPDX-License-Identifier: GPL-2.0-or-later
// Starting a child program and waiting for it, the way the DOS runtime's
// program start behaved for the tools: a name and a command tail in, the
// child's exit code (or a runtime error code) out.
//
// The child is started directly with an argument vector, never through a
// shell: the command tail is split at blanks into arguments, so nothing in
// it is ever interpreted. The program is looked up in the directory of the
// running program and then in each absolute directory of PATH; the current
// directory is never searched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"

namespace mc {

// Runtime error codes of a program start.
inline constexpr int SPAWN_FAILED = dos::E_FAILED;     // found but could not be started
inline constexpr int SPAWN_OS_ERROR = dos::E_OS;       // ended abnormally
inline constexpr int SPAWN_NOT_FOUND = dos::E_NOFILE;  // "file does not exist"

// The arguments of a command tail: the words between runs of blanks
// (space and TAB).
std::vector<std::string> split_command_tail(std::string_view tail);

// The directory that holds the running program ("" when unknown).
std::string program_directory();

// Full path of the executable file that a start of name would run, or ""
// when there is none. A name holding a '/' is taken as it is.
std::string find_program(std::string_view name);

// Outcome of a program start.
struct SpawnResult {
  int code = 0;    // exit code 0-255, or SPAWN_FAILED / SPAWN_OS_ERROR / SPAWN_NOT_FOUND
  int signal = 0;  // with SPAWN_OS_ERROR: the signal that ended the child (0 if none)
};

// Starts name with the arguments of the command tail, the environment
// inherited, and waits for it to end. A wait interrupted by a signal is
// resumed, so the child is always reaped; callers check their own break
// flag afterwards.
SpawnResult spawn_wait(std::string_view name, std::string_view tail);

}  // namespace mc
