// SPDX-License-Identifier: GPL-2.0-or-later
// How the serial copier's line keeps time: a 32 KiB pack read the way a
// serial dump reads it (status, select, then 32 reads of 1024 bytes, each
// exchange followed by the tenth-second pause), through the pseudo-terminal
// pair on bench time. Prints the host time, the bench time, and what the
// line alone (ten bit times a byte at 9600 bit/s, both directions) plus
// the pauses require, with their ratios.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/bench.h"
#include "sim/testing/serial_pc.h"

int main() {
  using mc::sim::test::Bytes;
  constexpr std::uint32_t kSize = 32 * 1024;
  constexpr std::uint32_t kBlock = 1024;
  constexpr double kByteS = 10.0 / 9600.0;
  constexpr double kPauseS = 0.1;

  mc::sim::Bench bench;
  mc::sim::PackOptions options;
  options.image.resize(kSize);
  for (std::uint32_t a = 0; a < kSize; ++a) options.image[a] = static_cast<std::uint8_t>(a * 7);
  options.image[0] = 0x7E;
  options.image[1] = 4;
  bench.insert(0, mc::sim::PackKind::parse("eprom:32k:paged"), options);
  mc::sim::test::SerialPc pc(bench);

  std::uint64_t line_bytes = 0;
  int exchanges = 0;
  const auto ask = [&](const Bytes& body) {
    const Bytes reply = pc.ask(body);
    line_bytes += 2 + body.size() + 2 + reply.size();
    ++exchanges;
    bench.clock().wait_ms(100);  // the pause behind every exchange
  };
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t b0 = pc.now();
  ask(mc::sim::test::cmd(0x1A));
  ask(mc::sim::test::cmd(0x02, {0x80}));
  ask(mc::sim::test::cmd(0x0C, {0x00}));
  ask(mc::sim::test::cmd24(0x0D, 0));
  for (std::uint32_t a = 0; a < kSize; a += kBlock) ask(mc::sim::test::cmd24(0x0E, kBlock));
  const double host_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bench_s = static_cast<double>(pc.now() - b0) / 1e6;
  const double line_s = static_cast<double>(line_bytes) * kByteS + exchanges * kPauseS;
  std::printf("32 KiB read over the serial line, %d exchanges, %llu bytes on the line\n", exchanges,
              static_cast<unsigned long long>(line_bytes));
  std::printf("  host time              %9.3f s\n", host_s);
  std::printf("  bench time             %9.3f s\n", bench_s);
  std::printf("  line time plus pauses  %9.3f s\n", line_s);
  std::printf("  bench / line           %9.4f\n", bench_s / line_s);
  std::printf("  host / bench           %9.4f\n", host_s / bench_s);
  return 0;
}
