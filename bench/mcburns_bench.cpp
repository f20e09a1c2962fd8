// SPDX-License-Identifier: GPL-2.0-or-later
// How long mcburns takes to burn one 32 KiB image into eight blank 32 KiB
// EPROM packs over the serial copier, on a simulated bench (the copier in
// this process on a pseudo-terminal pair): host time and bench time, and
// beside them what the work itself requires: the line (ten bit times a
// byte at 9600 bit/s, both directions, and the tenth-second pause after
// each exchange) and the copier's programming pulses and supply settling
// (from the bench's trace), with the ratio of bench time to that.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/records_pack.h"
#include "frame/frame.h"
#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/serial_copier.h"
#include "tools/mcburns/mcburns.h"
#include "tools/programs.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSize = 32768;
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr double kPauseMs = 100.0;

int run_mcburns(mc::SerialPackAccess& zz, const std::string& image) {
  mc::Frame frame;
  frame.zz = &zz;
  frame.program = &mc::kMcburnsProgram;
  std::string a0 = "mcburns", a1 = "-s", a2 = image;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  return mc::mcburns_main(frame, zz, 3, argv);
}

}  // namespace

int main() {
  const benchfig::Scratch scratch("mcburnsbench");
  if (!scratch.ok()) return 1;
  const fs::path& dir = scratch.path();
  const std::string image = (dir / "BENCH.MCI").string();
  std::vector<std::uint8_t> pack = benchpack::records_pack(kSize);
  {
    std::vector<std::uint8_t> file = {'M',
                                      'C',
                                      'I',
                                      static_cast<std::uint8_t>(pack.size() >> 16),
                                      static_cast<std::uint8_t>(pack.size() >> 8),
                                      static_cast<std::uint8_t>(pack.size())};
    file.insert(file.end(), pack.begin(), pack.end());
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }

  mc::sim::Bench bench;
  for (int slot = 1; slot <= 8; ++slot) bench.insert(slot, mc::sim::PackKind::parse("eprom:32k"));
  const fs::path trace = dir / "trace";
  auto copier = mc::sim::SerialCopier::open(bench, trace.string());
  mc::SerialDevices dev(bench.clock(), *copier, {copier->path(), copier->path()}, copier->host());
  mc::SerialPackAccess zz(dev);

  bench.trace().reset();
  const std::uint64_t b0 = bench.clock().now_us();
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = run_mcburns(zz, image);
  const double host_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double bench_ms = static_cast<double>(bench.clock().now_us() - b0) / 1e3;

  bool same = rc == 0;
  for (int slot = 1; slot <= 8; ++slot) {
    const std::vector<std::uint8_t> bytes = bench.bytes(slot);
    same = same && std::equal(pack.begin(), pack.end(), bytes.begin());
  }

  const benchfig::Traffic t = benchfig::traffic_of(trace);
  const double line_ms = static_cast<double>(t.bytes) * kByteMs;
  const double pauses_ms = static_cast<double>(t.exchanges) * kPauseMs;
  const double program_ms = static_cast<double>(benchfig::programming_us(bench.trace())) / 1e3;
  const double required_ms = line_ms + pauses_ms + program_ms;
  std::printf("mcburns of a 32 KiB image into eight blank 32 KiB EPROM packs%s:\n",
              same ? "" : "  [PACKS DIFFER FROM THE IMAGE]");
  std::printf("  host time:              %10.1f ms\n", host_ms);
  std::printf("  bench time:             %10.1f ms\n", bench_ms);
  std::printf("  line at 9600 bit/s:     %10.1f ms  (%llu bytes x %.3f ms)\n", line_ms,
              static_cast<unsigned long long>(t.bytes), kByteMs);
  std::printf("  pauses:                 %10.1f ms  (%llu exchanges x %.0f ms)\n", pauses_ms,
              static_cast<unsigned long long>(t.exchanges), kPauseMs);
  std::printf("  pulses and settling:    %10.1f ms  (%llu pulses)\n", program_ms,
              static_cast<unsigned long long>(bench.trace().pulse_count));
  std::printf("  required in all:        %10.1f ms\n", required_ms);
  std::printf("  bench time / required:  %10.3f\n", bench_ms / required_ms);
  std::printf("  host time / bench time: %10.4f\n", host_ms / bench_ms);

  return same ? 0 : 1;
}
