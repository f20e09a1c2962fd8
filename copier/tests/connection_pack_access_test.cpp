// SPDX-License-Identifier: GPL-2.0-or-later
// The connection's pack access passes every operation on to the back end's:
// a tool working through it leaves the copier as one working on the back
// end's pack access directly does.
#include "copier/connection_pack_access.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "pack/pack.h"
#include "platform/break.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

// The parallel pack access on a bench in memory, and the connection on
// its state.
struct ConnectionRig {
  ConnectionRig() {
    connection.attach(parallel);
    parallel.zz_port("1");
  }

  sim::Bench bench;
  ParallelPort port{bench, bench.clock(), bench.bios()};
  ConnectionPackAccess connection;
  ParallelPackAccess parallel{port, connection.st};
  test::BenchGuard guard{bench};
};

TEST(ConnectionPackAccess, ABreakInsideAWriteRunLeavesThePlainWriteAfterItAsDirectly) {
  std::vector<std::uint8_t> data(0x600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 254 + 1);
  for (const bool through_connection : {false, true}) {
    SCOPED_TRACE(through_connection ? "through the connection" : "directly");
    ConnectionRig rig;
    PackAccess& zz = through_connection ? static_cast<PackAccess&>(rig.connection)
                                        : static_cast<PackAccess&>(rig.parallel);
    rig.bench.insert(1, sim::PackKind::parse("eprom:32k"), {});
    zz.zz_wsel(0x01);
    ASSERT_EQ(zz.zz_csam(0x02), 0);
    // The break comes in the middle of the run's second write, under
    // programming voltage: the run is dropped as the break unwinds.
    int calls = 0;
    const Progress raise = [&calls](std::uint32_t, std::uint16_t) {
      if (++calls == 2) g_break_signal = SIGINT;
    };
    bool broke = false;
    try {
      WriteRun run(zz);
      zz.zz_wadd(0x100);
      ASSERT_EQ(zz.zz_writ(data.data(), 0x200, {}), 0);
      zz.zz_writ(data.data() + 0x200, 0x200, raise);
      run.end();
    } catch (const BreakSignal&) {
      broke = true;
    }
    g_break_signal = 0;
    ASSERT_TRUE(broke);
    EXPECT_EQ(rig.bench.power_state(), 3);
    // A plain write after the dropped run is held by no run: it ends with
    // the programming voltage off.
    zz.zz_wadd(0x500);
    EXPECT_EQ(zz.zz_writ(data.data() + 0x400, 0x200, {}), 0);
    EXPECT_EQ(rig.bench.power_state(), 1);
    const std::vector<std::uint8_t> bytes = rig.bench.bytes(1);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 0x100, bytes.begin() + 0x300),
              std::vector<std::uint8_t>(data.begin(), data.begin() + 0x200));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 0x500, bytes.begin() + 0x700),
              std::vector<std::uint8_t>(data.begin() + 0x400, data.end()));
  }
}

}  // namespace
}  // namespace mc
