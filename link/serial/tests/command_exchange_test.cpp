// SPDX-License-Identifier: GPL-2.0-or-later
// The exchange with the copier, over a real pseudo-terminal with a scripted
// copier, in bench time: framing, the two time-outs, the pause, stale
// bytes, and replies the buffer cannot take.
#include "link/serial/command_exchange.h"

#include <gtest/gtest.h>

#include <csignal>

#include "link/serial/testing/scripted_copier.h"
#include "platform/break.h"

namespace {

using serialtest::Bytes;
using serialtest::Rig;
using serialtest::ScriptedCopier;

constexpr std::uint64_t kSecond = 1000000;

struct LinkRig : Rig {
  mc::CommandExchange link{dev};
  LinkRig() {
    EXPECT_EQ(link.open('0'), 0);
    peer.collect();
  }
  // Sends command bytes and returns zz_xchg's result.
  int exchange(const Bytes& command) {
    std::copy(command.begin(), command.end(), link.command());
    return link.zz_xchg(static_cast<std::uint16_t>(command.size()));
  }
};

TEST(CommandExchange, OpensTheLinesSettings) {
  LinkRig rig;
  std::uint8_t s[mc::kSettingsSize] = {};
  mc::IoRequest get{mc::F_GETSETTINGS, s};
  EXPECT_EQ(rig.dev.iow(0, get), 0);
  EXPECT_EQ(s[0], 15);  // 9600 bit/s
  EXPECT_EQ(s[2], 3);   // 8 data bits, 1 stop bit, no parity
  EXPECT_EQ(s[4], mc::HS_NO_HANDSHAKE);
  EXPECT_TRUE(rig.dev.dtr(0));
  EXPECT_TRUE(rig.dev.rts(0));
  EXPECT_EQ(rig.dev.open("TTY:0"), mc::S_LOCKED);
}

TEST(CommandExchange, OneFrameOutOneFrameBackThenThePause) {
  LinkRig rig;
  std::uint64_t replied = 0;
  rig.peer.on_frame = [&](const Bytes&) {
    replied = rig.clock.time() + 20000;
    rig.peer.send_at(replied, ScriptedCopier::reply(0x00, {0xAA, 0xFF, 0x00}));
  };
  ASSERT_EQ(rig.exchange({mc::ZS_RTYP, 0x80}), 0);
  EXPECT_EQ(rig.peer.received, (Bytes{0x00, 0x02, mc::ZS_RTYP, 0x80}));
  EXPECT_EQ(rig.link.reply_length(), 4);
  EXPECT_EQ(Bytes(rig.link.reply(), rig.link.reply() + 4), (Bytes{0x00, 0xAA, 0xFF, 0x00}));
  // The pause: a tenth of a second on the timer, two ticks.
  EXPECT_GE(rig.clock.time() - replied, 54000u);
  EXPECT_LE(rig.clock.time() - replied, 110000u);
  EXPECT_EQ(rig.link.stray_completions(), 0u);
}

TEST(CommandExchange, FailuresEndWithinTheirTimeOut) {
  const struct {
    const char* what;
    Bytes reply;  // empty: no answer at all
    std::uint64_t min_us, max_us;
  } cases[] = {
      {"no copier: ten seconds for the length", {}, 10 * kSecond - 60000, 10 * kSecond + 60000},
      {"a reply shorter than it announces: ten more seconds",
       {0x00, 0x05, 0x00, 0x01, 0x02},
       10 * kSecond - 60000,
       10 * kSecond + 60000},
      {"half a length", {0x00}, 10 * kSecond - 60000, 10 * kSecond + 60000},
      {"a reply length of 0", {0x00, 0x00}, 0, 1000},
      {"a reply announcing more than the buffer", Bytes(2 + 300, 0x55), 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    Bytes reply = c.reply;
    if (reply.size() == 302) {
      reply[0] = 0x13;  // 5000
      reply[1] = 0x88;
    }
    rig.peer.on_frame = [&](const Bytes&) {
      if (!reply.empty()) rig.peer.send(reply);
    };
    const std::uint64_t start = rig.clock.time();
    EXPECT_EQ(rig.exchange({mc::ZS_STAT}), 1);
    const std::uint64_t took = rig.clock.time() - start;
    EXPECT_GE(took, c.min_us);
    EXPECT_LE(took, c.max_us);
    EXPECT_EQ(rig.link.stray_completions(), 0u);

    // The link works on at once for the next exchange.
    rig.peer.on_frame = [&](const Bytes&) { rig.peer.send(ScriptedCopier::reply(0x00, {0x10})); };
    EXPECT_EQ(rig.exchange({mc::ZS_STAT}), 0);
    EXPECT_EQ(rig.link.reply()[1], 0x10);
    EXPECT_EQ(rig.link.stray_completions(), 0u);
  }
}

TEST(CommandExchange, AnnouncedLengthsAtTheBufferSize) {
  // The buffer takes a reply of 4200 bytes (here one that never comes
  // whole, so it waits out its time-out); a longer one is refused at once.
  const struct {
    std::uint16_t announced;
    bool waits;
  } cases[] = {{4200, true}, {4201, false}, {0xFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    LinkRig rig;
    rig.peer.on_frame = [&](const Bytes&) {
      rig.peer.send({static_cast<std::uint8_t>(c.announced >> 8),
                     static_cast<std::uint8_t>(c.announced), 0x00, 0x01});
    };
    const std::uint64_t start = rig.clock.time();
    EXPECT_EQ(rig.exchange({mc::ZS_STAT}), 1);
    EXPECT_EQ(rig.clock.time() - start > 9 * kSecond, c.waits);
    EXPECT_EQ(rig.link.stray_completions(), 0u);
  }
}

TEST(CommandExchange, StaleBytesDoNotDisturbTheNextExchange) {
  LinkRig rig;
  // The first reply comes after the time-out has run out.
  rig.peer.on_frame = [&](const Bytes&) {
    rig.peer.send_at(rig.clock.time() + 11 * kSecond, ScriptedCopier::reply(0x00, {0xDE, 0xAD}));
  };
  EXPECT_EQ(rig.exchange({mc::ZS_STAT}), 1);
  rig.peer.wait_input(rig.clock.time() + 2 * kSecond);  // it arrives meanwhile
  // Bytes that come in between exchanges are thrown away too.
  rig.peer.deliver({0x00, 0x02, 0x00});

  rig.peer.on_frame = [&](const Bytes&) {
    rig.peer.send(ScriptedCopier::reply(0x00, {0x10, 0x00, 0x01, 0x23}));
  };
  ASSERT_EQ(rig.exchange({mc::ZS_STAT}), 0);
  EXPECT_EQ(rig.link.reply_length(), 5);
  EXPECT_EQ(Bytes(rig.link.reply(), rig.link.reply() + 5), (Bytes{0x00, 0x10, 0x00, 0x01, 0x23}));
  EXPECT_EQ(rig.link.stray_completions(), 0u);
}

TEST(CommandExchange, ARequestOfAThousandBytesGoesOutWhole) {
  LinkRig rig;
  Bytes command(1031);
  command[0] = mc::ZS_VDAT;
  for (std::size_t i = 1; i < command.size(); ++i) command[i] = static_cast<std::uint8_t>(i * 7);
  rig.peer.on_frame = [&](const Bytes&) { rig.peer.send(ScriptedCopier::reply(0x00, {0x01})); };
  ASSERT_EQ(rig.exchange(command), 0);
  ASSERT_EQ(rig.peer.frames.size(), 1u);
  EXPECT_EQ(rig.peer.frames[0], command);
}

}  // namespace

namespace {

TEST(CommandExchange, ABreakDuringAWaitLeavesNothingPending) {
  LinkRig rig;
  // The copier never answers; a break comes five bench seconds in.
  rig.peer.on_frame = [&](const Bytes&) {};
  bool raised = false;
  rig.peer.on_wait = [&] {
    if (!raised && rig.clock.time() >= 5 * kSecond) {
      raised = true;
      mc::g_break_signal = SIGINT;
    }
  };
  EXPECT_THROW(rig.exchange({mc::ZS_STAT}), mc::BreakSignal);
  EXPECT_LT(rig.clock.time(), 6 * kSecond);
  mc::g_break_signal = 0;
  // The requests of the broken exchange are gone: the next one works and
  // its time-out runs its own ten seconds.
  rig.peer.on_frame = [&](const Bytes&) { rig.peer.send(ScriptedCopier::reply(0x00, {0x10})); };
  EXPECT_EQ(rig.exchange({mc::ZS_STAT}), 0);
  EXPECT_EQ(rig.link.stray_completions(), 0u);
  rig.peer.on_frame = [&](const Bytes&) {};
  const std::uint64_t start = rig.clock.time();
  EXPECT_EQ(rig.exchange({mc::ZS_STAT}), 1);
  EXPECT_GE(rig.clock.time() - start, 9 * kSecond);
}

}  // namespace

namespace {

// A break while a reply comes in from a copier that answers: the next
// exchange (the wind-up's power-off) first takes the rest of that reply,
// so that the copier has finished its command before the request goes
// out, and the reply taken is the request's own.
TEST(CommandExchange, AfterABreakTheNextExchangeTakesTheRestOfTheBrokenReply) {
  const struct {
    const char* what;
    std::size_t first;  // bytes of the broken reply that came before the break
  } cases[] = {{"none of it", 0}, {"one length byte", 1}, {"part of its data", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    // The copier has answered before.
    rig.peer.on_frame = [&](const Bytes&) { rig.peer.send(ScriptedCopier::reply(0x00, {0x10})); };
    ASSERT_EQ(rig.exchange({mc::ZS_STAT}), 0);
    const Bytes old = ScriptedCopier::reply(0x00, Bytes(300, 0x55));
    std::uint64_t rest_at = 0;
    rig.peer.on_frame = [&](const Bytes&) {
      const std::uint64_t now = rig.clock.time();
      if (c.first > 0) rig.peer.send_at(now + 1000, Bytes(old.begin(), old.begin() + c.first));
      rest_at = now + 2 * kSecond;
      rig.peer.send_at(rest_at, Bytes(old.begin() + static_cast<long>(c.first), old.end()));
    };
    rig.peer.on_wait = [&] {
      if (rest_at != 0 && rig.clock.time() >= rest_at - kSecond) mc::g_break_signal = SIGINT;
    };
    EXPECT_THROW(rig.exchange({mc::ZS_READ, 0x00, 0x01, 0x2B}), mc::BreakSignal);
    mc::g_break_signal = 0;
    rig.peer.on_wait = {};
    rig.peer.on_frame = [&](const Bytes&) { rig.peer.send(ScriptedCopier::reply(0x00, {0x10})); };
    ASSERT_EQ(rig.exchange({mc::ZS_POFF}), 0);
    EXPECT_EQ(rig.link.reply_length(), 2);
    EXPECT_EQ(rig.link.reply()[1], 0x10);
    ASSERT_EQ(rig.peer.frames.size(), 3u);
    EXPECT_GE(rig.peer.sent_at[2], rest_at) << "the request went out before the old reply ended";
    EXPECT_EQ(rig.link.stray_completions(), 0u);
  }
}

}  // namespace

namespace {

// A copier that is not there, or goes away: once an exchange has had no
// byte at all within its time-out, later exchanges still go out but wait
// at most a second, until the copier answers again; a reply that breaks
// off does not count as gone.
TEST(CommandExchange, AGoneCopierCostsASecondPerExchangeUntilItAnswersAgain) {
  enum Peerly { answers, silent, half };
  const struct {
    const char* what;
    std::vector<Peerly> script;         // what the copier does, exchange by exchange
    std::vector<std::uint64_t> max_us;  // how long each may take at most
    std::vector<std::uint64_t> min_us;  // and at least
  } cases[] = {
      {"no copier: ten seconds once, then a second each",
       {silent, silent, silent},
       {10 * kSecond + 60000, kSecond + 60000, kSecond + 60000},
       {10 * kSecond - 60000, kSecond - 60000, kSecond - 60000}},
      {"it goes away in the middle of the run",
       {answers, answers, silent, silent, silent},
       {kSecond, kSecond, 10 * kSecond + 60000, kSecond + 60000, kSecond + 60000},
       {0, 0, 10 * kSecond - 60000, kSecond - 60000, kSecond - 60000}},
      {"it comes back: the full time-out with it",
       {silent, silent, answers, silent},
       {10 * kSecond + 60000, kSecond + 60000, kSecond, 10 * kSecond + 60000},
       {10 * kSecond - 60000, kSecond - 60000, 0, 10 * kSecond - 60000}},
      {"a reply that breaks off is an answer",
       {half, silent},
       {10 * kSecond + 60000, 10 * kSecond + 60000},
       {10 * kSecond - 60000, 10 * kSecond - 60000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkRig rig;
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      SCOPED_TRACE(i);
      const Peerly p = c.script[i];
      rig.peer.on_frame = [&rig, p](const Bytes&) {
        if (p == answers) rig.peer.send(ScriptedCopier::reply(0x00, {0x10}));
        if (p == half) rig.peer.send({0x00, 0x05, 0x00});
      };
      const std::uint64_t start = rig.clock.time();
      EXPECT_EQ(rig.exchange({mc::ZS_STAT}), p == answers ? 0 : 1);
      const std::uint64_t took = rig.clock.time() - start;
      EXPECT_LE(took, c.max_us[i]);
      EXPECT_GE(took, c.min_us[i]);
      EXPECT_EQ(rig.link.stray_completions(), 0u);
    }
    // Every request went out.
    EXPECT_EQ(rig.peer.frames.size(), c.script.size());
  }
}

// A break against a copier that has not answered ends the wait at once;
// the power-off that follows goes out at once and waits a second.
TEST(CommandExchange, ABreakAgainstACopierThatDoesNotAnswerEndsWithinASecond) {
  for (const bool known_gone : {false, true}) {
    SCOPED_TRACE(known_gone ? "after a time-out" : "in the first exchange");
    LinkRig rig;
    rig.peer.on_frame = [&](const Bytes&) {};
    if (known_gone) {
      EXPECT_EQ(rig.exchange({mc::ZS_DISP, 0x01, 0x0C}), 1);
    }
    const std::uint64_t broke = rig.clock.time() + 300000;
    bool raised = false;
    rig.peer.on_wait = [&] {
      if (!raised && rig.clock.time() >= broke) {
        raised = true;
        mc::g_break_signal = SIGINT;
      }
    };
    EXPECT_THROW(rig.exchange({mc::ZS_STAT}), mc::BreakSignal);
    mc::g_break_signal = 0;
    rig.peer.on_wait = {};
    EXPECT_EQ(rig.link.copier(), mc::CommandExchange::Copier::gone);
    EXPECT_EQ(rig.exchange({mc::ZS_POFF}), 1);
    EXPECT_LE(rig.clock.time() - broke, kSecond + 100000);
    ASSERT_FALSE(rig.peer.frames.empty());
    EXPECT_EQ(rig.peer.frames.back(), (Bytes{mc::ZS_POFF}));
    EXPECT_EQ(rig.link.stray_completions(), 0u);
  }
}

}  // namespace
