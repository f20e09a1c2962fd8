// SPDX-License-Identifier: GPL-2.0-or-later
// The serial unit and the timer over a real pseudo-terminal, in bench time.
#include "link/serial/serial_devices.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <array>
#include <csignal>
#include <cstring>

#include "link/serial/testing/scripted_copier.h"
#include "platform/break.h"

namespace {

using mc::IoRequest;
using mc::Semaphore;
using serialtest::Bytes;
using serialtest::Rig;

using Settings = std::array<std::uint8_t, mc::kSettingsSize>;

// The check is an EXPECT, so a refused request is reported but does not end the test; the caller
// then gets whatever is in the array, which starts as zeros.
Settings get_settings(mc::SerialDevices& dev, int h) {
  Settings s{};
  IoRequest r{mc::F_GETSETTINGS, s.data()};
  EXPECT_EQ(dev.iow(h, r), 0);
  return s;
}

std::int16_t set_settings(mc::SerialDevices& dev, int h, Settings s) {
  IoRequest r{mc::F_SETTINGS, s.data()};
  return dev.iow(h, r);
}

// Reads the current settings first and changes just byte 4, so rate, frame, parity and the XON and
// XOFF characters keep the values the unit already holds.
std::int16_t set_handshake(mc::SerialDevices& dev, int h, std::uint8_t hs) {
  Settings s = get_settings(dev, h);
  s[4] = hs;
  return set_settings(dev, h, s);
}

// The number of bytes comes back in the request's length, while iow itself returns 0. Bytes
// delivered to the terminal just before the call are included.
std::int32_t waiting(mc::SerialDevices& dev, int h) {
  IoRequest r{mc::F_COUNT};
  EXPECT_EQ(dev.iow(h, r), 0);
  return r.length;
}

// The bytes run from 0x20 to 0x79 and start again after 90: index 89 gives 0x79, index 90 gives
// 0x20. None is 0x11, 0x13 or 0xFF, so the stream cannot pass for flow control or an error mark.
Bytes count_up(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x20 + i % 90);
  return b;
}

