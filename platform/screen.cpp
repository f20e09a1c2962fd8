// SPDX-License-Identifier: GPL-2.0-or-later
// The "SCR:" device: the screen model and its two ways out.
#include "platform/screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mc {

namespace {

// What a cell shows outside the model: control characters and the upper
// half of the PC code page have no safe plain form.
char shown_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 || u >= 0x7F) ? '?' : c;
}

int trimmed(const std::array<char, Screen::kCols>& row) {
  int n = Screen::kCols;
  while (n > 0 && row[static_cast<std::size_t>(n - 1)] == ' ') --n;
  return n;
}

int clip(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

namespace {

// A terminal that takes no screen codes asks for plain text.
bool dumb_terminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

}  // namespace

Screen::Screen(int fd, Output output) : fd_(fd), plain_(output == Output::plain) {
  for (auto& r : cells_) r.fill(' ');
  shown_ = cells_;
  terminal_ = output == Output::terminal ||
              (output == Output::automatic && ::isatty(fd) == 1 && !dumb_terminal());
  // The screen is 80 x 25; a smaller terminal would cut or wrap it, so it
  // gets the plain text a pipe gets, after one line that says why.
  winsize ws{};
  if (output == Output::automatic && terminal_ && ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 &&
      ws.ws_col != 0 && ws.ws_row != 0 && (ws.ws_col < kCols || ws.ws_row < kRows)) {
    terminal_ = false;
    small_ = {ws.ws_col, ws.ws_row};
  }
}

Screen::~Screen() { finish(); }

void Screen::scroll() {
  if (!terminal_) {
    // Text that no snapshot showed opens the next snapshot as it goes, and
    // every row that goes after it follows, so the layout holds.
    if (begun_ || unshown(0, 0, kCols, 1)) {
      if (!begun_ && !plain_) emit("\f\n");
      begun_ = true;
      emit_row(cells_[0]);
    }
    for (int r = 0; r + 1 < kRows; ++r) shown_[r] = shown_[r + 1];
    shown_[kRows - 1].fill(' ');
  }
  for (int r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kRows - 1].fill(' ');
}

bool Screen::unshown(int x, int y) const {
  const char c = cells_[y][x];
  return c != ' ' && c != shown_[y][x];
}

bool Screen::unshown(int x0, int y0, int x1, int y1) const {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (unshown(x, y)) return true;
  return false;
}

void Screen::keep(int x0, int y0, int x1, int y1) {
  if (!terminal_ && unshown(x0, y0, x1, y1)) snapshot();
}

void Screen::put(char c) {
  switch (c) {
    case '\r':
      x_ = 0;
      wrap_ = false;
      return;
    case '\n':
      if (y_ == kRows - 1)
        scroll();
      else
        ++y_;
      return;
    case '\b':
      if (wrap_) {
        wrap_ = false;
      } else if (x_ > 0) {
        --x_;
      } else if (y_ > 0) {
        --y_;
        x_ = kCols - 1;
      }
      return;
    case '\f':
      keep(0, 0, kCols, kRows);
      for (auto& r : cells_) r.fill(' ');
      x_ = y_ = 0;
      wrap_ = false;
      return;
    case '\a':
      ++bells_;
      ++bells_pending_;
      return;
    default:
      break;
  }
  if (wrap_) {
    wrap_ = false;
    x_ = 0;
    if (y_ == kRows - 1)
      scroll();
    else
      ++y_;
  }
  if (!terminal_ && !progress_ && cells_[y_][x_] != c && unshown(x_, y_)) snapshot();
  cells_[y_][x_] = c;
  if (x_ == kCols - 1)
    wrap_ = true;
  else
    ++x_;
}

void Screen::write(const char* text, std::size_t n) {
  if (n == 0) return;
  // A snapshot taken part way keeps what went before it as written.
  for (std::size_t i = 0; i < n; ++i) {
    put(text[i]);
    dirty_ = true;
  }
  if (terminal_) draw();
}

void Screen::write_progress(const char* text, std::size_t n) {
  progress_ = true;
  write(text, n);
  progress_ = false;
}

void Screen::set_cursor(int x, int y) {
  x_ = clip(x, 0, kCols - 1);
  y_ = clip(y, 0, kRows - 1);
  wrap_ = false;
  // A cursor move alone shows nothing until the screen is first drawn.
  if (terminal_ && drawn_) draw();
}

void Screen::clear_rect(int x0, int y0, int x1, int y1) {
  x0 = clip(x0, 0, kCols);
  x1 = clip(x1, 0, kCols);
  y0 = clip(y0, 0, kRows);
  y1 = clip(y1, 0, kRows);
  keep(x0, y0, x1, y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) cells_[y][x] = ' ';
  dirty_ = true;
  if (terminal_) draw();
}

void Screen::emit(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (out_n_ == sizeof out_) flush_out();
    out_[out_n_++] = s[i];
  }
}

