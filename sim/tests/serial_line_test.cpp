// SPDX-License-Identifier: GPL-2.0-or-later
// The serial line in bench time: bytes take ten bit times at the rate the
// PC set, runs are the same every time, time-outs cost bench time only,
// and each fault the copier can show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/testing/capture_file.h"
#include "sim/bench.h"
#include "sim/faults.h"
#include "sim/testing/bench_files.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/serial_pc.h"

namespace mc::sim {
namespace {

using test::Bytes;
using test::cmd;
using test::SerialPc;

// Drives a simulated copier over its serial line and checks both the bytes that come back and the
// bench clock read with pc.now(). A test makes a Bench, a BenchGuard on it and then a SerialPc,
// which sends command frames and takes replies up to a deadline. Faults are given as text, which
// set_faults parses and hands to the bench. Expected times are mainly sums of byte times, so a
// change in when a byte is sent or delivered shows as a wrong clock value.
constexpr std::uint8_t kStat = 0x1A, kDisp = 0x15;
// The reply's body as exchange and ask return it; receive gives the raw line, where the two length
// bytes 00 05 come first.
const Bytes kStatReply = {0x00, 0x10, 0x00, 0x50, 0x01};

void set_faults(Bench& bench, std::initializer_list<const char*> specs) {
  std::vector<CopierFault> faults;
  for (const char* s : specs) faults.push_back(parse_fault(s));
  bench.set_copier_faults(faults);
}

TEST(SerialLine, EachByteTakesTenBitTimesAtTheRateThePcSet) {
  // byte_us is ten bit times rounded to the nearest microsecond: 10 / 2400 s is 4166.7 us, so
  // 4167, and 10 / 38400 s is 260.4 us, so 260.
  struct Case {
    speed_t rate;
    std::uint64_t byte_us;
  };
  for (const Case c :
       {Case{B2400, 4167}, Case{B9600, 1042}, Case{B19200, 521}, Case{B38400, 260}}) {
    SCOPED_TRACE(c.byte_us);
    Bench bench;
    mc::test::BenchGuard guard(bench);
    SerialPc pc(bench, {}, c.rate);
    const std::uint64_t t0 = pc.now();
    pc.send(cmd(kStat));  // three bytes
    EXPECT_EQ(pc.now() - t0, 3 * c.byte_us);
    EXPECT_EQ(pc.receive(7, pc.now() + test::kTimeoutUs),
              (Bytes{0x00, 0x05, 0x00, 0x10, 0x00, 0x50, 0x01}));
    // Three request bytes and seven reply bytes follow with no gap: at 9600 that is 10 * 1042 =
    // 10420 us.
    EXPECT_EQ(pc.now() - t0, 10 * c.byte_us);
  }
}

TEST(SerialLine, BytesComeOneAfterAnotherNotBeforeTheirTime) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  SerialPc pc(bench);
  const std::uint64_t t0 = pc.now();
  pc.send(cmd(kStat));
  // Only what has arrived by a deadline is there.
  EXPECT_EQ(pc.receive(7, pc.now() + 2 * 1042 + 100), (Bytes{0x00, 0x05}));
  // The clock stands at the deadline, 100 us after the second byte, not at that byte's arrival.
  EXPECT_EQ(pc.now(), t0 + 3 * 1042 + 2 * 1042 + 100);
  EXPECT_EQ(pc.receive(5, pc.now() + test::kTimeoutUs), kStatReply);
  EXPECT_EQ(pc.now(), t0 + 10 * 1042);
  // A frame written in parts is taken whole.
  pc.write_raw({0x00});
  pc.write_raw({0x01, kStat});
  EXPECT_EQ(pc.receive(7, pc.now() + test::kTimeoutUs),
            (Bytes{0x00, 0x05, 0x00, 0x10, 0x00, 0x50, 0x01}));
}

TEST(SerialLine, RunsAreTheSameEveryTimeAndTraceEveryFrame) {
  benchfiles::TempDir tmp;
  const auto run = [&](const std::string& trace) {
    Bench bench;
    mc::test::BenchGuard guard(bench);
    bench.insert(1, PackKind::parse("eprom:32k"));
    SerialPc pc(bench, trace);
    pc.ask(cmd(kStat));
    pc.ask(cmd(0x03, {0x01}));
    pc.ask(cmd(0x05, {0x01}));
    // 0x03 counts the bytes after it: 0x0C, H and I. With the length in front this is the traced
    // frame 00 05 15 03 0C 48 49.
    pc.ask({kDisp, 0x03, 0x0C, 'H', 'I'});
    return pc.now();
  };
  const std::uint64_t first = run(tmp / "one");
  EXPECT_EQ(run(tmp / "two"), first);
  const std::string trace = benchfiles::read_text(tmp / "one");
  EXPECT_EQ(trace, benchfiles::read_text(tmp / "two"));
  // Milliseconds since the pair was made: the request when the copier has
  // it whole, the reply when it starts.
  EXPECT_EQ(trace.substr(0, trace.find('\n', trace.find('\n') + 1) + 1),
            "3.126 > 00 01 1A\n3.126 < 00 05 00 10 00 50 01\n");
  EXPECT_NE(trace.find("> 00 05 15 03 0C 48 49\n"), std::string::npos) << trace;
  // Four exchanges, with a request line and a reply line each.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 8);
}

TEST(SerialLine, ATraceThatCannotBeWrittenIsNamedAtTheEnd) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  // Text still buffered must go to the real stderr before descriptor 2 is turned to the capture
  // file.
  std::fflush(stderr);
  const CaptureFile err;
  const int saved = dup(2);
  ASSERT_GE(dup2(err.fd, 2), 0);
  {
    // pc ends with this block, while descriptor 2 still points at the capture file, so what it
    // reports at its end is caught.
    SerialPc pc(bench, "/dev/full");
    EXPECT_EQ(pc.ask(cmd(kStat)), kStatReply) << "the link works on";
  }
  dup2(saved, 2);
  close(saved);
  EXPECT_NE(err.text().find(": trace file /dev/full: No space left on device; the trace is "
                            "incomplete\n"),
            std::string::npos)
      << err.text();
}