termios line_settings(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

std::uint32_t line_rate(int fd) {
  std::uint32_t rate = 0;
  EXPECT_TRUE(mc::tty_get_any_rate(fd, rate));
  return rate;
}

TEST(SerialUnit, OpenChecksTheName) {
  Rig rig;
  // The rows share one rig and run in order. The first "TTY:0" opens the unit and leaves it open,
  // which is why the same name gives S_LOCKED in the next row.
  const struct {
    const char* name;
    int expect;
  } cases[] = {
      {"TTY:2", mc::S_NODEVICE}, {"TTY:", mc::S_BADNAME},
      {"TTY:/", mc::S_BADNAME},  {"TTY:00", mc::S_BADNAME},
      {"TTY:1", mc::S_NODEVICE},  // COM2 has no device here
      {"TTX:0", mc::S_NODEVICE}, {"TTY:0", 0},
      {"TTY:0", mc::S_LOCKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.dev.open(c.name), c.expect);
  }
  const int t1 = rig.dev.open("TIM:");
  const int t2 = rig.dev.open("TIM:");
  EXPECT_GE(t1, mc::SerialDevices::kHandleTimer);
  EXPECT_NE(t1, t2);
}

TEST(SerialUnit, OpenSetsTheDefaultLineAndRaisesDtrAndRts) {
  Rig rig;
  const termios found = line_settings(rig.peer.slave());
  const int h = rig.dev.open("TTY:0");
  ASSERT_EQ(h, 0);
  // Bytes 0 and 1 are the sending and receiving rate codes (15 is 9600), byte 2 the frame (3 is 8
  // data bits and one stop bit), byte 3 the parity and byte 4 the handshake flags; 0x11 and 0x13
  // are XON and XOFF.
  EXPECT_EQ(get_settings(rig.dev, h), (Settings{15, 15, 3, 0, 0, 0, 0x11, 0x13, 0, 0, 0, 0}));
  EXPECT_TRUE(rig.dev.dtr(0));
  EXPECT_TRUE(rig.dev.rts(0));
  const auto t = line_settings(rig.peer.slave());
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // With PARMRK the kernel puts 0xFF 0x00 before a bad character and doubles a real 0xFF. Without
  // the flag a line error could not be told from data.
  EXPECT_NE(t.c_iflag & PARMRK, 0u);

  IoRequest close{mc::F_CLOSE};
  EXPECT_EQ(rig.dev.iow(h, close), 0);
  EXPECT_FALSE(rig.dev.dtr(0));
  EXPECT_FALSE(rig.dev.rts(0));
  // The terminal is left as it was found.
  const termios left = line_settings(rig.peer.slave());
  EXPECT_EQ(left.c_iflag, found.c_iflag);
  EXPECT_EQ(left.c_lflag, found.c_lflag);
  EXPECT_EQ(left.c_cflag, found.c_cflag);
  EXPECT_EQ(rig.dev.open("TTY:0"), 0);  // free again
}

TEST(SerialUnit, EveryRateCodeReachesTheTerminal) {
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  // Codes count from 1, so code c is rates[c - 1]: code 15 gives rates[14], 9600.
  const std::uint32_t rates[16] = {50,   75,   110,  134,  150,  300,  600,  1200,
                                   1800, 2000, 2400, 3600, 4800, 7200, 9600, 19200};
  for (std::uint8_t code = 1; code <= 16; ++code) {
    SCOPED_TRACE(code);
    Settings s = get_settings(rig.dev, h);
    s[0] = s[1] = code;
    ASSERT_EQ(set_settings(rig.dev, h, s), 0) << rig.dev.host_error();
    EXPECT_EQ(get_settings(rig.dev, h)[0], code);
    EXPECT_EQ(line_rate(rig.peer.slave()), rates[code - 1]);
  }
  // Bad rate codes are refused and change nothing.
  for (const auto& [tx, rx] : {std::pair{0, 0}, {17, 17}, {15, 14}}) {
    // The three pairs lie below the range, above it, and inside it but with unequal codes for the
    // two directions.
    SCOPED_TRACE(tx * 100 + rx);
    Settings s = get_settings(rig.dev, h);
    s[0] = static_cast<std::uint8_t>(tx);
    s[1] = static_cast<std::uint8_t>(rx);
    EXPECT_EQ(set_settings(rig.dev, h, s), mc::S_NOSERVICE);
    EXPECT_EQ(get_settings(rig.dev, h)[0], 16);
  }
}

TEST(SerialUnit, FrameSettingsMakeTheLine) {
  using P = mc::TtyMode::Parity;
  Rig rig;
  rig.host.uart_frames = true;
  const int h = rig.dev.open("TTY:0");
  // The low two bits of the frame byte choose 5 to 8 data bits, 0x10 adds a second stop bit and
  // 0x20 turns parity on. The parity code counts just when 0x20 is set: code 3 gives no parity
  // with frame 0x01 but mark parity with 0x33.
  const struct {
    std::uint8_t frame, parity;
    int bits;
    bool two_stop;
    P kind;
  } cases[] = {
      {0x00, 0, 5, false, P::none},  {0x01, 3, 6, false, P::none}, {0x12, 0, 7, true, P::none},
      {0x23, 1, 8, false, P::even},  {0x23, 2, 8, false, P::odd},  {0x33, 3, 8, true, P::mark},
      {0x23, 4, 8, false, P::space},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame * 10 + c.parity);
    Settings s = get_settings(rig.dev, h);
    s[2] = c.frame;
    s[3] = c.parity;
    ASSERT_EQ(set_settings(rig.dev, h, s), 0);
    const mc::TtyMode& m = rig.host.modes.back();
    EXPECT_EQ(m.data_bits, c.bits);
    EXPECT_EQ(m.two_stop, c.two_stop);
    EXPECT_EQ(m.parity, c.kind);
    EXPECT_EQ(m.rate_tenths, 96000u);
  }
}

TEST(SerialUnit, ALineTheDeviceCannotTakeIsRefused) {
  Rig rig;  // a pseudo-terminal carries 8 data bits only
  const int h = rig.dev.open("TTY:0");
  Settings s = get_settings(rig.dev, h);
  const Settings before = s;
  s[2] = 0x02;
  EXPECT_EQ(set_settings(rig.dev, h, s), mc::S_NOSERVICE);
  EXPECT_FALSE(rig.dev.host_error().empty());
  EXPECT_EQ(get_settings(rig.dev, h), before);
  // The unit goes on working with the line it had.
  rig.peer.deliver({0x42});
  EXPECT_EQ(waiting(rig.dev, h), 1);
}

