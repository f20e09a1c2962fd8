// SPDX-License-Identifier: GPL-2.0-or-later
// The bench as a guard: a run that makes the copier refuse something fails
// the test at its end, in memory and through a bench directory's record.
#include "sim/testing/bench_guard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/parallel/testing/bench_rig.h"
#include "sim/testing/bench_files.h"

namespace mc {
namespace {

// One programming pulse of 1 ms at address 0 of the EPROM in slot 1 (the
// port opened). With
// settle, the driver's own power change to state 3 waits for the supply;
// without, the power latch is loaded and the pulse follows at once.
void pulse_slot_one(ParallelPort& port, bool settle) {
  port.zz_pset(1);
  port.zz_sled(0x01);
  port.zz_csel(0xFE);
  port.zz_sdev(4);
  port.zz_iclw();
  port.zz_smr();
  port.zz_cpgm();  // under master reset, so the page stays at 0
  port.zz_cmr();
  if (settle) {
    port.zz_pset(3);
  } else {
    port.zzb_ctl2 = static_cast<std::uint8_t>((port.zzb_ctl2 & 0xFC) | 3);
    port.write_power_latch();
  }
  port.zz_sdev(4);
  port.zz_wrdvd(0x12, 1);
  port.zz_spgm();
  port.zz_pset(1);
}

TEST(BenchGuard, FailsARunThatPulsesWithoutSettledVoltage) {
  EXPECT_NONFATAL_FAILURE(
      {
        test::BenchRig rig;
        rig.insert(1, "eprom:8k");
        pulse_slot_one(rig.port, /*settle=*/false);
        EXPECT_EQ(rig.bench.bytes(1)[0], 0xFF);  // the pulse programmed nothing
      },
      "slot 1: write of 0x12 at 0x00000: programming voltage not settled");
}

TEST(BenchGuard, PassesTheSameRunWithTheSettlingWait) {
  test::BenchRig rig;
  rig.insert(1, "eprom:8k");
  pulse_slot_one(rig.port, /*settle=*/true);
  EXPECT_EQ(rig.bench.bytes(1)[0], 0x12);
  EXPECT_TRUE(rig.guard.verdict());
}

TEST(BenchGuard, AnExpectedRefusalMustCome) {
  // Expected and met: the test passes.
  {
    test::BenchRig rig;
    rig.insert(1, "eprom:8k");
    rig.guard.expect_refusal("not settled");
    pulse_slot_one(rig.port, /*settle=*/false);
    EXPECT_TRUE(rig.guard.verdict());
  }
  // Expected and not met: the test fails, naming what it waited for.
  EXPECT_NONFATAL_FAILURE(
      {
        test::BenchRig rig;
        rig.insert(1, "eprom:8k");
        rig.guard.expect_refusal("not settled");
        pulse_slot_one(rig.port, /*settle=*/true);
      },
      "refused nothing that mentions:\n  not settled");
}

TEST(BenchGuard, VerdictOnARecord) {
  struct Case {
    const char* what;
    std::vector<std::string> refused, expected;
    bool passes;
  };
  const Case cases[] = {
      {"nothing refused", {}, {}, true},
      {"a refusal not expected", {"slot 2: write of 0x11 to an empty socket"}, {}, false},
      {"the one expected", {"slot 3: 0x00205 never programs"}, {"never programs"}, true},
      {"one expected, one not",
       {"slot 3: 0x00205 never programs",
        "master: write of 0x33 while the master socket is not "
        "enabled"},
       {"never programs"},
       false},
      {"expected but not refused", {}, {"never programs"}, false},
      {"each expected met", {"slot 1: a", "slot 2: b"}, {"slot 1", "slot 2"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<bool>(test::refusal_verdict(c.refused, c.expected)), c.passes);
  }
}

TEST(BenchGuard, ABenchDirectoryKeepsTheRecordForTheGuard) {
  benchfiles::TempDir tmp;
  const std::string dir = tmp / "rig";
  {
    auto bench = sim::Bench::create(dir, sim::BenchConfig{});
    bench->insert(1, sim::PackKind::parse("eprom:8k"));
    ParallelPort port(*bench, bench->clock(), bench->bios());
    port.zz_port("1");
    pulse_slot_one(port, /*settle=*/false);
    bench->save();
  }
  EXPECT_NONFATAL_FAILURE({ test::BenchGuard guard(dir); }, "not settled");
  {
    test::BenchGuard guard(dir);
    guard.expect_refusal("slot 1: write of 0x12 at 0x00000: programming voltage not settled");
  }
}

}  // namespace
}  // namespace mc
