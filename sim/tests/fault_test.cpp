// SPDX-License-Identifier: GPL-2.0-or-later
// Copier faults through the port: what a dirty contact, a stuck cell,
// noise, a copier cut off, a pack pulled and a late programming supply do
// to the cycles the PC runs, and what they leave in the packs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/faults.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

using test::PortCycles;

std::vector<CopierFault> faults(const std::vector<std::string>& specs) {
  std::vector<CopierFault> added;
  for (const auto& s : specs) added.push_back(parse_fault(s));
  return add_faults({}, added);
}

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    PackOptions o;
    o.image = counting(64);
    bench.insert(0, test::eprom(8), o);
    bench.insert(2, test::ram(8), o);
    bench.insert(3, test::ram(8), o);
    port.init();
  }
  // The first n bytes of a slot (0 = master, 9 = internal RAM) as device
  // reads give them.
  std::vector<std::uint8_t> read(int slot, int n) {
    if (slot == 0) {
      port.pset(1);
      port.master_enable(true);
      port.sdev(5);
    } else if (slot == 9) {
      port.pset(1);
      port.sdev(6);
      port.sred(0);
    } else {
      port.select_for_read(slot);
      port.sdev(4);
    }
    port.reset_address();
    std::vector<std::uint8_t> got;
    for (int i = 0; i < n; ++i) {
      got.push_back(port.rddv());
      port.iclt();
    }
    if (slot == 0) port.master_enable(false);
    return got;
  }
  // Writes bytes from address 0 to the RAM packs of mask (slot 9: the
  // internal RAM).
  void write(int slot_or_mask, const std::vector<std::uint8_t>& bytes, bool ram = false) {
    port.pset(1);
    if (ram) {
      port.sdev(6);
      port.sred(0);
    } else {
      port.sled(static_cast<std::uint8_t>(slot_or_mask));
      port.csel(static_cast<std::uint8_t>(~slot_or_mask));
      port.sdev(4);
    }
    port.reset_address();
    for (std::uint8_t b : bytes) {
      port.wrdv(b);
      port.iclt();
    }
  }
  Bench bench;
  PortCycles port{bench};
  mc::test::BenchGuard guard{bench};
};

TEST_F(Faults, AByteFaultChangesOnlyWhatReadsOfThatByteGive) {
  struct Case {
    const char* spec;
    int slot;
    std::uint32_t address;
    std::uint8_t reads;  // what a read of the address gives
  };
  const std::uint8_t at5 = counting(64)[5];
  const Case cases[] = {
      {"flip=2:5", 2, 5, static_cast<std::uint8_t>(at5 ^ 0x01)},
      {"flip=2:5:0xF0", 2, 5, static_cast<std::uint8_t>(at5 ^ 0xF0)},
      {"flip=0:0:0x80", 0, 0, static_cast<std::uint8_t>(counting(1)[0] ^ 0x80)},
      {"stuck=3:5:0x5A", 3, 5, 0x5A},
      {"stuck=0:5:0x00", 0, 5, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    bench.set_copier_faults(faults({c.spec}));
    std::vector<std::uint8_t> want = counting(16);
    want[c.address] = c.reads;
    EXPECT_EQ(read(c.slot, 16), want);
    // The pack's own bytes and the other packs are untouched.
    const auto held = bench.bytes(c.slot);
    EXPECT_EQ(std::vector<std::uint8_t>(held.begin(), held.begin() + 16), counting(16));
    const int other = c.slot == 2 ? 3 : 2;
    EXPECT_EQ(read(other, 16), counting(16));
  }
}

// The serial controller drives the same devices over the copier's own
// bus: the packs' faults meet it too, and its cycles count as accesses.
TEST_F(Faults, TheCopiersOwnBusMeetsThePacksFaults) {
  bench.set_copier_faults(faults({"flip=2:1:0x0F", "pull=3:16"}));
  CopierBus& bus = bench.bus();
  const auto read_slot = [&](int slot) {
    bus.load_control(static_cast<std::uint8_t>(0x20 | 0x02));  // device 1, the power latch
    bus.write(0x01);                                           // power state 1
    bus.load_control(static_cast<std::uint8_t>(0x60 | 0x02));  // device 3, the select latch
    bus.write(static_cast<std::uint8_t>(0xFF ^ (1 << (slot - 1))));
    bus.load_control(static_cast<std::uint8_t>(0x80 | ((slot - 1) << 2) | 0x03));  // reset held
    bus.load_control(static_cast<std::uint8_t>(0x80 | ((slot - 1) << 2) | 0x02));
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 4; ++i) {
      got.push_back(bus.read());
      bus.clock_step();
    }
    return got;
  };
  std::vector<std::uint8_t> want = counting(4);
  want[1] ^= 0x0F;
  EXPECT_EQ(read_slot(2), want);
  EXPECT_EQ(read_slot(3), std::vector<std::uint8_t>(4, 0x00))
      << "pulled after 16 cycles, before it is read";
}