TEST(SerialLine, ATimeOutCostsBenchTimeOnly) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  set_faults(bench, {"silent"});
  SerialPc pc(bench);
  const std::uint64_t t0 = pc.now();
  EXPECT_FALSE(pc.exchange(cmd(kStat)));
  // Three bytes sent, then the full time-out, all on the bench clock.
  EXPECT_EQ(pc.now(), t0 + 3 * 1042 + test::kTimeoutUs);
}

TEST(SerialLine, ACommandLongerThanTheTimeOutGoesOnAndAnswersStale) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  PackOptions source;
  source.image.assign(8192, 0x00);
  source.image[0] = 0x7E;
  source.image[1] = 1;
  bench.insert(0, PackKind::parse("eprom:8k"), source);
  bench.insert(1, PackKind::parse("eprom:8k"));
  SerialPc pc(bench);
  for (const Bytes& setup : {cmd(0x0C, {0}), cmd(0x03, {0x01}), cmd(0x05, {0x00})}) pc.ask(setup);
  // 3000 bytes of 0x00: 5 ms of pulses each, 15 s in all.
  const std::uint64_t sent = pc.now() + 6 * 1042;
  // The frame takes six byte times: two bytes of length, the command and three bytes of count.
  EXPECT_FALSE(pc.exchange(test::cmd24(0x07, 3000)));
  // The wait ends at its deadline, or at the end of the pulse under way.
  EXPECT_GE(pc.now(), sent + test::kTimeoutUs);
  EXPECT_LE(pc.now(), sent + test::kTimeoutUs + 4000);
  const Bytes stale = pc.receive(4, pc.now() + 10'000'000);
  EXPECT_EQ(stale, (Bytes{0x00, 0x02, 0x00, 0x01}));
  // 3000 * 5 ms is 15 s, so an earlier answer would mean that pulses were left out.
  EXPECT_GT(pc.now(), sent + 15'000'000);
  const Bytes copied = bench.bytes(1);
  EXPECT_TRUE(std::equal(copied.begin(), copied.begin() + 3000, source.image.begin()));
}

