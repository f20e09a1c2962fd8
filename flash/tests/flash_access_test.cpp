// SPDX-License-Identifier: GPL-2.0-or-later
// The flash utility's pack access variant on the simulated bench: header
// verdicts and derived types, segmented addressing from bit 7, the fixed
// port without recovery pauses, waits on the PC timer, the program pulse
// in each timing mode and the calibration of the PC's loop.
#include "flash/flash_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flash/mcflash.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc::flash {
namespace {

using sim::Bench;
using sim::BenchConfig;
using sim::PackKind;
using sim::PackOptions;
using Bytes = std::vector<std::uint8_t>;

BenchConfig with_loop(std::uint32_t loop) {
  BenchConfig c;
  c.loop = loop;
  return c;
}

struct Rig {
  explicit Rig(std::uint32_t loop = 3000,
               FlashPort::PulseTiming timing = FlashPort::PulseTiming::loop)
      : bench(with_loop(loop)), port(bench, bench.clock(), timing), zz(port) {
    zz.zz_pint();
  }
  void insert(int slot, const std::string& kind, const Bytes& image = {}) {
    PackOptions options;
    options.image = image;
    bench.insert(slot, PackKind::parse(kind), options);
  }
  std::uint64_t now() { return bench.clock().now_us(); }
  // Slot alone, under programming voltage, packs' device.
  void select(int slot) {
    port.zz_pset(1);
    port.zz_sled(zzi_mask[slot - 1]);
    port.zz_csel(zzi_imsk[slot - 1]);
    port.zz_sred(static_cast<std::uint16_t>(slot - 1));
    port.zz_pset(3);
    port.zz_sdev(4);
  }
  Bench bench;
  mc::test::BenchGuard guard{bench};
  FlashPort port;
  FlashPackAccess zz;
};

struct VerdictCase {
  const char* what;
  const char* kind;
  Bytes header;
  std::int16_t res;
  std::uint16_t type;  // zzi_rtyp afterwards
  std::uint8_t size;   // size byte in the slot record
};

TEST(FlashSelect, VerdictsAndDerivedTypes) {
  const std::vector<VerdictCase> cases = {
      {"flash 128 KiB", "flash:89b4x2", {0x36, 16, 1, 2, 3, 4, 5, 6, 0x80, 0}, R_GOOD, 0x384, 16},
      {"flash 64 KiB: 9 read as 8",
       "flash:89b8",
       {0x36, 9, 1, 2, 3, 4, 5, 6, 0x80, 0},
       R_GOOD,
       0x383,
       8},
      {"flash 512 KiB", "flash:012ax2", {0x36, 64, 1, 2, 3, 4, 5, 6, 0x80, 0}, R_GOOD, 0x386, 64},
      {"GEN2 32 KiB paged EPROM", "eprom:32k", {0x5E, 4, 1, 2, 3, 4, 5, 6, 0, 0}, R_GOOD, 0x202, 4},
      {"flags 0xC2 are not tested",
       "gen1:16k",
       {0xC2, 2, 1, 2, 3, 4, 5, 6, 0, 0},
       R_GOOD,
       0x221,
       2},
      {"RAM pack, linear", "ram:16k:linear", {0x58, 2, 0, 0, 0, 0, 0, 0, 0, 0}, R_GOOD, 0x261, 2},
      {"blank with the sizing marker", "eprom:8k", {0x7F}, R_BLANK, 0x200, 0xFF},
      {"blank", "eprom:8k", {}, R_BLANK, 0x200, 0xFF},
      {"nine 0xFF and one 0xFE: present",
       "eprom:8k",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
       R_BSIZE,
       0x200,
       0xFF},
      {"size byte 3", "eprom:32k", {0x5E, 3, 1, 2, 3, 4, 5, 6, 0, 0}, R_BSIZE, 0x200, 3},
      {"size byte 128", "eprom:32k", {0x5E, 128, 1, 2, 3, 4, 5, 6, 0, 0}, R_BSIZE, 0x200, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.insert(2, c.kind, c.header);
    rig.zz.zz_rtyp(kTypeFromHeader);
    EXPECT_EQ(rig.zz.zz_rsel(2), c.res == R_GOOD ? 0 : 1);
    EXPECT_EQ(rig.zz.st.zzs_pk[2].res, c.res);
    EXPECT_EQ(rig.zz.st.zzi_rtyp, c.type);
    EXPECT_EQ(rig.zz.st.zzs_pk[2].hed[1], c.size);
  }
  Rig empty;
  empty.zz.zz_rtyp(kTypeFromHeader);
  EXPECT_EQ(empty.zz.zz_rsel(5), 1);
  EXPECT_EQ(empty.zz.st.zzs_pk[5].res, R_NPRES);
}

TEST(FlashSelect, AFlashPackIsReadInSegmentsAcrossItsChips) {
  Bytes image(256 * 1024);
  for (std::size_t a = 0; a < image.size(); ++a) image[a] = static_cast<std::uint8_t>(a * 7 + 3);
  const Bytes header = {0x36, 32, 1, 2, 3, 4, 5, 6, 0x80, 0};
  std::copy(header.begin(), header.end(), image.begin());
  Rig rig;
  rig.insert(4, "flash:89b4x2", image);
  rig.zz.zz_rtyp(kTypeFromHeader);
  ASSERT_EQ(rig.zz.zz_rsel(4), 0);
  EXPECT_EQ(rig.zz.st.zzi_rtyp, 0x385);
  rig.zz.zz_radd(0x1FFF0);
  Bytes got(64);
  rig.zz.zz_read(got.data(), 64);
  EXPECT_EQ(got, Bytes(image.begin() + 0x1FFF0, image.begin() + 0x20030));
}

TEST(FlashPosition, BeyondSixtyFourKiBBySegmentAfterItsWait) {
  Rig rig;
  rig.insert(1, "flash:89b4x2");
  rig.select(1);
  rig.zz.zz_rtyp(kTypeFlashWrite);
  rig.bench.trace().reset();
  const std::uint64_t start = rig.now();
  rig.zz.zz_radd(0x10001);
  EXPECT_GE(rig.now() - start, 100000u);
  EXPECT_EQ(rig.bench.trace().segment_loads, std::vector<std::uint8_t>{4});
  EXPECT_EQ(rig.bench.trace().page_pulses, 0u);
  EXPECT_EQ(rig.bench.pack_address(1), 0x10001u);
}

TEST(FlashPort, UsesPort278WithoutRecoveryPauses) {
  Rig rig;
  rig.insert(1, "flash:89b4");
  EXPECT_NE(rig.bench.register_value(0x27A), 0xFF);
  EXPECT_EQ(rig.bench.register_value(0x37A), 0xFF);
  EXPECT_EQ(rig.bench.register_value(0x3BE), 0xFF);
  // A device read is three port accesses and nothing more.
  const std::uint64_t start = rig.now();
  rig.port.zz_rddv();
  EXPECT_EQ(rig.now() - start, 3u);
}

TEST(FlashWait, LastsItsMillisecondsOnTheTimerInEitherMode) {
  for (bool square : {true, false}) {
    SCOPED_TRACE(square ? "square wave" : "rate generator");
    Rig rig;
    if (!square) {  // counter 0 to mode 2, count 65536
      rig.bench.out(0x43, 0x34);
      rig.bench.out(0x40, 0);
      rig.bench.out(0x40, 0);
    }
    for (std::uint16_t ms : {1, 10, 100}) {
      SCOPED_TRACE(ms);
      const std::uint64_t start = rig.now();
      rig.port.zz_wmms(ms);
      const std::uint64_t took = rig.now() - start;
      EXPECT_GE(took, ms * 1000u);
      EXPECT_LE(took, ms * 1000u + ms * 5u + 10u);
    }
    const std::uint64_t accesses = rig.bench.trace().port_accesses;
    rig.port.zz_wmms(0);
    EXPECT_EQ(rig.bench.trace().port_accesses, accesses);
  }
}

TEST(FlashPulse, LengthByTimingModeAndWhatItProgrammes) {
  struct Case {
    const char* what;
    std::uint32_t loop;
    FlashPort::PulseTiming timing;
    std::uint16_t mode;
    std::uint64_t min_us, max_us;  // the whole pulse routine
    int pulses;                    // to program a byte (10 us of pulse)
  };
  const Case cases[] = {
      {"mode 1: no loop", 3000, FlashPort::PulseTiming::loop, 1, 13, 13, 4},
      {"mode 2: 12 passes at loop 2000", 2000, FlashPort::PulseTiming::loop, 2, 23, 24, 1},
      {"timed on the host clock", 900, FlashPort::PulseTiming::host, 1, 23, 23, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.loop, c.timing);
    rig.insert(1, "flash:89b4");
    rig.select(1);
    rig.zz.zz_rtyp(kTypeFlashWrite);
    rig.zz.zz_radd(5);
    rig.port.ZZI_FLSH = c.mode;
    int pulses = 0;
    while (pulses < 10 && rig.port.zz_rddv() != 0x5A) {
      const std::uint64_t start = rig.now();
      rig.port.ZZ_WFBYT(0x5A);
      const std::uint64_t took = rig.now() - start;
      EXPECT_GE(took, c.min_us);
      EXPECT_LE(took, c.max_us);
      ++pulses;
    }
    EXPECT_EQ(pulses, c.pulses);
    EXPECT_EQ(rig.bench.bytes(1)[5], 0x5A);
    EXPECT_EQ(rig.bench.trace().flash_program_pulses, static_cast<std::uint64_t>(c.pulses));
  }
}

TEST(FlashCalibration, MeasuresThePCsLoopWithinTheTimersResolution) {
  for (std::uint32_t loop : {1200u, 2499u, 2500u, 3000u, 5500u}) {
    SCOPED_TRACE(loop);
    Rig rig(loop);
    const int value = rig.port.CALIBRATE();
    EXPECT_GE(value, static_cast<int>(loop) - 2);
    EXPECT_LE(value, static_cast<int>(loop) + 2);
    EXPECT_EQ(value % 2, 0);  // the square wave counts by two
  }
}

// What the pages say: for every figure a bench can be given in the range
// the gate accepts, and wherever the timer's period stands when the
// calibration starts, it measures the figure to within two counts; an
// even figure from 1202 to 5498 always passes the gate.
TEST(FlashCalibration, EveryFigureOfTheRangeIsMeasuredToWithinTwo) {
  for (std::uint32_t loop = 1200; loop <= 5500; ++loop) {
    for (std::uint32_t phase : {0u, 400u, 733u}) {
      Rig rig(loop);
      rig.bench.clock().spin(phase);  // a fraction of a timer count on
      const int value = rig.port.CALIBRATE();
      if (value < static_cast<int>(loop) - 2 || value > static_cast<int>(loop) + 2 ||
          value % 2 != 0) {
        ADD_FAILURE() << "loop " << loop << " phase " << phase << " measured " << value;
      }
      if (loop >= 1202 && loop <= 5498 && loop % 2 == 0) {
        EXPECT_EQ(speed_gate(static_cast<std::uint16_t>(value)).refusal, nullptr) << loop;
      }
    }
  }
}

TEST(FlashChips, OnlyThePairsOfTheTable) {
  struct Case {
    std::uint8_t maker, device;
    std::uint32_t size;  // 0: not a known flash type
  };
  const Case cases[] = {{0x89, 0xB8, 65536},  {0x89, 0xB4, 131072}, {0x89, 0xBD, 262144},
                        {0x01, 0xA7, 131072}, {0x01, 0x2A, 262144}, {0x89, 0xA7, 0},
                        {0x01, 0xB4, 0},      {0x02, 0xB8, 0},      {0xFF, 0xFF, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.maker} << "/" << int{c.device});
    const FlashChip* chip = find_chip(c.maker, c.device);
    EXPECT_EQ(chip == nullptr ? 0u : chip->size, c.size);
  }
}

TEST(FlashCalibration, TheGateAtItsEdges) {
  struct Case {
    std::uint16_t value;
    const char* refusal;
    std::uint16_t mode;
  };
  const Case cases[] = {
      {1199, "Processor speed is too fast for Flash", 1},
      {1200, nullptr, 2},
      {2499, nullptr, 2},
      {2500, nullptr, 1},
      {5500, nullptr, 1},
      {5501, "Processor speed is too slow for Flash", 1},
      {0xFFFF, "Processor speed is too slow for Flash", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const SpeedVerdict v = speed_gate(c.value);
    if (c.refusal == nullptr) {
      EXPECT_EQ(v.refusal, nullptr);
      EXPECT_EQ(v.mode, c.mode);
    } else {
      ASSERT_NE(v.refusal, nullptr);
      EXPECT_STREQ(v.refusal, c.refusal);
    }
  }
}

// Real hardware: a present-day processor's loop calibrates "too fast";
// there the program pulse is timed on the clock and the gate lets the
// write command run.
TEST(FlashHostTiming, TheWriteRunsWithPulsesTimedOnTheClock) {
  Rig rig(900, FlashPort::PulseTiming::host);
  rig.guard.expect_refusal("where no chip is fitted");  // the look for a second chip
  rig.insert(1, "flash:89b8");
  char dir[] = "/tmp/mcflashXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const Bytes image = {0x5E, 8, 1, 2, 3, 4, 5, 6, 0, 0, 0x03, 0x90, 'A', 'B', 'C', 0xFF};
  {
    std::ofstream f(std::string(dir) + "/X.BIN", std::ios::binary);
    f.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  }
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  McFlash program(rig.zz, out);
  const std::string tail = std::string("W 1 C:") + dir + "/X";
  EXPECT_EQ(program.MAIN(tail.c_str()), 0);
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  std::filesystem::remove_all(dir);
  const std::size_t at = text.find("present (");
  ASSERT_NE(at, std::string::npos) << text;
  const int value = std::stoi(text.substr(at + 9));  // 900 within 2: too fast for the gate
  EXPECT_GE(value, 898);
  EXPECT_LE(value, 902);
  EXPECT_NE(text.find(") \r\nFormat flash pack with"), std::string::npos) << text;
  EXPECT_NE(text.find("Status of Pack 1 Write: GOOD"), std::string::npos) << text;
  const Bytes pack = rig.bench.bytes(1);
  EXPECT_EQ(Bytes(pack.begin() + 10, pack.begin() + 15),
            Bytes(image.begin() + 10, image.end() - 1));
  // One pulse a byte: every byte zeroed, then each of the image's 15 bytes
  // that is not 0xFF (a byte 0xFF takes none). The header's bytes 8 and 9
  // are made from the time of day, so they are counted as they came out.
  const auto programmed = static_cast<std::uint64_t>(
      std::count_if(pack.begin(), pack.begin() + 15, [](std::uint8_t b) { return b != 0xFF; }));
  EXPECT_GE(programmed, 13u);
  EXPECT_EQ(rig.bench.trace().flash_program_pulses, 65536u + programmed);
  EXPECT_EQ(rig.bench.power_state(), 0);
}

}  // namespace
}  // namespace mc::flash
