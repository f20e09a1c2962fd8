// SPDX-License-Identifier: GPL-2.0-or-later
// Break signals: the handler only notes which signal came; the waits of
// the link and the keyboard look at the flag through check_break().
#include "platform/break.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

namespace mc {

volatile std::sig_atomic_t g_break_signal = 0;

namespace {

extern "C" void note_break(int signal_number) { g_break_signal = signal_number; }

// The signals taken as breaks by install_break_handlers().
sigset_t g_breaks;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

// What each fault signal did before it was taken here (a sanitizer's
// handler, or the default).
struct sigaction g_before[NSIG];

struct Step {
  std::atomic<FaultStep> step{nullptr};
  std::atomic<void*> context{nullptr};
};
Step g_steps[2];

// Whether the signal came from another process. A fault of the program's
// own comes from the kernel (si_code above 0), and abort() or raise() in
// the program send it with the program's own process id.
bool sent_by_another(const siginfo_t* info) {
  if (info == nullptr) return false;
  const bool sent =
      info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL;
  return sent && info->si_pid != ::getpid();
}

extern "C" void on_fault(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& before = g_before[signal_number];
  if (sent_by_another(info)) {
    // One that was ignored when the program started stays ignored.
    const bool ignored = (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
    if (!ignored) g_break_signal = signal_number;
    return;
  }
  const int saved_errno = errno;
  for (Step& s : g_steps) {
    const FaultStep step = s.step.load();
    if (step != nullptr) step(s.context.load());
  }
  // Only once: a fault inside a step must not come back here.
  for (Step& s : g_steps) s.step.store(nullptr);
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    ::sigaction(signal_number, &before, nullptr);
    before.sa_sigaction(signal_number, info, context);
    errno = saved_errno;
    return;
  }
  if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL &&
      before.sa_handler != SIG_IGN) {
    ::sigaction(signal_number, &before, nullptr);
    before.sa_handler(signal_number);
    errno = saved_errno;
    return;
  }
  // The default action, once this handler returns: the signal is held
  // until then. A fault of the processor comes again on its own.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal_number, &dfl, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void install_fault_handlers() {
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sigemptyset(&sa.sa_mask);
  // On the signal stack where there is one (a stack that overflowed has
  // no room left for the handler).
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int s : kFaultSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0) continue;
    const bool ours = (old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction == on_fault;
    if (!ours) g_before[s] = old;
    if (sigaction(s, &sa, nullptr) == 0) sigaddset(&g_breaks, s);
  }
}

// Signals whose default action ends the program, sent from outside; the
// fault signals have a handler of their own.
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
  install_fault_handlers();
}

void set_fault_step(FaultStepKind kind, FaultStep step, void* context) {
  Step& s = g_steps[kind == FaultStepKind::packs ? 0 : 1];
  s.step.store(nullptr);
  s.context.store(context);
  s.step.store(step);
}

void add_break_signals(sigset_t& set) {
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&g_breaks, s) == 1) sigaddset(&set, s);
}

}  // namespace mc
