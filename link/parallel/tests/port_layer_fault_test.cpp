// SPDX-License-Identifier: GPL-2.0-or-later
// The bench as the guard of the port layer: a port layer built wrong on
// purpose (the ECR's read-only bits written, the ECR write sent into the
// EPP registers, ECP mode left straight for another FIFO mode, the data
// lines driven while the copier answers) under the real driver, on the
// bench's ECP card, and the bench's record of refusals catches each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "platform/lpt.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace mc {
namespace {

enum class Planted { none, reserved_bits, epp_register, ecp_mode, fight };

// The layer between the port access and the card, with one fault in it.
class PlantedLayer final : public PortIo {
 public:
  PlantedLayer(PortIo& inner, Planted fault) : inner_(inner), fault_(fault) {}
  std::uint8_t in(std::uint16_t port) override { return inner_.in(port); }
  void out(std::uint16_t port, std::uint8_t v) override {
    constexpr std::uint16_t kEcr = 0xD882, kControl = 0xDC02;
    switch (fault_) {
      case Planted::none:
        break;
      case Planted::reserved_bits:
        if (port == kEcr) v |= 0x01;
        break;
      case Planted::epp_register:
        if (port == kEcr) port = 0xDC05;  // the port's EPP data register
        break;
      case Planted::ecp_mode:
        // Out of ECP mode (011) straight into the FIFO test mode (110).
        if (port == kEcr && (v >> 5) == 1) v = static_cast<std::uint8_t>((v & 0x1F) | 0xC0);
        break;
      case Planted::fight:
        // The direction bit forced out whenever the copier is asked to
        // answer (select-in high, initialise and auto-feed low).
        if (port == kControl && (v & 0x0E) == 0x0A) v &= 0xDF;
        break;
    }
    inner_.out(port, v);
  }
  bool claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) override {
    return inner_.claim_ports(first, count, error);
  }

 private:
  PortIo& inner_;
  Planted fault_;
};

TEST(PortLayerFaults, TheBenchCatchesEachPlantedFault) {
  const struct {
    const char* what;
    Planted fault;
    std::uint8_t found_ecr;
    const char* caught;  // nullptr: the run is clean
  } cases[] = {
      {"a sound port layer", Planted::none, 0x15, nullptr},
      {"a sound port layer on a card left in ECP mode", Planted::none, 0x75, nullptr},
      {"the ECR's read-only bits written", Planted::reserved_bits, 0x15, "read-only bits 1-0"},
      {"the ECR write into the EPP registers", Planted::epp_register, 0x15,
       "the port card's EPP data register"},
      {"ECP mode left for another FIFO mode", Planted::ecp_mode, 0x75,
       "from mode 3 to mode 6, not through mode 0 or 1"},
      {"the data lines driven against the copier", Planted::fight, 0x15,
       "drove the data lines against the copier's answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::BenchConfig config;
    config.port = sim::PortChip::parse("ecp:0xDC00,0xD880");
    config.ecr = c.found_ecr;
    config.control = 0x0C;
    sim::Bench bench(config);
    bench.insert(1, sim::test::eprom(8));
    PlantedLayer layer(bench, c.fault);
    {
      LptAccess lpt(layer, LptPort{0xDC00, 0xD880}, LptHost{bench.port_list(), std::nullopt});
      ParallelPort port(lpt, bench.clock(), bench.bios());
      ParallelPackAccess zz(port);
      if (zz.zz_port("1") == 0) {
        zz.zz_rtyp(0x200);
        zz.zz_rsel(1);
        zz.zz_poff();
      }
    }
    bench.end_run();
    const ::testing::AssertionResult verdict = test::refusal_verdict(bench.trace().refused, {});
    if (c.caught == nullptr) {
      EXPECT_TRUE(verdict);
      EXPECT_EQ(bench.ecr(), c.found_ecr);
      EXPECT_EQ(bench.kept_control(), 0x0C);
      continue;
    }
    EXPECT_FALSE(verdict);
    EXPECT_NE(std::string(verdict.message()).find(c.caught), std::string::npos)
        << verdict.message();
  }
}

// A card with an EPP time-out pending ignores its data register until it
// is cleared: the port layer clears it before the run, as the kernel does,
// so the copier's latches are loaded.
TEST(PortLayerFaults, APendingEppTimeOutIsClearedBeforeTheRun) {
  sim::BenchConfig config;
  config.port = sim::PortChip::parse("ecp:0xDC00,0xD880");
  config.epp_timeout = true;
  sim::Bench bench(config);
  test::BenchGuard guard(bench);
  LptAccess lpt(bench, LptPort{0xDC00, std::nullopt}, LptHost{bench.port_list(), std::nullopt});
  ParallelPort port(lpt, bench.clock(), bench.bios());
  ParallelPackAccess zz(port);
  EXPECT_EQ(zz.zz_port("1"), 0);
  EXPECT_EQ(bench.in(0xDC01) & 0x01, 0x00);
  EXPECT_EQ(bench.select_latch(), 0xFF);
  EXPECT_EQ(bench.control_latch(), 0x22) << "the power latch selected last";
  lpt.release();
  bench.end_run();
}

}  // namespace
}  // namespace mc
