// SPDX-License-Identifier: GPL-2.0-or-later
// Host waits on a tty: input wakes a wait, a deadline ends it never early,
// and a drained line is reported at once.
#include "platform/host_tty_line.h"
#include "platform/tty_host.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace mc {
namespace {

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  }
  ~Pty() {
    if (master >= 0) close(master);
    close(slave);
  }
};

TEST(HostTtyLine, InputEndsTheWaitAndTheDeadlineIsKept) {
  HostClock clock;
  HostTtyLine line(clock);
  Pty pty;
  // Nothing comes: the wait lasts until its deadline, not a moment less.
  const std::uint64_t deadline = clock.now_us() + 20000;
  EXPECT_FALSE(line.wait_input(pty.slave, deadline));
  EXPECT_GE(clock.now_us(), deadline);

  // A byte from the other side ends a long wait early.
  std::thread peer([&] {
    clock.wait_ms(10);
    const char b = 'x';
    EXPECT_EQ(write(pty.master, &b, 1), 1);
  });
  const std::uint64_t start = clock.now_us();
  EXPECT_TRUE(line.wait_input(pty.slave, start + 5 * 1000000ull));
  peer.join();
  EXPECT_LT(clock.now_us() - start, 4 * 1000000ull);

  // What was written has left: a pseudo-terminal keeps no output queue.
  const char out[4] = {1, 2, 3, 4};
  EXPECT_EQ(write(pty.slave, out, sizeof out), 4);
  EXPECT_TRUE(line.wait_sent(pty.slave, clock.now_us()));
}

TEST(HostTtyLine, AFarEndThatHasGoneEndsTheWait) {
  HostClock clock;
  HostTtyLine line(clock);
  Pty pty;
  close(pty.master);
  pty.master = -1;
  const std::uint64_t start = clock.now_us();
  EXPECT_TRUE(line.wait_input(pty.slave, start + 5 * 1000000ull));
  EXPECT_LT(clock.now_us() - start, 4 * 1000000ull);
  // And the device says so when read.
  TtyHost host;
  std::uint8_t b[4];
  EXPECT_EQ(host.read(pty.slave, b, sizeof b), -1);
}

}  // namespace
}  // namespace mc
