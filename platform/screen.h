// SPDX-License-Identifier: GPL-2.0-or-later
// The "SCR:" device: an 80 x 25 text screen. On a terminal it is drawn
// with ANSI/VT100 sequences as it changes; otherwise it is written as plain
// text snapshots (a line holding only a form feed, then the rows from row
// 0 with trailing blanks and empty trailing rows dropped) each time the
// program waits for a key and when it ends, but only when something was
// written since the last snapshot.
//
// Plain text keeps every text the screen showed: a row holding text that
// no snapshot showed yet is written out when it scrolls off the top, as
// the first rows of the snapshot that follows (so that snapshot is taller
// than the screen); and just before such text is erased or overwritten
// (cleared, form feed, other characters written over it), a snapshot of
// the screen as it stands is written out. A running value that a tool
// rewrites in place (write_progress) replaces its earlier values without
// keeping them.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace mc {

class Screen {
 public:
  static constexpr int kCols = 80, kRows = 25;
  // plain: the text alone, once, when the screen is finished (rows from
  // the first that holds text, no form feeds): a usage text for a pipe or
  // a pager.
  enum class Output { automatic, terminal, snapshots, plain };

  // fd: where the screen goes (standard output by default); automatic
  // draws on a terminal that can show screen codes (TERM is not "dumb")
  // and writes snapshots otherwise.
  explicit Screen(int fd = 1, Output output = Output::automatic);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The channel's write: printable characters at the cursor, CR, LF (with
  // scrolling on the last row), BS, FF (clear), BEL.
  void write(const char* text, std::size_t n);
  // The same for a running value rewritten in place (a pack address, the
  // slot being worked on): the characters it replaces are not kept.
  void write_progress(const char* text, std::size_t n);
  // Special function 3.
  void set_cursor(int x, int y);
  // Special function 2: clears [x0, x1) x [y0, y1), clipped to the screen.
  void clear_rect(int x0, int y0, int x1, int y1);

  // Before waiting for a key: a snapshot of what changed.
  void before_key();
  // On a terminal that showed something else meanwhile: the whole screen
  // drawn anew.
  void redraw();
  // End of the program: the last snapshot, or the terminal left with its
  // cursor below the text. Safe to call twice.
  void finish();

  // What the screen holds.
  std::string row(int y) const;  // trailing blanks dropped
  char at(int x, int y) const { return cells_[y][x]; }
  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }
  int bells() const { return bells_; }
  bool on_terminal() const { return terminal_; }
  // Whether the output failed (a closed pipe, a full disk, a file-size
  // limit); what followed was dropped, and standard error told so once.
  bool output_lost() const { return lost_; }

 private:
  void put(char c);
  void scroll();
  void draw();
  void snapshot();
  // Plain text: whether cell (x, y), or any cell of [x0, x1) x [y0, y1),
  // holds text that no snapshot showed yet.
  bool unshown(int x, int y) const;
  bool unshown(int x0, int y0, int x1, int y1) const;
  // Plain text: a snapshot now when [x0, x1) x [y0, y1) holds unshown text
  // that is about to go.
  void keep(int x0, int y0, int x1, int y1);
  void emit_row(const std::array<char, kCols>& row);
  void emit(const char* s, std::size_t n);
  void emit(const char* s);
  void flush_out();

  using Row = std::array<char, kCols>;
  std::array<Row, kRows> cells_{};
  // What the terminal shows; in plain text, what the last snapshot showed
  // (moving up with the rows as they scroll).
  std::array<Row, kRows> shown_{};
  int x_ = 0, y_ = 0;
  bool wrap_ = false;  // the cursor stands past column 79
  int bells_ = 0, bells_pending_ = 0;
  bool dirty_ = false;     // written since the last snapshot
  bool begun_ = false;     // the next snapshot's form feed and scrolled rows are out
  bool progress_ = false;  // write_progress is writing: nothing overwritten is kept
  bool drawn_ = false;     // the terminal was cleared for the first drawing
  bool finished_ = false;
  int fd_;
  bool terminal_;
  bool plain_;
  char out_[4096];
  std::size_t out_n_ = 0;
  bool lost_ = false;
  // A terminal smaller than the screen (columns, rows), until the line
  // that says so is written; 0 otherwise.
  std::array<unsigned short, 2> small_{};  // a write failed: the rest is not shown
};

}  // namespace mc
