// SPDX-License-Identifier: GPL-2.0-or-later
// The start and end of every pack program, whatever link and copier it
// runs on: the program's descriptor, the connection to the copier that the
// program's main hands over, the one run sequence of a tool, break
// handling and the wind-up of a run.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "frame/frame.h"
#include "pack/pack_access.h"

namespace mc {

// What the frame shows of the link a program runs on. Each link's texts
// come with the program's descriptor, so the frame knows no link.
struct LinkTexts {
  std::span<const char* const> port_usage;  // the -p lines of the usage screen
  const char* port_error;                   // the message of R_PORT, "%s" the port
  const char* default_port;                 // the port named when no -p was given
};

// What a program is, as its main gives it to the run: the texts that set
// the parallel and the serial build of a tool apart.
struct ProgramDescriptor {
  const char* name;           // the program's name, e.g. "MCGET"
  const char* banner_title;   // row 0 of the banner
  const char* banner_gap;     // between the version and the notice on row 1
  const char* usage_name;     // the name on the usage screen's first line
  const char* version;        // "1.4"
  const char* display_title;  // the copier display's text; nullptr: none
  LinkTexts link;             // the texts of the program's link
};

// A failure of the copier connection in the middle of a run (what the run
// changed cannot be saved, the copier cannot be taken again after a key
// wait): the run ends with result, its reason already on standard error.
class CopierFailure : public std::runtime_error {
 public:
  CopierFailure(int result, const std::string& reason)
      : std::runtime_error(reason), result_(result) {}
  int result() const { return result_; }

 private:
  int result_;
};

// The connection to a copier for one run, made by the program's main
// (through the table of copier back ends) before the run starts. The
// copier itself is opened only when the run sequence opens the connection
// (ut_zzinit), after the flags, the banner and the usage screen; the pack
// access exists from the start, so that a tool can hold it.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual PackAccess& pack_access() = 0;
  // Opens the copier when the run first needs it. Returns 0, or the result
  // code of the failure (its reason on standard error) with name set to
  // the file or port its message names ("" when none).
  virtual int open(const char*& /*name*/) { return 0; }
  // Leaves the copier safe: the packs powered off once the link is open.
  virtual void leave_safe() { pack_access().leave_safe(); }
  // Whether any pack is still under power.
  virtual bool powered() { return pack_access().powered(); }
  // Saves what the run changed so far (a simulated bench); throws
  // CopierFailure when that fails.
  virtual void save() {}
  // The end of the run: what the run changed saved, the copier given back.
  // Throws std::exception with the reason when that fails.
  virtual void finish() {}
  // A wait for a key is about to start / has ended (throw CopierFailure
  // when the copier cannot be let go or taken again).
  virtual void key_wait_starting() {}
  virtual void key_wait_ended() {}
  // Why the port could not be opened (the device and the system's
  // reason), when the link knows; "" otherwise.
  virtual std::string port_failure() { return ""; }
  // The packs switched off from the handler of a fault that ends the
  // program (async-signal-safe steps only); nothing where the link cannot.
  virtual void leave_safe_after_fault() {}
  // The link ("parallel", "serial") and the copier ("sim:DIR", "hw") of
  // the run, as its events name them; "" when not known.
  virtual std::string link() const { return ""; }
  virtual std::string copier() const { return ""; }
  // The clock the copier runs on, in microseconds (bench time on a
  // simulated bench, the host's on hardware); 0 while it is not open.
  virtual std::uint64_t now_us() { return 0; }
  // The device the run's port is (a host device, a port's base), when the
  // link knows; "" otherwise.
  virtual std::string device() { return ""; }
};

// The tool's own steps in the run sequence.
class Tool {
 public:
  virtual ~Tool() = default;
  // The flag list and the targets of its flags, for k_getflg.
  virtual const char* flag_list() const = 0;
  virtual std::span<void* const> flag_targets() = 0;
  // The file name given on the command line (nullptr when none).
  virtual const char* positional() const = 0;
  // The value of -p (nullptr when not given).
  virtual const char* port() const = 0;
  // Checks the parsed flags; returns result, or R_BPARM when they are bad.
  virtual int check_flags(int result) = 0;
  virtual void help() = 0;
  // The work once the copier connection is open; its result code.
  virtual int work() = 0;
  // After the work (or after a connection that failed to open), before
  // the log: files the work left open are closed. Returns the result.
  virtual int after_work(int result) { return result; }
  // The tool's log file (the frame calls it only with -l).
  virtual int write_log() = 0;
  // The one message of the run.
  virtual void show_message(Frame& f, int result) { f.c_err(result); }
};

// The run sequence of a tool: flags, banner, usage screen or work (the
// connection opened, the copier display, the work, the packs powered off),
// log, message, close. Returns the result code.
int run_tool(Frame& f, PackAccess& zz, Tool& tool, int argc, char** argv);

// The tool's main as the harness runs it: builds its Tool and runs it.
using ToolMain = std::function<int(Frame& f, PackAccess& zz, int argc, char** argv)>;

// Runs a program over a connection. Returns the exit status (the low 8
// bits of the result). A break (Ctrl-C, SIGTERM) powers the packs off,
// restores the terminal, finishes the connection and ends with R_BREAK.
int run_program(const ProgramDescriptor& program, Connection& connection, int argc, char** argv,
                const ToolMain& tool);

// The name the program was started by (the last part of argv[0]), for
// messages on standard error.
std::string program_name(int argc, char** argv);

// The suite's version, beside each program's own.
inline constexpr const char* kSuiteVersion = MC_SUITE_VERSION;

// A command line of nothing but --help or --version: answered before the
// command tail is read, without a copier.
enum class InfoRequest { none, help, version };
InfoRequest info_request(int argc, char** argv);
// The line of --version: "PROGRAM VERSION (MEMCART copier suite SUITE)".
std::string version_line(const std::string& program, const std::string& version);

// The low 8 bits of a result code.
inline int exit_status(int code) { return code & 0xFF; }

}  // namespace mc
