// SPDX-License-Identifier: GPL-2.0-or-later
// The "KEY:" device.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/break.h"
#include "platform/dos_file.h"

namespace mc {

namespace {

// Terminals in raw mode, for the exit and signal paths. One program opens
// one keyboard; a few slots are plenty.
struct Saved {
  volatile int fd = -1;
  termios mode{};  // as found
  termios raw{};   // for keys
};
Saved g_saved[4];
bool g_atexit = false;
bool g_job_control = false;
// Set when the program was continued after a stop; read() takes it.
volatile std::sig_atomic_t g_resumed = 0;

void restore_at_exit() { restore_terminals(); }

// Async-signal-safe, like all the handlers' helpers below.
void put_back_modes() {
  for (Saved& s : g_saved) {
    const int fd = s.fd;
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &s.mode);
  }
}

// Raw again, on the terminals where the program is in the foreground: a
// program continued in the background leaves the terminal to the shell
// until it reads a key (which stops it again until it is brought back).
void raw_again_in_foreground() {
  for (Saved& s : g_saved) {
    const int fd = s.fd;
    if (fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp()) ::tcsetattr(fd, TCSANOW, &s.raw);
  }
}

struct sigaction g_stop_action {};

// Ctrl-Z: stop with the terminal as it was found, take it raw again when
// continued. When the stop is refused (a process group no shell looks
// after is not stopped by SIGTSTP), raise() returns at once and the keys
// go on raw.
extern "C" void on_stop(int) {
  const int saved_errno = errno;
  put_back_modes();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);
  // Continued (the SIGCONT handler has run), or never stopped.
  ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  raw_again_in_foreground();
  g_resumed = 1;
  errno = saved_errno;
}

// Continued after any stop (SIGSTOP too): the shell that brought the
// program back has put its own terminal mode in place.
extern "C" void on_continue(int) {
  const int saved_errno = errno;
  raw_again_in_foreground();
  g_resumed = 1;
  errno = saved_errno;
}

// The stop and continue handlers, once; a SIGTSTP that is ignored stays
// ignored. SA_RESTART: a stop must not fail the reads and writes it cut.
void install_job_control() {
  if (g_job_control) return;
  g_job_control = true;
  g_stop_action.sa_handler = on_stop;
  sigemptyset(&g_stop_action.sa_mask);
  g_stop_action.sa_flags = SA_RESTART;
  struct sigaction old {};
  if (::sigaction(SIGTSTP, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
      old.sa_handler == SIG_DFL)
    ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  struct sigaction cont {};
  cont.sa_handler = on_continue;
  sigemptyset(&cont.sa_mask);
  cont.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &cont, nullptr);
}

// While read() decides whether to wait, the signals that end or interrupt
// a wait are held; ppoll() lets them in only while it waits, so none of
// them can come between the look at the flags and the wait.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    add_break_signals(held);
    sigaddset(&held, SIGCONT);
    ::sigprocmask(SIG_BLOCK, &held, &waiting_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &waiting_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  // The mask to wait under: the one the program had.
  const sigset_t* waiting() const { return &waiting_; }

 private:
  sigset_t waiting_{};
};

}  // namespace

void restore_terminals() {
  for (Saved& s : g_saved) {
    const int fd = s.fd;
    if (fd < 0) continue;
    ::tcsetattr(fd, TCSANOW, &s.mode);
    s.fd = -1;
  }
}

Keyboard::Keyboard(int fd) : fd_(fd) {}

void Keyboard::tell(const char* text, std::size_t n) {
  if (!terminal_) return;
  // The keys' descriptor may be open for reading only: the terminal is
  // then opened again by its name for the write.
  const int mode = ::fcntl(fd_, F_GETFL);
  int fd = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY ? fd_ : -1;
  bool own = false;
  if (fd < 0) {
    const char* name = ::ttyname(fd_);
    if (name == nullptr) return;
    fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    own = true;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, text + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  if (own) ::close(fd);
}

Keyboard::~Keyboard() { close(); }

int Keyboard::open() {
  terminal_ = ::isatty(fd_) == 1;
  if (!terminal_ || raw_) return 0;
  if (::tcgetattr(fd_, &saved_) != 0) return dos::map_errno(errno, dos::E_OS);
  termios raw = saved_;
  // Keys one by one, unechoed, Enter as CR; Ctrl-C still raises SIGINT.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  for (Saved& s : g_saved) {
    if (s.fd >= 0) continue;
    s.mode = saved_;
    s.raw = raw;
    s.fd = fd_;
    break;
  }
  if (!g_atexit) {
    std::atexit(restore_at_exit);
    // A fault that ends the program puts the terminal's mode back too.
    set_fault_step(
        FaultStepKind::terminal, [](void*) { put_back_modes(); }, nullptr);
    g_atexit = true;
  }
  raw_mode_ = raw;
  install_job_control();
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    const int err = errno;
    close();
    return dos::map_errno(err, dos::E_OS);
  }
  raw_ = true;
  return 0;
}

void Keyboard::close() {
  for (Saved& s : g_saved) {
    if (s.fd == fd_) s.fd = -1;
  }
  if (raw_) {
    ::tcsetattr(fd_, TCSANOW, &saved_);
    raw_ = false;
  }
}

KeyRecord Keyboard::read() {
  KeyRecord escape{0, 27, 1};
  check_break();
  if (ended_) return escape;
  if (!terminal_) {
    // One byte per key, and never more: what follows may be another
    // program's input.
    unsigned char c = 0;
    while (true) {
      const ssize_t n = ::read(fd_, &c, 1);
      if (n == 1) return KeyRecord{0, c, 1};
      if (n < 0 && errno == EINTR) {
        check_break();
        continue;
      }
      ended_ = true;
      return escape;
    }
  }
  while (at_ == have_) {
    at_ = have_ = 0;
    check_break();
    if (g_resumed != 0) {
      // Back from a stop: raw again here too (a program continued in the
      // background is stopped by this until it is brought back), then the
      // screen drawn over what the shell showed meanwhile.
      g_resumed = 0;
      if (raw_) ::tcsetattr(fd_, TCSANOW, &raw_mode_);
      if (resumed_) resumed_();
      continue;
    }
    int ready = 0;
    {
      HeldSignals held;
      pollfd p{fd_, POLLIN, 0};
      if (g_break_signal == 0 && g_resumed == 0) ready = ::ppoll(&p, 1, nullptr, held.waiting());
    }
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;  // seen at the top
    if (ready < 0) {
      ended_ = true;
      return escape;
    }
    const ssize_t n = ::read(fd_, pending_, sizeof pending_);
    if (n > 0) {
      have_ = static_cast<int>(n);
      break;
    }
    if (n < 0 && errno == EINTR) {
      check_break();
      continue;
    }
    ended_ = true;  // hung up: nobody is left to press a key
    return escape;
  }
  const unsigned char c = pending_[at_++];
  // A function or cursor key arrives as ESC [ ... or ESC O ... in one
  // piece; it is one key, not an Escape.
  if (c == 27 && at_ < have_ && (pending_[at_] == '[' || pending_[at_] == 'O')) {
    ++at_;
    unsigned char last = 0;
    while (at_ < have_) {
      last = pending_[at_++];
      if (last >= 0x40 && last <= 0x7E) break;
    }
    return KeyRecord{1, last, 1};
  }
  return KeyRecord{0, c, 1};
}

}  // namespace mc
