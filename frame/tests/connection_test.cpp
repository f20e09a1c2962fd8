// SPDX-License-Identifier: GPL-2.0-or-later
// Opening and closing the copier connection on the simulated bench.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/frame.h"
#include "frame/k.h"
#include "frame/program.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "link/parallel/parallel_texts.h"
#include "link/serial/serial_texts.h"
#include "pack/pack.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

// Passes every access on to the bench and notes the writes in order.
struct WriteLog final : PortIo {
  // Keeps a reference to the bench, so the bench must outlive the log.
  explicit WriteLog(sim::Bench& b) : bench(b) {}
  std::uint8_t in(std::uint16_t port) override { return bench.in(port); }
  // The write is noted before it is passed on, so the list holds the order in which the code under
  // test issued its writes. Reads go through unnoted.
  void out(std::uint16_t port, std::uint8_t value) override {
    writes.push_back({port, value});
    bench.out(port, value);
  }
  // Index of the first write to port, or -1.
  int first(std::uint16_t port) const {
    // The index counts writes to every port, not just this one, so the results for two ports can
    // be compared to tell which was written first.
    for (std::size_t i = 0; i < writes.size(); ++i)
      if (writes[i].port == port) return static_cast<int>(i);
    return -1;
  }
  std::vector<std::uint8_t> values(std::uint16_t port) const {
    std::vector<std::uint8_t> v;
    for (const auto& w : writes)
      if (w.port == port) v.push_back(w.value);
    return v;
  }
  struct Write {
    std::uint16_t port;
    std::uint8_t value;
  };
  sim::Bench& bench;
  std::vector<Write> writes;
};

// The bench's clock with a chosen calibration figure.
struct TickClock final : Clock {
  // Only the calibration figure is replaced; time and waits still come from the bench's clock.
  TickClock(Clock& c, std::uint32_t passes) : inner(c), tick(passes) {}
  std::uint64_t now_us() override { return inner.now_us(); }
  void wait_ms(std::uint32_t n) override { inner.wait_ms(n); }
  void wait_us(std::uint32_t n) override { inner.wait_us(n); }
  std::uint32_t tick_passes() override { return tick; }
  Clock& inner;
  std::uint32_t tick;
};

// The order of the members matters: log, clock, port and zz are each built on members declared
// above them, and C++ initialises members in declaration order.
struct Rig {
  sim::Bench bench;
  test::BenchGuard guard{bench};
  WriteLog log{bench};
  TickClock clock{bench.clock(), 54945};
  ParallelPort port{log, clock, bench.bios()};
  ParallelPackAccess zz{port};
  Frame f;
  FlagRecord arg_p, arg_pos;
  const char* argv_p[1] = {nullptr};
  const char* argv_pos[1] = {nullptr};

  Rig() {
    f.zz = &zz;
    f.ut_init();
    arg_p.argp = argv_p;
    arg_pos.argp = argv_pos;
  }
  // Parses a command line with -p and the frame's shared flags.
  int flags(const char* line) {
    // Clears what an earlier command line left behind. The copy that follows is unbounded, so line
    // must fit combuf with its terminator.
    std::memset(f.combuf, 0, sizeof f.combuf);
    std::strcpy(f.combuf, line);
    k_sconf(f.combuf);
    // The targets stand in the order of the flag list, S, P, L, with the positional argument last.
    // A change to the list needs the same change here.
    void* const targets[] = {&f.arg_s, &arg_p, &f.arg_l, &arg_pos};
    if (k_getflg(f.combuf, "S*,P*,L*", targets, 4) != 0) return 1;
    return f.ut_flags(0, 0, nullptr, &arg_p);
  }
};

struct Ps2Case {
  const char* line;
  std::uint8_t select;  // bits 5-6 written to the option register
  std::uint16_t base;
};

class Ps2Switch : public ::testing::TestWithParam<Ps2Case> {};

// The test seeds both registers on the bench directly, past the log, so the log shows only what
// the frame and the port write.
TEST_P(Ps2Switch, SwitchesBeforeThePortOpensAndBackAtTheEnd) {
  const Ps2Case& c = GetParam();
  Rig r;
  r.bench.out(0x94, 0x92);
  r.bench.out(0x102, 0xA5);
  ASSERT_EQ(r.flags(c.line), 0);
  ASSERT_EQ(r.f.uti_bidir, 1);

  r.log.writes.clear();
  ASSERT_EQ(r.f.ut_zzinit(r.argv_p[0]), 0);
  EXPECT_EQ(r.port.data_port, c.base);
  const int setup = r.log.first(0x102);
  const int control = r.log.first(static_cast<std::uint16_t>(c.base + 2));
  ASSERT_GE(setup, 0);
  ASSERT_GE(control, 0);
  EXPECT_LT(setup, control) << "the PS/2 switch comes before the port is opened";
  // 0x12 is 0x92 with bit 7 cleared: the register is changed for the switch and then put back,
  // within the open itself.
  EXPECT_EQ(r.log.values(0x94), (std::vector<std::uint8_t>{0x12, 0x92}));
  // The low five bits survive and the select bits are added: 0xA5 & 0x1F is 0x05, so -p1B gives
  // 0x25, -p2b 0x45 and -p0B 0x05.
  EXPECT_EQ(r.bench.register_value(0x102), (0xA5 & 0x1F) | c.select);

  r.log.writes.clear();
  r.f.ut_zzend();
  EXPECT_EQ(r.log.values(0x94), (std::vector<std::uint8_t>{0x12, 0x92}));
  // One write brings back the whole saved byte, including the upper bits that the switch had
  // replaced.
  EXPECT_EQ(r.log.values(0x102), (std::vector<std::uint8_t>{0xA5}));
  EXPECT_EQ(r.bench.register_value(0x102), 0xA5);
}

