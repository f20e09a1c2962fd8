// SPDX-License-Identifier: GPL-2.0-or-later
// The "KEY:" device: keys from a pipe and from a real pseudo-terminal.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/break.h"

namespace mc {
namespace {

// Runs Keyboard over a real pipe and a real pseudo-terminal, since it treats the two differently:
// off a terminal each byte is a key, on one a cursor sequence is a single key. Input is put in
// before the keyboard reads it, and the pipe's read end stays with the test so that it can look at
// what was left. The terminal test compares the slave's settings from before open() with those
// after each way of restoring them.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    // After end() this is -1, so the write end is not closed a second time.
    if (fds[1] >= 0) close(fds[1]);
  }
  void send(const std::string& s) {
    ASSERT_EQ(write(fds[1], s.data(), s.size()), (ssize_t)s.size());
  }
  void end() {
    close(fds[1]);
    fds[1] = -1;
  }
};

TEST(Keyboard, OneByteAKeyAndTheEndOfInputIsEscape) {
  Pipe p;
  p.send("a\x1b[A\r");
  p.end();
  Keyboard k(p.fds[0]);
  ASSERT_EQ(k.open(), 0);
  EXPECT_FALSE(k.on_terminal());
  // Five bytes were sent, so the last two 27s come from the ended pipe, which goes on giving
  // Escape.
  const unsigned want[] = {'a', 27, '[', 'A', '\r', 27, 27};
  for (unsigned w : want) {
    const KeyRecord key = k.read();
    EXPECT_EQ(key.type, 0);
    EXPECT_EQ(key.code, w);
  }
  k.close();
  k.close();
}

TEST(Keyboard, OnlyOneByteIsTakenFromAPipe) {
  Pipe p;
  p.send("xyz");
  Keyboard k(p.fds[0]);
  ASSERT_EQ(k.open(), 0);
  EXPECT_EQ(k.read().code, 'x');
  char rest[4] = {};
  EXPECT_EQ(read(p.fds[0], rest, 3), 2);
  EXPECT_STREQ(rest, "yz") << "the rest stays for whoever reads next";
}

TEST(Keyboard, ABreakIsRaisedBeforeWaiting) {
  Pipe p;
  p.send("x");
  Keyboard k(p.fds[0]);
  ASSERT_EQ(k.open(), 0);
  g_break_signal = SIGINT;
  EXPECT_THROW(k.read(), BreakSignal);
  // Cleared by hand, or the next read would throw again; that read then shows the break consumed
  // no input.
  g_break_signal = 0;
  EXPECT_EQ(k.read().code, 'x');
}

TEST(Keyboard, RawTerminalKeysAndTheModeRestored) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  auto same = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN];
  };
  {
    Keyboard k(slave);
    ASSERT_EQ(k.open(), 0);
    EXPECT_TRUE(k.on_terminal());
    termios raw{};
    tcgetattr(slave, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C still raises a signal";

    // The first 0x1B has "[B" behind it and makes a cursor key; the last has nothing behind it and
    // is Escape.
    ASSERT_EQ(write(master, "q\x1b[B\x1b", 5), 5);
    KeyRecord key = k.read();
    EXPECT_EQ(key.type, 0);
    EXPECT_EQ(key.code, 'q');
    key = k.read();
    EXPECT_EQ(key.type, 1) << "a cursor key is no Escape";
    EXPECT_EQ(key.code, 'B');
    key = k.read();
    EXPECT_EQ(key.type, 0);
    EXPECT_EQ(key.code, 27);
    ASSERT_EQ(write(master, "\r", 1), 1);
    EXPECT_EQ(k.read().code, '\r') << "Enter arrives as CR";

    k.close();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_TRUE(same(after, before));
    ASSERT_EQ(k.open(), 0);
    restore_terminals();
    restore_terminals();
    tcgetattr(slave, &after);
    EXPECT_TRUE(same(after, before)) << "restored from the exit path";
  }
  // Read after the Keyboard has been destroyed, so its destructor must not disturb the restored
  // mode either.
  termios end{};
  tcgetattr(slave, &end);
  EXPECT_TRUE(same(end, before));
  close(master);
  close(slave);
}

}  // namespace
}  // namespace mc
