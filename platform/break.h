// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C and terminating signals end a run as a break. The signal handler
// only raises a flag; the link's waits and port cycles, and the keyboard's
// wait for a key, call check_break(), which throws BreakSignal so that the
// program's frame can power the packs off, restore the terminal, save the
// bench and end with "Unexpected break in program".
#pragma once

#include <signal.h>

#include <csignal>

namespace mc {

struct BreakSignal {
  int signal_number;
};

extern volatile std::sig_atomic_t g_break_signal;  // 0 = none

// Installs handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT and for every
// other signal whose default action would end the program outright
// (SIGALRM, SIGUSR1, SIGUSR2, SIGPWR, the real-time signals, ...) unless
// it is already ignored or handled (no SA_RESTART, so a blocking read
// returns EINTR). Ignores SIGPIPE and SIGXFSZ, so that a write to a closed
// pipe or beyond the file-size limit fails with EPIPE or EFBIG instead of
// ending the program.
void install_break_handlers();

// The signals of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) are handled too. Sent by another process (kill, sigqueue,
// tgkill) they are a break like any other. Raised by a fault of the
// program itself, the program cannot go on: the fault steps below run
// (async-signal-safe steps only), then the signal takes its action: the
// handler that was there before (a sanitizer's report), or the default.
//
// A fault step: the copier's packs switched off, the terminal's mode put
// back. Each kind has one slot; nullptr empties it.
enum class FaultStepKind { packs, terminal };
using FaultStep = void (*)(void* context);
void set_fault_step(FaultStepKind kind, FaultStep step, void* context);

// Adds the signals that install_break_handlers() turned into breaks to
// set: the set to block while a run winds up, and to put back to their
// defaults in a child program.
void add_break_signals(sigset_t& set);

// The handler of a BreakSignal clears g_break_signal before it powers the
// packs off, so that its own waits do not throw again.
inline void check_break() {
  if (g_break_signal != 0) throw BreakSignal{g_break_signal};
}

}  // namespace mc
