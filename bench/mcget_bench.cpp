// SPDX-License-Identifier: GPL-2.0-or-later
// mcget over eight full 64 KiB packs on a simulated bench: the host time of
// the run, the bench time it takes, and beside it the bench time that the
// port cycles (1 us per port access), the segment waits (100 ms per segment
// load) and the power settling waits require, as the bench's trace counts
// them. What is left over is the drivers' I/O recovery pauses.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "tools/mcget/mcget.h"
#include "tools/programs.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPackSize = 65536;
constexpr int kPacks = 8;
constexpr int kRounds = 3;

// A paged GEN2 EPROM pack filled with records of MAIN and of DATA up to
// its last kilobyte, so the walk reads nearly the whole pack.
std::vector<std::uint8_t> full_pack(int slot) {
  mc::sim::PackImage p(kPackSize);
  p.header(0x5E, 8, {1, 1, 100, 12, 0, 0}).directory("MAIN", 0x90).directory("DATA", 0x91);
  for (int n = 0; p.position() < kPackSize - 1024; ++n) {
    p.record(0x91, "SLOT " + std::to_string(slot) + "\tRECORD " + std::to_string(n) + "\t" +
                       std::string(90, 'D'));
    p.record(0x90, std::string(40, 'M'));
  }
  p.end();
  return p.bytes();
}

struct Figures {
  double host_s = 0;
  std::uint64_t bench_us = 0;
  std::uint64_t accesses = 0;
  std::uint64_t segment_loads = 0;
  std::uint64_t settle_us = 0;
  int result = 0;
};

Figures run_once(mc::sim::Bench& bench) {
  bench.trace().reset();
  mc::ParallelPort port(bench, bench.clock(), bench.bios());
  mc::ParallelPackAccess zz(port);
  mc::Frame frame;
  frame.zz = &zz;
  frame.program = &mc::kMcgetProgram;

  // Silence mode: no screen, no keys, one batch.
  std::string a0 = "mcget", a1 = "DATA", a2 = "-S";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};

  Figures f;
  const std::uint64_t bench0 = bench.clock().now_us();
  const auto host0 = std::chrono::steady_clock::now();
  f.result = mc::mcget_main(frame, zz, 3, argv);
  f.host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - host0).count();
  f.bench_us = bench.clock().now_us() - bench0;

  const mc::sim::Trace& t = bench.trace();
  f.accesses = t.port_accesses;
  f.segment_loads = t.segment_load_count;
  for (std::size_t from = 0; from < 4; ++from) {
    for (std::size_t to = 0; to < 4; ++to) {
      f.settle_us += 1000u * mc::ParallelPort::kSettle[from][to] * t.power_transitions[from][to];
    }
  }
  return f;
}

}  // namespace

int main() {
  std::optional<benchfig::Scratch> scratch;
  scratch.emplace("mcget_bench", true);
  if (!scratch->ok()) return 1;

  mc::sim::Bench bench;
  std::uint64_t records = 0;
  for (int slot = 1; slot <= kPacks; ++slot) {
    mc::sim::PackOptions options;
    options.image = full_pack(slot);
    bench.insert(slot, mc::sim::PackKind::parse("eprom:64k:paged"), options);
  }

  Figures best;
  for (int round = 0; round < kRounds; ++round) {
    const Figures f = run_once(bench);
    if (round == 0 || f.host_s < best.host_s) best = f;
  }
  for (const auto& e : fs::directory_iterator(scratch->path())) {
    if (e.path().extension() == ".MCT") {
      const std::string text = [&] {
        std::FILE* in = std::fopen(e.path().c_str(), "rb");
        std::string s;
        if (in == nullptr) return s;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) s.append(buf, n);
        std::fclose(in);
        return s;
      }();
      records += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    }
  }
  scratch.reset();

  const double port_s = static_cast<double>(best.accesses) * 1e-6;
  const double seg_s = static_cast<double>(best.segment_loads) * 0.1;
  const double settle_s = static_cast<double>(best.settle_us) * 1e-6;
  const double bench_s = static_cast<double>(best.bench_us) * 1e-6;
  const double required = port_s + seg_s + settle_s;

  std::printf("mcget over %d packs of %u KiB (result %d, %llu lines in the last round's files)\n",
              kPacks, kPackSize / 1024, best.result, static_cast<unsigned long long>(records));
  std::printf("  host time (best of %d)         %10.3f s\n", kRounds, best.host_s);
  std::printf("  bench time                     %10.3f s\n", bench_s);
  std::printf("  port cycles (%9llu x 1 us) %10.3f s\n",
              static_cast<unsigned long long>(best.accesses), port_s);
  std::printf("  segment waits (%3llu x 100 ms)   %10.3f s\n",
              static_cast<unsigned long long>(best.segment_loads), seg_s);
  std::printf("  power settling waits           %10.3f s\n", settle_s);
  std::printf("  required by these              %10.3f s\n", required);
  std::printf("  rest (I/O recovery pauses)     %10.3f s\n", bench_s - required);
  std::printf("  pack bytes per host second     %10.0f\n",
              kPacks * static_cast<double>(kPackSize) / best.host_s);
  return best.result == 0 ? 0 : 1;
}
