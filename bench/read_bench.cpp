// SPDX-License-Identifier: GPL-2.0-or-later
// How fast the parallel pack access reads a simulated 64 KiB linear pack:
// the bytes per second that zz_read moves, and the time zz_radd takes to
// position the pack at its last byte (65,535 clock steps). Host time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"

namespace {

using Seconds = std::chrono::duration<double>;

double elapsed(std::chrono::steady_clock::time_point t0) {
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  constexpr std::uint32_t kSize = 65536;
  constexpr std::uint16_t kBlock = 4096;
  constexpr int kRounds = 8;

  mc::sim::Bench bench;
  std::vector<std::uint8_t> image(kSize);
  for (std::uint32_t a = 0; a < kSize; ++a) image[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8));
  mc::sim::PackOptions options;
  options.image = image;
  bench.insert(1, mc::sim::PackKind::parse("eprom:64k:linear"), options);

  mc::ParallelPort port(bench, bench.clock(), bench.bios());
  mc::ParallelPackAccess zz(port);
  zz.zz_port("1");
  zz.zz_rtyp(0x23);  // 64 KiB, linear, EPROM
  zz.zz_rsel(1);

  std::vector<std::uint8_t> buf(kBlock);
  std::uint64_t moved = 0;
  bool same = true;
  auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    zz.zz_radd(0);
    for (std::uint32_t a = 0; a < kSize; a += kBlock) {
      zz.zz_read(buf.data(), kBlock);
      moved += kBlock;
      same = same && std::equal(buf.begin(), buf.end(), image.begin() + a);
    }
  }
  const double read_s = elapsed(t0);

  t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) zz.zz_radd(kSize - 1);
  const double radd_s = elapsed(t0) / kRounds;
  const std::uint8_t last = zz.zz_rbyt();

  std::printf("zz_read, 64 KiB linear pack: %.0f bytes/s (%llu bytes in %.3f s host time)%s\n",
              static_cast<double>(moved) / read_s, static_cast<unsigned long long>(moved), read_s,
              same ? "" : "  [DATA MISMATCH]");
  std::printf("zz_radd to its last byte (0x%X): %.3f ms host time%s\n", kSize - 1, radd_s * 1e3,
              last == image[kSize - 1] ? "" : "  [DATA MISMATCH]");
  return same && last == image[kSize - 1] ? 0 : 1;
}
