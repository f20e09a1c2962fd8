// SPDX-License-Identifier: GPL-2.0-or-later
// What the flash write command costs on the simulated bench: a 128 KiB
// image written into a two-chip 256 KiB flash pack (89b4 x 2), once with
// the PC of timing mode 2 (loop 2000) and once with that of mode 1 (loop
// 3000, where each byte takes four short program pulses). For each: the
// host time, the bench time, the program and erase pulses the chips saw,
// and the bench time that the copier's port cycles, the erase pulses, the
// pulse delay loops, the power settling waits and the segment waits of the
// command's positionings require (the rest is the timer polls' overshoot).
// The write command positions the pack six times under its segmented flash
// type, each with the 100 ms wait before a segment load: the two codes of
// the identification and the second chip's device code, and the starts of
// zeroing, erasing and writing.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "flash/flash_access.h"
#include "flash/mcflash.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"

namespace {

using Seconds = std::chrono::duration<double>;
using mc::flash::FlashPort;

// Header of a 128 KiB GEN2 image, then long records to the end mark at
// 131070: every byte but the last two is programmed.
std::vector<std::uint8_t> image_128k() {
  std::vector<std::uint8_t> b = {0x5E, 16, 1, 2, 3, 4, 5, 6, 0, 0};
  while (b.size() < 131070) {
    const std::size_t n = std::min<std::size_t>(65535, 131070 - b.size() - 4);
    b.insert(b.end(),
             {0x02, 0x80, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i % 251));
  }
  b.push_back(0xFF);
  b.push_back(0xFF);
  return b;
}

int run(std::uint32_t loop, const std::string& file) {
  mc::sim::BenchConfig config;
  config.loop = loop;
  mc::sim::Bench bench(config);
  bench.insert(1, mc::sim::PackKind::parse("flash:89b4x2"));
  FlashPort port(bench, bench.clock(), FlashPort::PulseTiming::loop);
  mc::flash::FlashPackAccess zz(port);
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return 1;
  mc::flash::McFlash program(zz, out);
  const std::string tail = "W 1 C:" + file;

  const auto host0 = std::chrono::steady_clock::now();
  const int status = program.MAIN(tail.c_str());
  const double host_s = Seconds(std::chrono::steady_clock::now() - host0).count();
  std::fclose(out);

  const mc::sim::Trace& t = bench.trace();
  const double bench_s = static_cast<double>(bench.clock().now_us()) / 1e6;
  const std::uint64_t cycles = t.port_accesses - t.timer_accesses;
  const double port_s = static_cast<double>(cycles) / 1e6;
  const double erase_s = static_cast<double>(t.flash_erase_pulses) * 0.010;
  std::uint64_t settle_ms = 0;
  for (std::size_t from = 0; from < 4; ++from) {
    for (std::size_t to = 0; to < 4; ++to) {
      settle_ms += mc::ParallelPort::kSettle[from][to] * t.power_transitions[from][to];
    }
  }
  const double settle_s = static_cast<double>(settle_ms) / 1e3;
  // Mode 2 stretches each pulse by 12 loop passes: 12 x loop / 1000 timer
  // counts of 2 x 1193182 a second.
  const double loop_s =
      program.WRITEFLAG != 0 && port.ZZI_FLSH == 2
          ? static_cast<double>(t.flash_program_pulses) * 12.0 * loop / 1000.0 / (2.0 * 1193182.0)
          : 0.0;
  constexpr int kPositionings = 6;
  const double segment_s = kPositionings * 0.100;
  const double required_s = port_s + erase_s + settle_s + loop_s + segment_s;

  std::printf("128 KiB image into flash:89b4x2, loop %u (timing mode %u)%s\n", loop, port.ZZI_FLSH,
              bench.bytes(1)[20] == 6 && status == 0 ? "" : "  [FAILED]");
  std::printf("  host time                    %10.3f s\n", host_s);
  std::printf("  bench time                   %10.3f s\n", bench_s);
  std::printf("  program pulses               %10llu\n",
              static_cast<unsigned long long>(t.flash_program_pulses));
  std::printf("  erase pulses                 %10llu\n",
              static_cast<unsigned long long>(t.flash_erase_pulses));
  std::printf("  copier port (%9llu x 1 us) %8.3f s\n", static_cast<unsigned long long>(cycles),
              port_s);
  std::printf("  erase pulses (10 ms each)    %10.3f s\n", erase_s);
  std::printf("  pulse delay loops            %10.3f s\n", loop_s);
  std::printf("  power settling waits         %10.3f s\n", settle_s);
  std::printf("  segment waits (%d x 100 ms)   %10.3f s\n", kPositionings, segment_s);
  std::printf("  required together            %10.3f s\n", required_s);
  std::printf("  bench time / required        %10.3f\n", bench_s / required_s);
  return status;
}

}  // namespace

int main() {
  const benchfig::Scratch scratch("flashbench");
  if (!scratch.ok()) return 1;
  const std::string file = (scratch.path() / "IMAGE.MCI").string();
  const std::vector<std::uint8_t> image = image_128k();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  int status = 0;
  for (std::uint32_t loop : {2000u, 3000u}) status |= run(loop, file);
  return status;
}