// A bench whose copier shows the faults, and the PC side on it.
struct FaultyCopier {
  explicit FaultyCopier(std::initializer_list<const char*> specs) { set_faults(bench, specs); }
  // bench comes first because guard and pc refer to it: members are built in this order and
  // destroyed in reverse. The constructor body sets the faults once all three stand.
  Bench bench;
  mc::test::BenchGuard guard{bench};
  SerialPc pc{bench};
};

TEST(SerialLine, FaultsShapeTheReplies) {
  {
    SCOPED_TRACE("silent");
    FaultyCopier c({"silent"});
    EXPECT_FALSE(c.pc.exchange({kDisp, 0x02, 0x0C, 'A'}));
    EXPECT_EQ(c.bench.display()[0], std::string(16, ' '));  // nor does it do anything
  }
  {
    SCOPED_TRACE("vanish=2");
    FaultyCopier c({"vanish=2"});
    EXPECT_EQ(c.pc.exchange(cmd(kStat)), kStatReply);
    EXPECT_EQ(c.pc.exchange({kDisp, 0x02, 0x0C, 'A'}), Bytes{0x00});
    EXPECT_FALSE(c.pc.exchange({kDisp, 0x02, 0x0C, 'B'}));
    EXPECT_FALSE(c.pc.exchange(cmd(kStat)));
    EXPECT_EQ(c.bench.display()[0][0], 'A');  // a vanished copier does nothing
  }
  {
    SCOPED_TRACE("short=3");
    FaultyCopier c({"short=3"});
    c.pc.send(cmd(kStat));
    const std::uint64_t t = c.pc.now();
    // Seven bytes less three leave four; the rest never comes, so the wait runs to its deadline.
    EXPECT_EQ(c.pc.receive(7, t + test::kTimeoutUs), (Bytes{0x00, 0x05, 0x00, 0x10}));
    EXPECT_EQ(c.pc.now(), t + test::kTimeoutUs);
    set_faults(c.bench, {"short=9"});
    c.pc.send(cmd(kStat));
    // Nine is more than the five body bytes, yet the two length bytes still come.
    EXPECT_EQ(c.pc.receive(7, c.pc.now() + test::kTimeoutUs), (Bytes{0x00, 0x05}));
  }
  {
    SCOPED_TRACE("late=500");
    FaultyCopier c({"late=500"});
    const std::uint64_t t0 = c.pc.now();
    EXPECT_EQ(c.pc.exchange(cmd(kStat)), kStatReply);
    EXPECT_EQ(c.pc.now(), t0 + 10 * 1042 + 500000);
  }
  {
    SCOPED_TRACE("late=12000: past the time-out the reply comes stale");
    FaultyCopier c({"late=12000"});
    EXPECT_FALSE(c.pc.exchange(cmd(kStat)));
    EXPECT_EQ(c.pc.receive(7, c.pc.now() + 3'000'000),
              (Bytes{0x00, 0x05, 0x00, 0x10, 0x00, 0x50, 0x01}));
    c.bench.set_copier_faults({});
    EXPECT_EQ(c.pc.exchange(cmd(kStat)), kStatReply);
  }
  {
    SCOPED_TRACE("oversize");
    FaultyCopier c({"oversize"});
    c.pc.send(cmd(kStat));
    // 0x1388 is 5000, the length the reply announces in place of 5.
    EXPECT_EQ(c.pc.receive(2, c.pc.now() + test::kTimeoutUs), (Bytes{0x13, 0x88}));
    // Asking for 6000 would show bytes sent beyond the announced 5000.
    const Bytes body = c.pc.receive(6000, c.pc.now() + test::kTimeoutUs);
    ASSERT_EQ(body.size(), 5000u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 5), kStatReply);
    EXPECT_EQ(std::count(body.begin() + 5, body.end(), 0), 4995);
  }
}

}  // namespace
}  // namespace mc::sim
