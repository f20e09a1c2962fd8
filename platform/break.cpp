// SPDX-License-Identifier: GPL-2.0-or-later
// Break signals: the handler only notes which signal came; the waits of
// the link and the keyboard look at the flag through check_break().
#include "platform/break.h"

#include <signal.h>

#include <initializer_list>

namespace mc {

volatile std::sig_atomic_t g_break_signal = 0;

namespace {

extern "C" void note_break(int signal_number) { g_break_signal = signal_number; }

// The signals taken as breaks by install_break_handlers().
sigset_t g_breaks;

// Signals whose default action ends the program, sent from outside; the
// faults a program raises on itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT) are not breaks and keep their actions.
bool ends_program(int s) {
  switch (s) {
    case SIGALRM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGXCPU:
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
      return true;
    default:
      return s >= SIGRTMIN && s <= SIGRTMAX;
  }
}

}  // namespace

void install_break_handlers() {
  struct sigaction sa {};
  sa.sa_handler = note_break;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
  sigemptyset(&g_breaks);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaction(s, &sa, nullptr);
    sigaddset(&g_breaks, s);
  }
  // The others would end the program with the terminal raw, the packs
  // powered and the bench unsaved. One that is ignored (nohup, a parent's
  // choice) or already has a handler (a profiler's) keeps it.
  for (int s = 1; s < NSIG; ++s) {
    if (!ends_program(s)) continue;
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0) continue;
    const bool taken = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == note_break;
    if (!taken && ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)) continue;
    if (sigaction(s, &sa, nullptr) == 0) sigaddset(&g_breaks, s);
  }
  // A reader that went away (SIGPIPE) or a file-size limit (SIGXFSZ)
  // would end the program on the spot, the bench unsaved and the packs
  // powered: both become errors of the write that met them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : {SIGPIPE, SIGXFSZ}) sigaction(s, &ignore, nullptr);
}

void add_break_signals(sigset_t& set) {
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&g_breaks, s) == 1) sigaddset(&set, s);
}

}  // namespace mc
