// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers for running a built program on a real pseudo-terminal and
// reading its screen back: a small VT100 terminal model of 80 x 25 cells
// fed with what the program wrote, and the child process on the pty.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mc::test {

// Enough of a VT100/xterm to hold what a full-screen text program draws:
// printable characters with deferred wrap, CR, LF with scrolling, BS, TAB,
// BEL (counted), and the CSI cursor, erase and mode sequences.
class Terminal {
 public:
  static constexpr int kRows = 25, kCols = 80;

  Terminal() { clear(); }

  void feed(std::string_view bytes) {
    for (char ch : bytes) put(static_cast<unsigned char>(ch));
  }

  std::string row(int r) const {
    std::string s(cells_[r].begin(), cells_[r].end());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Columns first..last (inclusive) of row r.
  std::string span(int r, int first, int last) const {
    return std::string(cells_[r].begin() + first, cells_[r].begin() + last + 1);
  }
  char at(int r, int c) const { return cells_[r][c]; }
  int bells() const { return bells_; }
  std::string dump() const {
    std::string s;
    for (int r = 0; r < kRows; ++r) s += row(r) + "\n";
    return s;
  }

 private:
  enum class State { text, esc, csi, osc, charset };

  void clear() {
    for (auto& line : cells_) line.fill(' ');
  }
  void erase(int r, int from, int to) {
    for (int c = from; c < to; ++c) cells_[r][c] = ' ';
  }
  void line_feed() {
    if (row_ == kRows - 1) {
      for (int r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
      cells_[kRows - 1].fill(' ');
    } else {
      ++row_;
    }
  }
  static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
  int param(std::size_t i, int def) const {
    return i < params_.size() && params_[i] > 0 ? params_[i] : def;
  }

  void put(unsigned char ch) {
    switch (state_) {
      case State::text:
        break;
      case State::esc:
        if (ch == '[') {
          state_ = State::csi;
          params_.clear();
          params_.push_back(0);
          private_ = false;
        } else if (ch == ']') {
          state_ = State::osc;
        } else if (ch == '(' || ch == ')') {
          state_ = State::charset;
        } else {
          if (ch == 'c') {
            clear();
            row_ = col_ = 0;
          }
          state_ = State::text;
        }
        return;
      case State::charset:
        state_ = State::text;
        return;
      case State::osc:
        if (ch == 7 || ch == '\\') state_ = State::text;
        return;
      case State::csi:
        if (ch >= '0' && ch <= '9') {
          params_.back() = params_.back() * 10 + (ch - '0');
        } else if (ch == ';') {
          params_.push_back(0);
        } else if (ch == '?' || ch == '>' || ch == '=') {
          private_ = true;
        } else if (ch >= 0x40 && ch <= 0x7E) {
          csi(ch);
          state_ = State::text;
        }
        return;
    }
    if (ch == 0x1B) {
      state_ = State::esc;
    } else if (ch == '\r') {
      col_ = 0;
      wrap_ = false;
    } else if (ch == '\n' || ch == 0x0B || ch == 0x0C) {
      line_feed();
      wrap_ = false;
    } else if (ch == '\b') {
      if (col_ > 0) --col_;
      wrap_ = false;
    } else if (ch == '\t') {
      col_ = clamp((col_ / 8 + 1) * 8, 0, kCols - 1);
    } else if (ch == 7) {
      ++bells_;
    } else if (ch >= 0x20) {
      if (wrap_) {
        col_ = 0;
        line_feed();
        wrap_ = false;
      }
      cells_[row_][col_] = static_cast<char>(ch);
      if (col_ == kCols - 1) {
        wrap_ = true;
      } else {
        ++col_;
      }
    }
  }

  void csi(unsigned char final) {
    if (private_) return;  // modes (cursor visibility, alternate screen)
    wrap_ = false;
    switch (final) {
      case 'H':
      case 'f':
        row_ = clamp(param(0, 1) - 1, 0, kRows - 1);
        col_ = clamp(param(1, 1) - 1, 0, kCols - 1);
        break;
      case 'A':
        row_ = clamp(row_ - param(0, 1), 0, kRows - 1);
        break;
      case 'B':
        row_ = clamp(row_ + param(0, 1), 0, kRows - 1);
        break;
      case 'C':
        col_ = clamp(col_ + param(0, 1), 0, kCols - 1);
        break;
      case 'D':
        col_ = clamp(col_ - param(0, 1), 0, kCols - 1);
        break;
      case 'G':
        col_ = clamp(param(0, 1) - 1, 0, kCols - 1);
        break;
      case 'd':
        row_ = clamp(param(0, 1) - 1, 0, kRows - 1);
        break;
      case 'J': {
        const int mode = params_.empty() ? 0 : params_[0];
        if (mode == 0) {
          erase(row_, col_, kCols);
          for (int r = row_ + 1; r < kRows; ++r) erase(r, 0, kCols);
        } else if (mode == 1) {
          for (int r = 0; r < row_; ++r) erase(r, 0, kCols);
          erase(row_, 0, col_ + 1);
        } else {
          clear();
        }
        break;
      }
      case 'K': {
        const int mode = params_.empty() ? 0 : params_[0];
        if (mode == 0) erase(row_, col_, kCols);
        if (mode == 1) erase(row_, 0, col_ + 1);
        if (mode == 2) erase(row_, 0, kCols);
        break;
      }
      case 'X':
        erase(row_, col_, clamp(col_ + param(0, 1), 0, kCols));
        break;
      default:
        break;  // colours and the rest do not move text
    }
  }

  std::array<std::array<char, kCols>, kRows> cells_{};
  int row_ = 0, col_ = 0, bells_ = 0;
  bool wrap_ = false, private_ = false;
  State state_ = State::text;
  std::vector<int> params_;
};

// Environment changes for a child: a value, or nullopt to remove the name.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A program started on a new pseudo-terminal of 25 x 80 as its controlling
// terminal and its standard input, output and error. The test keeps the
// terminal side open, so it can read the terminal's mode at any time.
// As a job, the program runs as a shell with job control runs it: in a
// process group of its own, the terminal's foreground group, below a
// session leader that waits for it (the terminal stops only such a group
// on Ctrl-Z: one no shell looks after would never stop).
class PtyProgram {
 public:
  enum class Start { leader, job };

  PtyProgram(const std::vector<std::string>& args, const EnvChanges& env,
             Start start = Start::leader) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(slave_, &initial_);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      if (env.count(kv.substr(0, kv.find('='))) == 0) envs.push_back(kv);
    }
    for (const auto& [k, v] : env)
      if (v) envs.push_back(k + "=" + *v);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      if (start == Start::job) {
        const pid_t job = fork();
        if (job != 0) {
          int st = 0;
          while (job > 0 && waitpid(job, &st, 0) < 0 && errno == EINTR) {
          }
          _exit(job < 0 ? 127 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        }
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(slave_, getpid());
        signal(SIGTTOU, SIG_DFL);
      }
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && status_ < 0) {
      if (const pid_t group = foreground(); group > 0 && group != pid_) kill(-group, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const termios& initial_mode() const { return initial_; }
  termios mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  const std::string& output() const { return out_; }
  // The terminal's foreground process group: a job's own process.
  pid_t foreground() const { return tcgetpgrp(master_); }
  // Sets the terminal's mode, as a shell does when it takes the terminal.
  void set_mode(const termios& t) { tcsetattr(slave_, TCSANOW, &t); }
  // Writes to the terminal's screen, as another program on it would.
  void show(std::string_view text) {
    if (write(slave_, text.data(), text.size()) < 0) return;
  }

  // Reads until the output holds needle at or after from; returns where,
  // or npos if the program ended (or a generous safety limit passed) first.
  std::size_t find(std::string_view needle, std::size_t from = 0) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t at;
    while ((at = out_.find(needle, from)) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) return std::string::npos;
      if (!pump(50) && exited()) {
        while (pump(0)) {
        }
        return out_.find(needle, from);
      }
    }
    return at;
  }
  bool read_until(std::string_view needle) { return find(needle) != std::string::npos; }
  void send(std::string_view keys) {
    if (write(master_, keys.data(), keys.size()) < 0) return;
  }
  // Waits for the end of the program, reading all it wrote; returns the
  // wait status.
  int wait() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!exited() && std::chrono::steady_clock::now() < limit) pump(20);
    while (pump(0)) {
    }
    return status_;
  }

 private:
  bool exited() {
    if (status_ >= 0) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_ >= 0;
  }
  // Reads what is available within timeout_ms; true when bytes came.
  bool pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  termios initial_{};
  std::string out_;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mcconn-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The fields of a terminal mode that a program changes for raw input.
inline bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace mc::test
