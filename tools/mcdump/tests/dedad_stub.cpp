// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for DEDAD in the tests: writes its arguments, one a line,
// into the file that DEDAD_STUB_LOG names, then ends as DEDAD_STUB_SIGNAL
// (a signal number: it kills itself with that signal) or DEDAD_STUB_EXIT
// (an exit code, default 0) say. With DEDAD_STUB_TTY it also writes into
// that file whether its standard input is a terminal in its ordinary
// (line-by-line, echoing) mode.
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("DEDAD_STUB_LOG"); log != nullptr && log[0] != '\0') {
    if (std::FILE* f = std::fopen(log, "w"); f != nullptr) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
    }
  }
  if (const char* tty = std::getenv("DEDAD_STUB_TTY"); tty != nullptr && tty[0] != '\0') {
    if (std::FILE* f = std::fopen(tty, "w"); f != nullptr) {
      termios mode{};
      if (isatty(0) == 0 || tcgetattr(0, &mode) != 0) {
        std::fprintf(f, "not a terminal\n");
      } else {
        std::fprintf(f, "icanon=%d echo=%d\n", (mode.c_lflag & ICANON) != 0 ? 1 : 0,
                     (mode.c_lflag & ECHO) != 0 ? 1 : 0);
      }
      std::fclose(f);
    }
  }
  if (const char* sig = std::getenv("DEDAD_STUB_SIGNAL"); sig != nullptr && sig[0] != '\0') {
    const int s = std::atoi(sig);
    std::signal(s, SIG_DFL);
    std::raise(s);
    return 99;  // the signal did not end the program
  }
  const char* code = std::getenv("DEDAD_STUB_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
