// The run sequence of the tools and the program harness around it: the
// tool runs over the connection its main opened, a break becomes a clean
// end, and the connection is finished whatever happened.
#include "frame/program.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "pack/pack.h"
#include "platform/break.h"

namespace mc {

namespace fs = std::filesystem;

std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "mc";
  return fs::path(argv[0]).filename().string();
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
// failure that unwound the tool.
void wind_up(const std::string& name, Frame& frame, Connection& connection, bool show_break) {
  step(name, [&] { connection.leave_safe(); });
  if (show_break) step(name, [&] { frame.c_err(R_BREAK); });
  step(name, [&] { frame.ut_soff(); });
  step(name, [&] { frame.ut_koff(); });
  step(name, [&] { frame.ut_zzend(); });
}

}  // namespace

int run_tool(Frame& f, PackAccess& zz, Tool& tool, int argc, char** argv) {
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
    result = f.ut_zzinit(tool.port());
    if (result == 0) {
      if (f.program->display_title != nullptr) zz.zz_disp(f.program->display_title);
      result = tool.work();
      zz.zz_poff();
    }
    result = tool.after_work(result);
    if (f.argv_l[0] != nullptr) result = f.with_log(result, [&tool] { return tool.write_log(); });
  }

  tool.show_message(f, result);
  f.close_run();
  return result;
}

int run_program(const ProgramDescriptor& program, Connection& connection, int argc, char** argv,
                const ToolMain& tool) {
  const std::string name = program_name(argc, argv);
  install_break_handlers();

  PackAccess& zz = connection.pack_access();
  Frame frame;
  frame.zz = &zz;
  frame.program = &program;
  frame.connection = &connection;

  int status = 0;
  BreakHold hold;
  try {
    status = exit_status(tool(frame, zz, argc, argv));
    hold.hold();
    // The tool switches the packs off itself; a run must never end with
    // them still powered, whatever the tool did.
    if (connection.powered()) zz.zz_poff();
  } catch (const BreakSignal&) {
    hold.hold();
    wind_up(name, frame, connection, true);
    status = exit_status(R_BREAK);
  } catch (const std::exception& e) {
    hold.hold();
    wind_up(name, frame, connection, false);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    status = exit_status(-1);
  } catch (...) {
    hold.hold();
    wind_up(name, frame, connection, false);
    std::fprintf(stderr, "%s: the run failed unexpectedly\n", name.c_str());
    status = exit_status(-1);
  }

  frame.connection = nullptr;
  try {
    connection.finish();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    if (status == 0) status = exit_status(R_FWRIT);
  }
  return status;
}

}  // namespace mc