void Screen::emit(const char* s) { emit(s, std::strlen(s)); }

void Screen::flush_out() {
  if (small_[0] != 0 && out_n_ > 0) {
    // Said once, before the first text.
    char note[200];
    const int n =
        std::snprintf(note, sizeof note,
                      "%s: the screen needs 80 x 25; this terminal is %u x %u, so the "
                      "screen follows as plain text\n",
                      program_invocation_short_name, unsigned{small_[0]}, unsigned{small_[1]});
    small_ = {0, 0};
    if (n > 0) {
      const auto len = std::min(static_cast<std::size_t>(n), sizeof note - 1);
      [[maybe_unused]] const ssize_t told = ::write(2, note, len);
    }
  }
  std::size_t done = 0;
  while (done < out_n_ && !lost_) {
    const ssize_t w = ::write(fd_, out_ + done, out_n_ - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // The screen has gone; the run goes on, and says so where it can.
      lost_ = true;
      const char* why = w < 0 ? std::strerror(errno) : "nothing written";
      char note[256];
      const int n = std::snprintf(note, sizeof note,
                                  "%s: standard output: %s; the rest of the screen is not shown\n",
                                  program_invocation_short_name, why);
      if (n > 0) {
        const auto len = std::min(static_cast<std::size_t>(n), sizeof note - 1);
        [[maybe_unused]] const ssize_t told = ::write(2, note, len);
      }
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  out_n_ = 0;
}

namespace {

// "ESC [ row ; col H" for a 0-based cell.
int cursor_seq(char* out, int x, int y) {
  char digits[8];
  int n = 0;
  out[n++] = '\x1b';
  out[n++] = '[';
  for (int v : {y + 1, x + 1}) {
    int d = 0;
    do {
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (d > 0) out[n++] = digits[--d];
    out[n++] = ';';
  }
  out[n - 1] = 'H';
  return n;
}

}  // namespace

void Screen::draw() {
  char seq[16];
  if (!drawn_) {
    emit("\x1b[H\x1b[2J");
    for (auto& r : shown_) r.fill(' ');
    drawn_ = true;
  }
  for (int y = 0; y < kRows; ++y) {
    if (cells_[y] == shown_[y]) continue;
    emit(seq, static_cast<std::size_t>(cursor_seq(seq, 0, y)));
    emit("\x1b[2K");
    const int n = trimmed(cells_[y]);
    for (int x = 0; x < n; ++x) {
      const char c = shown_char(cells_[y][x]);
      emit(&c, 1);
    }
    shown_[y] = cells_[y];
  }
  for (; bells_pending_ > 0; --bells_pending_) emit("\a");
  emit(seq, static_cast<std::size_t>(cursor_seq(seq, wrap_ ? kCols - 1 : x_, y_)));
  flush_out();
}

void Screen::emit_row(const std::array<char, kCols>& row) {
  const int n = trimmed(row);
  for (int x = 0; x < n; ++x) {
    const char c = shown_char(row[static_cast<std::size_t>(x)]);
    emit(&c, 1);
  }
  emit("\n");
}

void Screen::snapshot() {
  if (!dirty_ && !begun_) return;
  dirty_ = false;
  int first = 0;
  if (plain_) {
    if (!begun_)
      while (first < kRows && trimmed(cells_[first]) == 0) ++first;
  } else if (!begun_) {
    emit("\f\n");
  }
  begun_ = false;
  int last = kRows;
  while (last > 0 && trimmed(cells_[last - 1]) == 0) --last;
  for (int y = first; y < last; ++y) emit_row(cells_[y]);
  shown_ = cells_;
  flush_out();
}

void Screen::before_key() {
  if (!terminal_) snapshot();
}

void Screen::redraw() {
  if (!terminal_ || !drawn_) return;
  drawn_ = false;
  draw();
}

void Screen::finish() {
  if (finished_) return;
  finished_ = true;
  if (!terminal_) {
    snapshot();
    return;
  }
  if (!drawn_) return;
  // Leave the terminal's cursor on a fresh line below the text.
  int last = kRows;
  while (last > 0 && trimmed(cells_[last - 1]) == 0) --last;
  const int below = std::max(last, y_ + 1);
  char seq[16];
  if (below >= kRows) {
    emit(seq, static_cast<std::size_t>(cursor_seq(seq, 0, kRows - 1)));
    emit("\r\n");
  } else {
    emit(seq, static_cast<std::size_t>(cursor_seq(seq, 0, below)));
  }
  emit("\x1b[0m");
  flush_out();
}

std::string Screen::row(int y) const {
  const auto& r = cells_[static_cast<std::size_t>(y)];
  return std::string(r.begin(), r.begin() + trimmed(r));
}

}  // namespace mc
