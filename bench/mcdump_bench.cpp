// SPDX-License-Identifier: GPL-2.0-or-later
// How long mcdump takes to save a 128 KiB segmented master pack filled with
// records: host time, bench time, and beside it the bench time that the
// port cycles and the segment waits alone require (every port access costs
// 1 us, every segment change waits 100 ms).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/records_pack.h"
#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "tools/mcdump/mcdump.h"
#include "tools/programs.h"


namespace {

// Dumps one simulated pack five times and prints the mean times beside what its port accesses and
// segment loads account for. The bench and its pack in slot 0 last for the whole program, while
// each round builds a new port, pack access and frame around them. Clock and trace figures add up
// over the rounds and are divided at the end; one bad round is enough for exit status 1.
constexpr std::uint32_t kSize = 131072;
constexpr std::uint64_t kSegmentWaitUs = 100000;
constexpr int kRounds = 5;

}  // namespace

int main() {
  std::optional<benchfig::Scratch> scratch;
  scratch.emplace("mcdumpbench");
  if (!scratch->ok()) return 1;
  const std::string image = (scratch->path() / "BENCH.MCI").string();

  const std::vector<std::uint8_t> pack = benchpack::records_pack(kSize);
  mc::sim::Bench bench;
  mc::sim::PackOptions options;
  options.image = pack;
  bench.insert(0, mc::sim::PackKind::parse("eprom:128k"), options);

  double host_s = 0;
  std::uint64_t bench_us = 0, accesses = 0, segments = 0;
  bool good = true;
  for (int round = 0; round < kRounds; ++round) {
    mc::ParallelPort port(bench, bench.clock(), bench.bios());
    mc::ParallelPackAccess zz(port);
    mc::Frame frame;
    frame.zz = &zz;
    frame.program = &mc::kMcdumpProgram;
    std::string a0 = "mcdump", a1 = "-s", a2 = image;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};

    // Reset after the port is built, so that the trace's counts and the clock difference from b0
    // both cover the dump alone.
    bench.trace().reset();
    const std::uint64_t b0 = bench.clock().now_us();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = mc::mcdump_main(frame, zz, 3, argv);
    host_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bench_us += bench.clock().now_us() - b0;
    accesses += bench.trace().port_accesses;
    segments += bench.trace().segment_load_count;

    std::ifstream in(image, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    // The size test comes before the comparison: a missing or short file fails there, and
    // file.begin() + 6, past the image's six-byte head, is not formed beyond the end.
    good = good && rc == 0 && file.size() == pack.size() + 6 &&
           std::equal(pack.begin(), pack.end(), file.begin() + 6);
  }
  // The optional lets the directory go here, before the figures are printed, not at main's end.
  scratch.reset();

  const double host_ms = host_s * 1e3 / kRounds;
  const double bench_ms = static_cast<double>(bench_us) / 1e3 / kRounds;
  const double access_ms = static_cast<double>(accesses) / 1e3 / kRounds;
  // For example, 40 loads over the five rounds give 40 x 100000 / 1000 / 5 = 800 ms a run.
  const double segment_ms = static_cast<double>(segments * kSegmentWaitUs) / 1e3 / kRounds;
  std::printf("mcdump of a 128 KiB segmented pack (%zu bytes in use), mean of %d runs:\n",
              pack.size(), kRounds);
  std::printf("  host time:  %9.1f ms\n", host_ms);
  std::printf("  bench time: %9.1f ms\n", bench_ms);
  std::printf(
      "  required:   %9.1f ms  (%.0f port accesses x 1 us = %.1f ms, %.0f segment "
      "changes x 100 ms = %.1f ms)\n",
      access_ms + segment_ms, static_cast<double>(accesses) / kRounds, access_ms,
      static_cast<double>(segments) / kRounds, segment_ms);
  std::printf("  other waits: %8.1f ms%s\n", bench_ms - access_ms - segment_ms,
              good ? "" : "  [IMAGE MISMATCH]");
  return good ? 0 : 1;
}