TEST_F(Faults, AStuckCellTakesNoWriteAndItsNeighboursDo) {
  bench.set_copier_faults(faults({"stuck=2:1:0x11", "stuck=9:2:0x22"}));
  write(0x06, {0xA0, 0xA1, 0xA2, 0xA3});  // slots 2 and 3
  write(9, {0xB0, 0xB1, 0xB2, 0xB3}, true);
  EXPECT_EQ(read(2, 4), (std::vector<std::uint8_t>{0xA0, 0x11, 0xA2, 0xA3}));
  EXPECT_EQ(read(3, 4), (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(read(9, 4), (std::vector<std::uint8_t>{0xB0, 0xB1, 0x22, 0xB3}));
  EXPECT_EQ(bench.bytes(2)[1], counting(2)[1]) << "the cell kept what it held";
}

TEST_F(Faults, NoiseFlipsOneBitOfAReadAndIsTheSameForTheSameSeed) {
  const auto noisy = [](const std::string& spec) {
    Bench b;
    PackOptions o;
    o.image = counting(256);
    b.insert(2, test::ram(8), o);
    b.set_copier_faults(faults({spec}));
    PortCycles p(b);
    p.init();
    p.select_for_read(2);
    p.sdev(4);
    p.reset_address();
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 256; ++i) {
      got.push_back(p.rddv());
      p.iclt();
    }
    return got;
  };
  const auto always = noisy("noise=1000000:9");
  const auto want = counting(256);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const unsigned diff = static_cast<unsigned>(always[i] ^ want[i]);
    EXPECT_EQ(__builtin_popcount(diff), 1) << "read " << i;
  }
  EXPECT_EQ(noisy("noise=1000000:9"), always) << "the same seed, the same reads";
  EXPECT_NE(noisy("noise=1000000:10"), always);
  // One in ten: some reads are hit, most are not.
  const auto some = noisy("noise=100000:9");
  int hit = 0;
  for (std::size_t i = 0; i < want.size(); ++i) hit += some[i] != want[i] ? 1 : 0;
  EXPECT_GT(hit, 5);
  EXPECT_LT(hit, 60);
}

TEST_F(Faults, AnUnpluggedCopierAnswersNothingAndTakesNothing) {
  EXPECT_NE(port.rdst(), 0x00);
  EXPECT_EQ(read(2, 4), counting(4));
  // From the next access on.
  bench.set_copier_faults(faults({"unplug=0"}));
  const std::uint8_t latch = bench.control_latch();
  EXPECT_EQ(port.rdst(), 0x00);
  EXPECT_EQ(read(2, 4), std::vector<std::uint8_t>(4, 0x00));
  write(0x02, {0x00, 0x00});
  EXPECT_EQ(bench.control_latch(), latch) << "no latch load reached the copier";
  EXPECT_EQ(bench.bytes(2), [&] {
    auto v = std::vector<std::uint8_t>(8192, 0xFF);
    const auto c = counting(64);
    std::copy(c.begin(), c.end(), v.begin());
    return v;
  }());
  // With its data lines driven, the PC reads its own byte back.
  bench.out(0x37A, 0x0D);
  bench.out(0x378, 0x42);
  EXPECT_EQ(bench.in(0x378), 0x42);
}

TEST_F(Faults, ThePackPulledLeavesItsSocketEmptyAndTheOthersWork) {
  // Counted from the moment the faults are set: 500 accesses in, slot 2
  // is gone in the middle of the write below.
  bench.set_copier_faults(faults({"pull=2:500"}));
  std::vector<std::uint8_t> data(128);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xC0 ^ i);
  write(0x06, data);
  const auto two = bench.bytes(2);
  const auto three = bench.bytes(3);
  EXPECT_EQ(std::vector<std::uint8_t>(three.begin(), three.begin() + 128), data);
  // Slot 2 holds the first bytes written and what it held before behind
  // them: cut off between two bytes.
  std::size_t cut = 0;
  while (cut < 128 && two[cut] == data[cut]) ++cut;
  EXPECT_GT(cut, 0u);
  EXPECT_LT(cut, 128u);
  const auto before = counting(64);
  for (std::size_t i = cut; i < 128; ++i) {
    EXPECT_EQ(two[i], i < 64 ? before[i] : 0xFF) << i;
  }
  EXPECT_EQ(read(2, 4), std::vector<std::uint8_t>(4, 0x00)) << "an empty socket reads 0x00";
  EXPECT_EQ(read(3, 4), std::vector<std::uint8_t>(data.begin(), data.begin() + 4));
  EXPECT_TRUE(bench.occupied(2)) << "the bench keeps the pack";
}

TEST_F(Faults, ALateSupplyLetsEarlyPulsesDoNothingWithoutARefusal) {
  bench.remove(2);
  bench.insert(2, test::eprom(8));
  bench.set_copier_faults(faults({"vpp=20"}));
  port.pset(1);
  port.sled(0x02);
  port.csel(0xFD);
  port.sdev(4);
  port.cpgm();
  port.reset_address();
  port.pset(3);  // 10 ms by the table
  port.sdev(4);
  port.wrdv(0x12, 1);  // 11 ms after the change: the supply is not there yet
  EXPECT_EQ(bench.bytes(2)[0], 0xFF);
  bench.clock().wait_ms(20);
  port.wrdv(0x12, 1);
  EXPECT_EQ(bench.bytes(2)[0], 0x12);
  EXPECT_EQ(bench.trace().pulse_count, 2u) << "both pulses were given";
}

}  // namespace
}  // namespace mc::sim
