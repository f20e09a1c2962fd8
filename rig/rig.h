// SPDX-License-Identifier: GPL-2.0-or-later
// The commands of mcrig, which creates and inspects a simulated copier
// bench kept in a directory (rig/main.cpp is the program around them):
//
//   mcrig init DIR [--number N] [--type T] [--model B] [--com1 W] [--com2 W] [--loop N]
//              [--port spp|ps2|ecp[:BASE,ECPBASE]]
//   mcrig demo DIR
//   mcrig insert DIR SLOT KIND [--image FILE] [--weak ADDR=MS]... [--dead ADDR]...
//                [--erase-pulses N] [--program-us ADDR=US]...
//   mcrig remove DIR SLOT
//   mcrig show DIR
//   mcrig read DIR SLOT FILE
//   mcrig serve DIR
//   mcrig fault DIR SPEC... | --clear
//
// Numbers are decimal or 0x-hexadecimal. Every error names what is wrong and
// leaves the bench as it was.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace mc::rig {

// What the command line is carried out for.
struct Invocation {
  // The program's name as its usage texts give it (argv[0]).
  std::string program = "mcrig";
  // Offers the bench in the directory on a pseudo-terminal until the
  // process is told to stop, its terminal's path first on out: only the
  // program of its own does (it takes the process's SIGINT and SIGTERM).
  // Without it, serve is refused.
  std::function<void(const std::string& dir, std::ostream& out)> serve;
};

// Carries out mcrig's command line args (the program's name not among them)
// as the program does: what it prints goes to out and err, and the result
// is its exit status (0 done, 1 a bench or argument error, 2 an unknown
// command; CLI11's own for usage errors and --help). --version is the
// program's own. Relative paths are taken from the current directory.
// Nothing of the process is changed (no signal, descriptor, directory or
// umask): several threads may carry out commands at once, each on a bench
// directory of its own.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Invocation& how = {});

}  // namespace mc::rig