TEST(SerialUnit, ResetEmptiesTheRing) {
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  rig.peer.deliver({1, 2, 3, 4, 5});
  EXPECT_EQ(waiting(rig.dev, h), 5);
  IoRequest reset{mc::F_RESET};
  EXPECT_EQ(rig.dev.iow(h, reset), 0);
  EXPECT_EQ(waiting(rig.dev, h), 0);
  // Bytes still in the terminal when the reset comes go the same way.
  rig.peer.deliver({6, 7});
  // No count comes between the delivery and this reset, so the unit has not been asked to fetch 6
  // and 7. The 1 counted afterwards is the 8 alone.
  EXPECT_EQ(rig.dev.iow(h, reset), 0);
  rig.peer.deliver({8});
  EXPECT_EQ(waiting(rig.dev, h), 1);
}

TEST(SerialUnit, ReadOfTwoCompletesWithTheSecondByte) {
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  Semaphore sem;
  rig.peer.deliver({0x41});
  std::uint8_t buf[4] = {};
  IoRequest read{mc::F_READ, buf, 2, 0, &sem};
  ASSERT_EQ(rig.dev.start(h, read), 0);
  EXPECT_EQ(read.status, mc::S_PENDING);
  IoRequest count{mc::F_COUNT};
  EXPECT_EQ(rig.dev.start(h, count), mc::S_PENDING);  // no count while a read waits
  EXPECT_EQ(sem.count, 0u);
  // The read already holds 0x41, so it ends at 0xFF and leaves 0x43 in the ring for the count
  // below.
  rig.peer.send({0xFF, 0x43});  // 0xFF is data like any other
  rig.dev.wait(sem);
  EXPECT_EQ(read.status, 2);
  EXPECT_EQ(read.length, 2);
  EXPECT_EQ(buf[0], 0x41);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(waiting(rig.dev, h), 1);
  EXPECT_EQ(sem.count, 0u);
}

TEST(SerialUnit, RequestsRefusedAtOnceSignalNothing) {
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  Semaphore sem;
  std::uint8_t buf[4] = {};
  // Stays outstanding while the cases run. A bad length or function must therefore be refused as
  // such and not as a busy unit; the valid second read is the one that gets S_PENDING.
  IoRequest pending{mc::F_READ, buf, 4, 0, &sem};
  const struct {
    const char* what;
    IoRequest r;
    int expect;
  } cases[] = {
      {"read of 0", {mc::F_READ, buf, 0, 0, &sem}, mc::S_BADARG},
      {"write of -1", {mc::F_WRITE, buf, -1, 0, &sem}, mc::S_BADARG},
      {"function 5", {5, nullptr, 0, 0, &sem}, mc::S_BADOP},
      {"function 11", {11, nullptr, 0, 0, &sem}, mc::S_BADOP},
      {"function 99", {99, nullptr, 0, 0, &sem}, mc::S_BADOP},
      {"second read", {mc::F_READ, buf, 1, 0, &sem}, mc::S_PENDING},
  };
  ASSERT_EQ(rig.dev.start(h, pending), 0);
  // Each case is copied because start writes the status into the request and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rig.dev.start(h, c.r), c.expect);
    EXPECT_EQ(c.r.status, c.expect);
  }
  EXPECT_EQ(sem.count, 0u);
  IoRequest cancel{mc::F_CANCEL};
  EXPECT_EQ(rig.dev.iow(h, cancel), 0);
  EXPECT_EQ(pending.status, mc::S_CANCELLED);
  EXPECT_EQ(sem.count, 1u);

  std::uint16_t caps[2] = {};
  IoRequest c13{mc::F_CAPS, caps};
  EXPECT_EQ(rig.dev.iow(h, c13), 0);
  EXPECT_EQ(caps[0], 0xFFFF);
  EXPECT_EQ(caps[1], 0xFBFF);
}

TEST(SerialUnit, RingKeeps299BytesAndDropsWhatComesWhileFull) {
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  const Bytes sent = count_up(400);
  rig.peer.deliver(sent);
  EXPECT_EQ(waiting(rig.dev, h), 299);
  // Time passes with the ring full: the other 101 bytes come and are lost.
  const int t = rig.dev.open("TIM:");
  // The iow waits until the timer expires, and the serial unit goes on taking in bytes meanwhile.
  // Without this pause the bytes past 299 could still sit in the terminal and reach a later read.
  IoRequest pause{mc::F_START, nullptr, 1};
  EXPECT_EQ(rig.dev.iow(t, pause), 0);
  std::uint8_t buf[300] = {};
  IoRequest read{mc::F_READ, buf, 299};
  EXPECT_EQ(rig.dev.iow(h, read), 299);
  EXPECT_TRUE(std::equal(buf, buf + 299, sent.begin()));
  EXPECT_EQ(waiting(rig.dev, h), 0);
  rig.peer.deliver({0x01});
  EXPECT_EQ(waiting(rig.dev, h), 1);
}

