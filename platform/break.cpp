// Break signals: the handler only notes which signal came; the waits of
// the link and the keyboard look at the flag through check_break().
#include "platform/break.h"

#include <signal.h>

#include <initializer_list>

namespace mc {

volatile std::sig_atomic_t g_break_signal = 0;

namespace {

extern "C" void note_break(int signal_number) { g_break_signal = signal_number; }

}  // namespace

void install_break_handlers() {
  struct sigaction sa {};
  sa.sa_handler = note_break;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
  // A reader that went away (SIGPIPE) or a file-size limit (SIGXFSZ)
  // would end the program on the spot, the bench unsaved and the packs
  // powered: both become errors of the write that met them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : {SIGPIPE, SIGXFSZ}) sigaction(s, &ignore, nullptr);
}

}  // namespace mc
