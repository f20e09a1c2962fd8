// The "KEY:" device.
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/break.h"
#include "platform/dos_file.h"

namespace mc {

namespace {

// Terminals in raw mode, for the exit and signal paths. One program opens
// one keyboard; a few slots are plenty.
struct Saved {
  volatile int fd = -1;
  termios mode{};
};
Saved g_saved[4];
bool g_atexit = false;

void restore_at_exit() { restore_terminals(); }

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
    s.fd = fd_;
    break;
  }
  if (!g_atexit) {
    std::atexit(restore_at_exit);
    g_atexit = true;
  }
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
