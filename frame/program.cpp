// SPDX-License-Identifier: GPL-2.0-or-later
// The run sequence of the tools and the program harness around it: the
// tool runs over the connection its main opened, a break becomes a clean
// end, and the connection is finished whatever happened.
#include "frame/program.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/events.h"
#include "pack/pack.h"
#include "platform/break.h"

namespace mc {

namespace fs = std::filesystem;

std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "mc";
  return fs::path(argv[0]).filename().string();
}

InfoRequest info_request(int argc, char** argv) {
  if (argc != 2 || argv[1] == nullptr) return InfoRequest::none;
  const std::string a = argv[1];
  if (a == "--help") return InfoRequest::help;
  if (a == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

std::string version_line(const std::string& program, const std::string& version) {
  return program + " " + version + " (MEMCART copier suite " + kSuiteVersion + ")";
}

namespace {

// The break signals are held back while a run is being wound up, so that
// a second Ctrl-C cannot cut the power-off or the save in two. A break
// that arrives meanwhile has nothing left to stop and is dropped.
class BreakHold {
 public:
  void hold() {
    if (held_) return;
    sigset_t set;
    sigemptyset(&set);
    add_break_signals(set);
    sigprocmask(SIG_BLOCK, &set, &old_);
    held_ = true;
    g_break_signal = 0;
  }
  ~BreakHold() {
    if (!held_) return;
    sigprocmask(SIG_SETMASK, &old_, nullptr);
    g_break_signal = 0;
  }

 private:
  sigset_t old_{};
  bool held_ = false;
};

// Each step of a wind-up runs even when an earlier one fails.
template <class F>
void step(const std::string& name, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
  } catch (...) {
  }
}

// Leaves the copier safe and the terminal as it was after a break or a
// failure that unwound the tool; shows the message of result (none for 0).
void wind_up(const std::string& name, Frame& frame, Connection& connection, int result) {
  step(name, [&] { connection.leave_safe(); });
  if (result != 0) step(name, [&] { frame.c_err(result); });
  step(name, [&] { frame.ut_soff(); });
  step(name, [&] { frame.ut_koff(); });
  step(name, [&] { frame.ut_zzend(); });
}

// --help: the usage screen as plain text on standard output; --version:
// the version line. Neither reads the command tail or opens the copier.
int answer_info(Frame& f, Tool& tool, InfoRequest info) {
  f.ut_init();
  if (info == InfoRequest::version) {
    std::string name = f.program != nullptr ? f.program->name : "mc";
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string line =
        version_line(name, f.program != nullptr ? f.program->version : kSuiteVersion) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  f.plain_screen = true;
  f.ut_sinit();
  tool.help();
  f.ut_soff();
  return 0;
}

}  // namespace

int run_tool(Frame& f, PackAccess& zz, Tool& tool, int argc, char** argv) {
  if (const InfoRequest info = info_request(argc, argv); info != InfoRequest::none)
    return answer_info(f, tool, info);
  int result = 0;
  const std::span<void* const> targets = tool.flag_targets();
  if (int rc = f.start_run(argc, argv, tool.flag_list(), targets.data(),
                           static_cast<int>(targets.size()), result);
      rc != 0) {
    return rc;
  }
  result = tool.check_flags(result);
  f.show_banner();

  const char* positional = tool.positional();
  if (positional != nullptr && positional[0] == '?') {
    tool.help();
  } else if (result == 0) {
    // A break in the work, or while the copier is opened (a bench another
    // holds, a copier that is slow to answer), ends it as a failure of the
    // run: the packs are powered off with further breaks held, and the run
    // winds up as any other, its log written.
    BreakHold hold;
    try {
      result = f.ut_zzinit(tool.port());
    } catch (const BreakSignal&) {
      hold.hold();
      result = R_BREAK;
      if (f.connection != nullptr) {
        f.connection->leave_safe();
      } else {
        zz.leave_safe();
      }
    }
    if (result == 0) {
      bool broken = false;
      try {
        if (f.program->display_title != nullptr) zz.zz_disp(f.program->display_title);
        result = tool.work();
      } catch (const CopierFailure& e) {
        result = e.result();
      } catch (const BreakSignal&) {
        hold.hold();
        broken = true;
        result = R_BREAK;
      }
      if (broken) {
        if (f.connection != nullptr) {
          f.connection->leave_safe();
        } else {
          zz.leave_safe();
        }
      } else {
        zz.zz_poff();
      }
      // What the work changed is saved before the log and the message, so
      // that a save that fails is the run's result like any other.
      try {
        if (f.connection != nullptr) f.connection->save();
      } catch (const CopierFailure& e) {
        if (result == 0) result = e.result();
      }
      // A batch whose packs could not be saved failed so, said or not.
      if (result == 0) result = f.save_failure;
    }
    result = tool.after_work(result);
    // A copier that stopped answering leaves "Copier not present" in the
    // slots it failed on: the run's copier is gone, whatever the tool
    // made of its packs.
    if (exit_status(result) == 0 && f.zz != nullptr) {
      for (const SlotRecord& r : f.zz->st.zzs_pk) {
        if (r.res == R_NOCOP) result = R_NOCOP;
      }
    }
    // The slots' results as the log gives them, with or without a log.
    f.log_result = result;
    f.report_slots();
    if (f.argv_l[0] != nullptr) result = f.with_log(result, [&tool] { return tool.write_log(); });
  }

  tool.show_message(f, result);
  // The copier that did not answer is named by its device.
  if (result == R_NOCOP && f.connection != nullptr) f.concern(f.connection->device());
  f.close_run();
  f.end_line = f.failure_line(result);
  f.end_message = f.message_text(result);
  return result;
}

int run_program(const ProgramDescriptor& program, Connection& connection, int argc, char** argv,
                const ToolMain& tool) {
  const std::string name = program_name(argc, argv);
  install_break_handlers();
  // A fault of the program's own switches the packs off before it ends it.
  set_fault_step(
      FaultStepKind::packs, [](void* c) { static_cast<Connection*>(c)->leave_safe_after_fault(); },
      &connection);
  struct ForgetStep {
    ~ForgetStep() { set_fault_step(FaultStepKind::packs, nullptr, nullptr); }
  } forget_step;

  PackAccess& zz = connection.pack_access();
  Frame frame;
  frame.zz = &zz;
  frame.program = &program;
  frame.connection = &connection;
  // The events a wrapper asked for; a stream that cannot be opened ends
  // the run before it starts, as a file the run cannot open does.
  std::string events_error;
  const std::unique_ptr<Events> events = Events::from_environment(events_error);
  if (!events_error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), events_error.c_str());
    return exit_status(R_FOPEN);
  }
  frame.events = events.get();
  if (events) {
    std::string command = program.name;
    for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    events->start(command, program.version,
                  std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                  connection.link(), connection.copier());
  }

  int result = 0;
  int status = 0;
  // The line a failure ends with on standard error, written last, once
  // the terminal is restored and the copier finished.
  std::string end_line;
  std::string end_message;
  // A run that ends with a failure of its own: its code, status and words.
  const auto ended = [&](int code) {
    result = code;
    status = frame.run_status(code);
    end_line = frame.failure_line(code);
    end_message = frame.message_text(code);
  };
  BreakHold hold;
  try {
    result = tool(frame, zz, argc, argv);
    status = frame.run_status(result);
    end_line = frame.end_line;
    end_message = frame.end_message;
    hold.hold();
    // The tool switches the packs off itself; a run must never end with
    // them still powered, whatever the tool did.
    if (connection.powered()) zz.zz_poff();
  } catch (const BreakSignal&) {
    hold.hold();
    wind_up(name, frame, connection, R_BREAK);
    ended(R_BREAK);
  } catch (const CopierFailure& e) {
    hold.hold();
    wind_up(name, frame, connection, e.result());
    ended(e.result());
  } catch (const std::bad_alloc&) {
    // Memory that ran out anywhere in the run (a limit on the process).
    hold.hold();
    wind_up(name, frame, connection, R_NOMEM);
    ended(R_NOMEM);
  } catch (const std::exception& e) {
    hold.hold();
    wind_up(name, frame, connection, 0);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    result = -1;
    status = frame.run_status(-1);
    end_message = e.what();
  } catch (...) {
    hold.hold();
    wind_up(name, frame, connection, 0);
    std::fprintf(stderr, "%s: the run failed unexpectedly\n", name.c_str());
    result = -1;
    status = frame.run_status(-1);
    end_message = "the run failed unexpectedly";
  }

  frame.connection = nullptr;
  try {
    connection.finish();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    if (status == 0) ended(R_FWRIT);
  }
  if (!frame.log_line.empty())
    std::fprintf(stderr, "%s: %s\n", name.c_str(), frame.log_line.c_str());
  if (!end_line.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), end_line.c_str());
  // The last word of the run, once its exit status is settled.
  if (events) events->end(result, end_message, status);
  return status;
}

}  // namespace mc
