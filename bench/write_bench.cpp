// SPDX-License-Identifier: GPL-2.0-or-later
// What programming and sizing cost on the simulated bench: a 32 KiB image
// programmed into eight 32 KiB EPROM packs at once, and eight blank 64 KiB
// EPROM packs sized. For each: the host time, the bench time, and the bench
// time that the programming pulses and the power settling waits alone
// require (taken from the bench trace), with the ratio of the two.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/figures.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"

namespace {

using Seconds = std::chrono::duration<double>;

struct Figures {
  double host_s;
  double bench_s;
  double required_s;
  std::uint64_t pulses;
};

template <typename Work>
Figures measure(mc::sim::Bench& bench, Work work) {
  bench.trace().reset();
  const std::uint64_t bench0 = bench.clock().now_us();
  const auto host0 = std::chrono::steady_clock::now();
  work();
  const double host_s = Seconds(std::chrono::steady_clock::now() - host0).count();
  const double bench_s = static_cast<double>(bench.clock().now_us() - bench0) / 1e6;
  return {host_s, bench_s, static_cast<double>(benchfig::programming_us(bench.trace())) / 1e6,
          bench.trace().pulse_count};
}

void print(const char* what, const Figures& f, bool ok) {
  std::printf("%s%s\n", what, ok ? "" : "  [FAILED]");
  std::printf("  host time                  %10.3f s\n", f.host_s);
  std::printf("  bench time                 %10.3f s\n", f.bench_s);
  std::printf("  pulses and settling alone  %10.3f s  (%llu pulses)\n", f.required_s,
              static_cast<unsigned long long>(f.pulses));
  std::printf("  bench time / required      %10.3f\n",
              f.required_s > 0 ? f.bench_s / f.required_s : 0.0);
}

}  // namespace

int main() {
  constexpr std::uint32_t kImage = 32768;
  constexpr std::uint16_t kChunk = 4096;
  bool all_ok = true;

  {
    mc::sim::Bench bench;
    for (int slot = 1; slot <= 8; ++slot) {
      bench.insert(slot, mc::sim::PackKind::parse("eprom:32k"));
    }
    mc::ParallelPort port(bench, bench.clock(), bench.bios());
    mc::ParallelPackAccess zz(port);
    zz.zz_port("1");
    zz.zz_wsel(0xFF);
    const bool sized = zz.zz_size(0) == 0;

    // A header, then varied bytes (an occasional 0xFF among them).
    std::vector<std::uint8_t> image(kImage);
    for (std::uint32_t a = 0; a < kImage; ++a) {
      image[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8) + 1);
    }
    image[0] = 0x7E;
    image[1] = 4;

    int result = 0;
    const Figures f = measure(bench, [&] {
      zz.zz_wadd(0);
      for (std::uint32_t a = 0; a < kImage && result == 0; a += kChunk) {
        result = zz.zz_writ(image.data() + a, kChunk, {});
      }
    });
    bool same = true;
    for (int slot = 1; slot <= 8; ++slot) same = same && bench.bytes(slot) == image;
    const bool ok = sized && result == 0 && zz.st.zzi_wsel == 0xFF && same;
    all_ok = all_ok && ok;
    print("programming a 32 KiB image into eight 32 KiB EPROM packs", f, ok);
  }

  {
    mc::sim::Bench bench;
    for (int slot = 1; slot <= 8; ++slot) {
      bench.insert(slot, mc::sim::PackKind::parse("eprom:64k"));
    }
    mc::ParallelPort port(bench, bench.clock(), bench.bios());
    mc::ParallelPackAccess zz(port);
    zz.zz_port("1");

    int result = 1;
    const Figures f = measure(bench, [&] {
      zz.zz_wsel(0xFF);
      result = zz.zz_size(0);
    });
    bool ok = result == 0 && zz.st.zzi_wsel == 0xFF;
    for (std::size_t n = 1; n <= 8; ++n) ok = ok && zz.st.zzs_pk[n].hed[1] == 8;
    all_ok = all_ok && ok;
    print("sizing eight blank 64 KiB EPROM packs", f, ok);
  }
  return all_ok ? 0 : 1;
}
