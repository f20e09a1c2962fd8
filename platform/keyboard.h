// SPDX-License-Identifier: GPL-2.0-or-later
// The "KEY:" device. On a terminal it reads raw keys (no echo, no line
// editing; signals still raised by Ctrl-C and Ctrl-Z) and puts the
// terminal's mode back when closed, at exit, through restore_terminals()
// and while the program is stopped (Ctrl-Z, SIGTSTP): it stops with the
// terminal as it found it and takes raw keys again when continued.
// Otherwise it takes one byte per key from its input. ESC is Escape, and
// the end of the input counts as Escape so that a script can never hang a
// program.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace mc {

struct KeyRecord {
  std::uint8_t type = 0;  // 0: an ordinary character key
  std::uint8_t code = 0;
  std::uint16_t count = 1;
};

class Keyboard {
 public:
  explicit Keyboard(int fd = 0);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // 0, or a runtime error when the terminal mode cannot be set.
  int open();
  // Waits for one key. A break that arrives meanwhile throws BreakSignal.
  KeyRecord read();
  // Puts the terminal's mode back; safe to call any number of times.
  void close();
  // Called by read() when the program was stopped and continued since the
  // last key, once the terminal is raw again: whatever the terminal showed
  // meanwhile (the shell's own lines) is the caller's to draw over.
  void on_resume(std::function<void()> redraw) { resumed_ = std::move(redraw); }

  bool on_terminal() const { return terminal_; }
  // Writes text to the terminal the keys come from (nothing when they do
  // not come from one): a prompt whose screen goes elsewhere.
  void tell(const char* text, std::size_t n);

 private:
  int fd_;
  bool terminal_ = false;
  bool raw_ = false;
  termios saved_{};
  termios raw_mode_{};
  // Bytes of a terminal read not yet taken as keys.
  unsigned char pending_[64];
  int have_ = 0, at_ = 0;
  bool ended_ = false;
  std::function<void()> resumed_;
};

// Puts back the mode of every terminal a Keyboard switched to raw input.
// Async-signal-safe; safe to call twice.
void restore_terminals();

}  // namespace mc