// The cases also vary the spelling: the flag before, after or without a positional argument, and
// the letter B in either case.
INSTANTIATE_TEST_SUITE_P(Ports, Ps2Switch,
                         ::testing::Values(Ps2Case{"-p1B X", 0x20, 0x378},
                                           Ps2Case{"X -p2b", 0x40, 0x278},
                                           Ps2Case{"-p0B", 0x00, 0x3BC}));

// The log is not cleared between open and close, so the two -1 results cover both.
TEST(Connection, WithoutBidirectionalModeThePs2PortsAreLeftAlone) {
  Rig r;
  ASSERT_EQ(r.flags("-p1 X"), 0);
  ASSERT_EQ(r.f.ut_zzinit(r.argv_p[0]), 0);
  r.f.ut_zzend();
  EXPECT_EQ(r.log.first(0x94), -1);
  EXPECT_EQ(r.log.first(0x102), -1);
  EXPECT_EQ(r.port.data_port, 0x378);
  EXPECT_EQ(r.port.control_port, 0x37A);
}

TEST(Connection, ClosingWithoutAnOpenNeverRestoresAModeThatWasNotSaved) {
  // -p2B was valid but a later flag (an empty log name) failed, so the
  // tool ends without opening the connection and still closes it.
  Rig r;
  r.bench.out(0x102, 0xA5);
  ASSERT_NE(r.flags("-p2B -l X"), 0);
  // The bidirectional flag stays set although the flags failed, so closing cannot take it alone as
  // proof that a mode was saved.
  ASSERT_EQ(r.f.uti_bidir, 1);
  r.f.ut_zzend();
  EXPECT_EQ(r.log.first(0x102), -1);
  EXPECT_EQ(r.bench.register_value(0x102), 0xA5);
}

// The product is 9,999,990, and the division by 10000 drops the fraction of 999.999, hence 999
// rather than 1000.
TEST(Connection, CalibrationIsScaledToPassesPerMillisecond) {
  Rig r;
  ASSERT_EQ(r.f.ut_zzinit(nullptr), 0);
  EXPECT_EQ(r.zz.delay_calibration(), 999u);  // 54945 x 182 / 10000
  EXPECT_EQ(r.port.zzl_tcount, 999u);
  EXPECT_EQ(r.f.zzi_errflg, 0);
}

TEST(Connection, TheParallelPortOpensTheCopierInItsStartState) {
  Rig r;
  r.bench.trace().reset();
  ASSERT_EQ(r.f.ut_zzinit("1"), 0);
  EXPECT_EQ(r.bench.register_value(0x37A), 0x3D);
  EXPECT_EQ(r.bench.power_state(), 0);
}

// A link whose port cannot be opened, as a serial unit that fails, with
// the serial link's texts.
constexpr ProgramDescriptor kSerialProgram{
    "MCTESTS",
    "TEST",
    " ",
    "MCTESTS",
    "1.4",
    nullptr,
    LinkTexts{kSerialPortUsage, kSerialPortError, kSerialDefaultPort}};

// The real open still runs; only its result is replaced, by 1 while fail is set and by 0
// afterwards.
struct UnopenablePort final : ParallelPackAccess {
  using ParallelPackAccess::ParallelPackAccess;
  int zz_port(const char* name) override {
    ParallelPackAccess::zz_port(name);
    return fail ? 1 : 0;
  }
  bool fail = true;
};

// A null and an empty port name both fall back to the default of the program's link texts, while a
// given name is shown unchanged.
TEST(Connection, APortThatCannotBeOpenedIsNamedInTheMessage) {
  struct Case {
    const char* port;
    const char* shown;
  };
  for (const Case& c : {Case{nullptr, "COM1"}, Case{"", "COM1"}, Case{"2", "2"}}) {
    sim::Bench bench;
    test::BenchGuard guard(bench);
    ParallelPort port(bench, bench.clock(), bench.bios());
    UnopenablePort zz(port);
    Frame f;
    f.zz = &zz;
    f.program = &kSerialProgram;
    f.ut_init();
    EXPECT_EQ(f.ut_zzinit(c.port), R_PORT);
    EXPECT_NE(f.zzi_errflg, 0);
    EXPECT_STREQ(f._fname, c.shown);

    // The same frame is opened again with its error flag still set from the failure, so a zero
    // afterwards shows that the second open cleared it.
    zz.fail = false;
    EXPECT_EQ(f.ut_zzinit(c.port), 0);
    EXPECT_EQ(f.zzi_errflg, 0) << "the flag is cleared before each open";
  }
}

}  // namespace
}  // namespace mc