TEST(SerialUnit, AWholeReplyAtOnceReachesTwoReadsInTurn) {
  // A pseudo-terminal hands over a long reply at once; a read of its
  // length and then a read of the rest get every byte.
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  Bytes reply = count_up(1030);
  // This makes 344 of the 1030 bytes 0xFF, and the kernel doubles each one. Many pairs are spread
  // over the input, so a pair cut in two by a buffer's end must still come out as a single 0xFF.
  for (std::size_t i = 0; i < reply.size(); i += 3) reply[i] = 0xFF;
  rig.peer.deliver(reply);
  std::uint8_t buf[1030] = {};
  IoRequest first{mc::F_READ, buf, 2};
  EXPECT_EQ(rig.dev.iow(h, first), 2);
  // 1028 bytes are far more than the 299 the ring keeps, so a waiting read must be fed as the
  // bytes come. Unlike in the test before, no timer runs between the steps while the ring is full,
  // and nothing is lost.
  IoRequest rest{mc::F_READ, buf + 2, 1028};
  EXPECT_EQ(rig.dev.iow(h, rest), 1028);
  EXPECT_TRUE(std::equal(buf, buf + 1030, reply.begin()));
}

TEST(SerialUnit, FlowControlAtTheThresholds) {
  // In the handshake byte 0x02 turns on the sending of XOFF and XON, and 0x04 takes RTS out of
  // flow control. 0x06 has both, so it sends XOFF and leaves RTS up.
  const struct {
    const char* what;
    std::uint8_t handshake;
    bool rts_drops;
    bool sends_xoff;
  } cases[] = {
      {"RTS only", 0x00, true, false},
      {"RTS and XON/XOFF", 0x02, true, true},
      {"the link's settings: no hardware handshake", 0x04, false, false},
      {"XON/XOFF without RTS", 0x06, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.peer.framing = false;
    const int h = rig.dev.open("TTY:0");
    ASSERT_EQ(set_handshake(rig.dev, h, c.handshake), 0);
    rig.peer.collect();
    rig.peer.received.clear();  // an XON the reset may have sent
    rig.peer.deliver(count_up(240));
    EXPECT_EQ(waiting(rig.dev, h), 240);
    EXPECT_TRUE(rig.dev.rts(0)) << "240 waiting is not above the threshold";
    rig.peer.deliver({0x7E});
    EXPECT_EQ(waiting(rig.dev, h), 241);
    EXPECT_EQ(rig.dev.rts(0), !c.rts_drops);
    // 240 + 1 + 58 makes 299. The single 0x13 expected below shows that XOFF goes out once and is
    // not repeated for each further byte.
    rig.peer.deliver(count_up(58));  // the ring fills
    EXPECT_EQ(waiting(rig.dev, h), 299);
    EXPECT_EQ(rig.dev.rts(0), !c.rts_drops);
    rig.peer.collect();
    EXPECT_EQ(rig.peer.received, c.sends_xoff ? Bytes{0x13} : Bytes{});

    // Reading down to 60 waiting keeps the sender stopped; below, it goes.
    std::uint8_t buf[300];
    // 299 - 239 leaves 60, which is not yet low enough; the read of one more byte leaves 59 and
    // lets the sender go. The gap between 60 and 240 keeps RTS from switching back and forth
    // around one value.
    IoRequest read{mc::F_READ, buf, 239};
    EXPECT_EQ(rig.dev.iow(h, read), 239);
    EXPECT_EQ(rig.dev.rts(0), !c.rts_drops);
    IoRequest one{mc::F_READ, buf, 1};
    EXPECT_EQ(rig.dev.iow(h, one), 1);
    EXPECT_TRUE(rig.dev.rts(0));
    rig.peer.collect();
    EXPECT_EQ(rig.peer.received, c.sends_xoff ? (Bytes{0x13, 0x11}) : Bytes{});
  }
}

TEST(SerialUnit, ReceivedXoffHoldsTheWriteUntilXon) {
  Rig rig;
  rig.peer.framing = false;
  const int h = rig.dev.open("TTY:0");
  // Bit 0 makes the unit obey the XON and XOFF it receives. Bit 2 is set as well, so that no modem
  // line can be what holds the write.
  ASSERT_EQ(set_handshake(rig.dev, h, 0x05), 0);
  rig.peer.deliver({0x13});
  Semaphore sem;
  std::uint8_t data[3] = {1, 2, 3};
  IoRequest write{mc::F_WRITE, data, 3, 0, &sem};
  ASSERT_EQ(rig.dev.start(h, write), 0);
  IoRequest count{mc::F_COUNT};
  rig.dev.iow(h, count);
  EXPECT_EQ(write.status, mc::S_PENDING);
  EXPECT_EQ(rig.host.written, 0u);
  rig.peer.send({0x11});
  rig.dev.wait(sem);
  EXPECT_EQ(write.status, 0);
  rig.peer.collect();
  EXPECT_EQ(rig.peer.received, (Bytes{1, 2, 3}));
  EXPECT_EQ(waiting(rig.dev, h), 0) << "XON and XOFF are not stored";
}

TEST(SerialUnit, ModemLinesFollowTheHandshakeFlags) {
  Rig rig;
  rig.peer.framing = false;
  // A pseudo-terminal has no modem lines, so the test sets them through host.modem, CTS first and
  // DSR second.
  rig.host.fake_lines = true;
  const int h = rig.dev.open("TTY:0");
  std::uint8_t data[1] = {0x55};
  std::uint8_t buf[1];

  // With the link's flags (0x04) no line stops sending.
  ASSERT_EQ(set_handshake(rig.dev, h, 0x04), 0);
  rig.host.modem = {false, false, false};
  IoRequest write{mc::F_WRITE, data, 1};
  EXPECT_EQ(rig.dev.iow(h, write), 0);

  // Without it, CTS off holds a write until CTS comes back.
  ASSERT_EQ(set_handshake(rig.dev, h, 0x00), 0);
  Semaphore sem;
  IoRequest held{mc::F_WRITE, data, 1, 0, &sem};
  ASSERT_EQ(rig.dev.start(h, held), 0);
  std::uint8_t look[2] = {};
  IoRequest lines_now{mc::F_LINES, look};
  rig.dev.iow(h, lines_now);
  EXPECT_EQ(held.status, mc::S_PENDING);
  rig.host.modem.cts = true;
  rig.dev.wait(sem);
  EXPECT_EQ(held.status, 0);

  // DSR required (bits 3 and 4): refused while off, fails a waiting read.
  rig.host.modem = {true, false, true};
  EXPECT_EQ(set_handshake(rig.dev, h, 0x18), mc::S_LINEFAIL);
  rig.host.modem.dsr = true;
  ASSERT_EQ(set_handshake(rig.dev, h, 0x18), 0);
  IoRequest read{mc::F_READ, buf, 1, 0, &sem};
  ASSERT_EQ(rig.dev.start(h, read), 0);
  rig.host.modem.dsr = false;
  rig.dev.wait(sem);
  EXPECT_EQ(read.status, mc::S_LINEFAIL);
  IoRequest again{mc::F_READ, buf, 1, 0, &sem};
  EXPECT_EQ(rig.dev.start(h, again), mc::S_LINEFAIL);

  // Function 12: the lines, and DTR.
  rig.host.modem = {true, false, true};
  // The unit fills the first byte with the lines, CTS in bit 0: on, off, on gives 0x05. The second
  // byte is an order to the unit, where 2 drops DTR and 1 raises it.
  std::uint8_t rec[2] = {0, 2};
  IoRequest lines{mc::F_LINES, rec};
  EXPECT_EQ(rig.dev.iow(h, lines), 0);
  EXPECT_EQ(rec[0], 0x05);
  EXPECT_FALSE(rig.dev.dtr(0));
  rec[1] = 1;
  EXPECT_EQ(rig.dev.iow(h, lines), 0);
  EXPECT_TRUE(rig.dev.dtr(0));
}

TEST(SerialUnit, LineErrorsFailTheWaitingRead) {
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  Semaphore sem;
  std::uint8_t buf[4] = {};
  IoRequest read{mc::F_READ, buf, 4, 0, &sem};
  // As the kernel marks them: a doubled 0xFF is data, 0xFF 0x00 X a
  // character received with an error.
  ASSERT_EQ(rig.dev.start(h, read), 0);
  // This reads as 0x31, a data 0xFF, and 0x32 with an error. The two good bytes stay in the buffer
  // and are counted in length although the status is a failure.
  rig.host.raw_input = {0x31, 0xFF, 0xFF, 0xFF, 0x00, 0x32};
  rig.dev.wait(sem);
  EXPECT_EQ(read.status, mc::S_READFAIL);
  EXPECT_EQ(read.length, 2);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(sem.count, 0u);
  // Without a read waiting, an error is not stored.
  rig.host.raw_input = {0xFF, 0x00, 0x00, 0x33};
  EXPECT_EQ(waiting(rig.dev, h), 1);
}

TEST(SerialUnit, ALineWhoseFarEndHasGoneFailsAtOnce) {
  Rig rig;
  const int h = rig.dev.open("TTY:0");
  Semaphore sem;
  std::uint8_t buf[4] = {};
  IoRequest read{mc::F_READ, buf, 4, 0, &sem};
  ASSERT_EQ(rig.dev.start(h, read), 0);
  rig.peer.hang_up();
  const std::uint64_t start = rig.clock.time();
  rig.dev.wait(sem);
  EXPECT_EQ(read.status, mc::S_READFAIL);
  EXPECT_EQ(rig.clock.time(), start) << "no time-out waited for";
  IoRequest again{mc::F_READ, buf, 4, 0, &sem};
  // The read that was waiting ended with S_READFAIL; from then on start itself refuses reads and
  // writes with S_LINEFAIL. The close must still work, so that the handle can be given up.
  EXPECT_EQ(rig.dev.start(h, again), mc::S_LINEFAIL);
  IoRequest write{mc::F_WRITE, buf, 4, 0, &sem};
  EXPECT_EQ(rig.dev.start(h, write), mc::S_LINEFAIL);
  IoRequest close{mc::F_CLOSE};
  EXPECT_EQ(rig.dev.iow(h, close), 0);
}

TEST(SerialUnit, WritesReachThePeerWhole) {
  Rig rig;
  rig.peer.framing = false;
  const int h = rig.dev.open("TTY:0");
  Bytes data = count_up(1031);
  // On input 0xFF 0x00 would be the start of an error mark. On output both bytes must go out as
  // they are, with no doubling.
  data[7] = 0xFF;
  data[8] = 0x00;
  IoRequest write{mc::F_WRITE, data.data(), static_cast<std::int32_t>(data.size())};
  EXPECT_EQ(rig.dev.iow(h, write), 0);
  IoRequest none{mc::F_WRITE, data.data(), 0};
  EXPECT_EQ(rig.dev.iow(h, none), 0);
  rig.peer.collect();
  EXPECT_EQ(rig.peer.received, data);
}

// Timer ticks: 18.2 a second; tick k begins at ceil(k * 10^7 / 182) us.
std::uint64_t tick_of(std::uint64_t us) { return us * 182 / 10000000; }

TEST(TimerDevice, StartsCountTicks) {
  // The tick counts equal tenths * 1.82 rounded down, plus one: 1 gives 1 + 1 = 2, 5 gives 9 + 1 =
  // 10, 100 gives 182 + 1 = 183. A max_us of 0 means that the row has no time bounds.
  const struct {
    std::int32_t tenths;
    std::uint64_t ticks;
    std::uint64_t min_us, max_us;
  } cases[] = {
      {1, 2, 54000, 110000},
      {100, 183, 9990000, 10060000},
      {0, 1, 0, 55000},
      {5, 10, 0, 0},
  };
  for (const auto& c : cases) {
    // Tick 1 begins at 54946 us, so on a clock at 0 these offsets span tick 0. A start of 1 then
    // takes 109891 us from offset 0 but just 54947 us from 54944, and both are two ticks.
    for (const std::uint64_t offset : {0ull, 1ull, 30000ull, 54944ull}) {
      SCOPED_TRACE(std::to_string(c.tenths) + " at +" + std::to_string(offset));
      Rig rig;
      rig.clock.advance(offset);
      const int t = rig.dev.open("TIM:");
      Semaphore sem;
      IoRequest start{mc::F_START, nullptr, c.tenths, 0, &sem};
      const std::uint64_t begin = rig.clock.time();
      ASSERT_EQ(rig.dev.start(t, start), 0);
      EXPECT_EQ(start.status, mc::S_PENDING);
      IoRequest again{mc::F_START, nullptr, 1, 0, &sem};
      EXPECT_EQ(rig.dev.start(t, again), mc::S_PENDING);
      rig.dev.wait(sem);
      EXPECT_EQ(start.status, 0);
      EXPECT_EQ(tick_of(rig.clock.time()) - tick_of(begin), c.ticks);
      EXPECT_EQ(tick_of(rig.clock.time() - 1), tick_of(rig.clock.time()) - 1)
          << "completes as its tick begins";
      if (c.max_us != 0) {
        EXPECT_GE(rig.clock.time() - begin, c.min_us);
        EXPECT_LE(rig.clock.time() - begin, c.max_us);
      }
    }
  }
}

TEST(TimerDevice, DeltaListKeepsEveryExpiryAndCancelRemovesOne) {
  Rig rig;
  std::array<int, 4> h{};
  for (int& x : h) x = rig.dev.open("TIM:");
  Semaphore sem;
  // The third and fourth starts expire together at tick 6. Cancelling the third must leave the
  // fourth at 6 and the first at 10; if its share of the delay were lost from the list, they would
  // come early.
  const std::int32_t tenths[4] = {5, 1, 3, 3};
  std::array<IoRequest, 4> r{};
  for (std::size_t i = 0; i < 4; ++i) {
    r[i] = IoRequest{mc::F_START, nullptr, tenths[i], 0, &sem};
    ASSERT_EQ(rig.dev.start(h[i], r[i]), 0);
  }
  IoRequest cancel{mc::F_CANCEL};
  EXPECT_EQ(rig.dev.iow(h[2], cancel), 0);
  EXPECT_EQ(r[2].status, mc::S_CANCELLED);
  rig.dev.wait(sem);  // the cancelled start's completion
  // The rest complete in order, each at its own tick.
  const std::uint64_t expect_ticks[4] = {10, 2, 0, 6};
  for (const std::size_t i : {1u, 3u, 0u}) {
    rig.dev.wait(sem);
    EXPECT_EQ(r[i].status, 0) << i;
    EXPECT_EQ(tick_of(rig.clock.time()), expect_ticks[i]) << i;
    for (std::size_t j = 0; j < 4; ++j) {
      if (j != 2 && expect_ticks[j] > expect_ticks[i]) {
        EXPECT_EQ(r[j].status, mc::S_PENDING);
      }
    }
  }
  EXPECT_EQ(sem.count, 0u);
}

}  // namespace

namespace {

// A break in an iow's wait unwinds its caller; the completion that the
// abandoned request gives must not end the next iow before its own
// request is done.
TEST(SerialUnit, AnIowAfterABreakWaitsForItsOwnRequest) {
  Rig rig;
  rig.peer.framing = false;
  rig.host.fake_lines = true;
  const int h = rig.dev.open("TTY:0");
  ASSERT_EQ(set_handshake(rig.dev, h, 0x00), 0);
  rig.host.modem = {false, true, true};  // CTS off: a write waits
  std::uint8_t data[2] = {0x55, 0xAA};
  // The flag is raised once iow is already waiting, so the exception comes with the write started
  // and still held by CTS.
  rig.peer.on_wait = [&] { mc::g_break_signal = SIGINT; };
  IoRequest held{mc::F_WRITE, data, 1};
  EXPECT_THROW(rig.dev.iow(h, held), mc::BreakSignal);
  mc::g_break_signal = 0;
  rig.peer.on_wait = {};
  // With CTS back the first write could go out too. The peer gets 0xAA alone, which shows that the
  // abandoned 0x55 was dropped.
  rig.host.modem.cts = true;
  IoRequest write{mc::F_WRITE, data + 1, 1};
  EXPECT_EQ(rig.dev.iow(h, write), 0);
  rig.peer.collect();
  EXPECT_EQ(rig.peer.received, (Bytes{0xAA}));
  // A read that has to wait for its byte ends with it.
  rig.peer.send_at(rig.clock.time() + 5000, {0x42});
  std::uint8_t got[1] = {};
  IoRequest read{mc::F_READ, got, 1};
  EXPECT_EQ(rig.dev.iow(h, read), 1);
  EXPECT_EQ(got[0], 0x42);
}

}  // namespace
