// SPDX-License-Identifier: GPL-2.0-or-later
// How long mcdumps takes to save a 32 KiB master pack over the serial
// copier: host time and bench time of a run on a simulated bench (the
// copier in this process on a pseudo-terminal pair), and beside them the
// limit: the bench time of the exchanges the save prescribes (bench/
// serial_sequence.h: each frame on the line, the copier's own work, the
// pause to the second timer tick), with their ratio. The exchanges: the
// title on the copier's display, the packs off, the copier status, the
// read type, the master's selection (and its read position 0), the read
// position 0, the reads of 1024 bytes up to the window that holds the end
// marker, the packs off twice. Then the same run against `mcrig serve` in
// host time, against the line and the pauses alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/records_pack.h"
#include "bench/serial_sequence.h"
#include "frame/frame.h"
#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "platform/clock.h"
#include "platform/host_tty_line.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "sim/serial_copier.h"
#include "tools/mcdump/mcdump.h"
#include "tools/programs.h"

namespace fs = std::filesystem;

namespace {

// Saves the same pack twice through the serial driver and sets each run's time against what its
// line traffic needs. The first run talks to a copier inside this process and leaves a trace of
// its frames. The second saves a bench to disk, starts mcrig as a child on it and uses the
// terminal whose path the child prints. It must come second, since its report takes the traffic
// from the first run's trace. A served run that can't start is only reported and leaves the exit
// status alone.
constexpr std::uint32_t kSize = 32768;
// 10 x 1000 / 9600 is about 1.042 ms, so 1024 bytes take about 1067 ms in one direction.
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr double kPauseMs = 100.0;

// False for a file that can't be opened too: it reads as empty and fails the size test, which also
// guards the step past the six-byte head.
bool image_matches(const std::string& image, const std::vector<std::uint8_t>& pack) {
  std::ifstream in(image, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  return file.size() == pack.size() + 6 && std::equal(pack.begin(), pack.end(), file.begin() + 6);
}

// Calls the same mcdump_main as the parallel benchmark; the program record and the serial pack
// access make it mcdumps. The strings give argv writable characters, as a real command line would.
int run_mcdumps(mc::SerialPackAccess& zz, const std::string& image) {
  mc::Frame frame;
  frame.zz = &zz;
  frame.program = &mc::kMcdumpsProgram;
  std::string a0 = "mcdumps", a1 = "-s", a2 = image;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  return mc::mcdump_main(frame, zz, 3, argv);
}

// The save's exchanges over the master pack's bytes in use.
std::uint64_t sequence_us(const std::string& trace, const std::vector<std::uint8_t>& pack) {
  benchseq::SerialSequence q(trace);
  const std::string title = "MCDUMP  UTILITY   (IBM SERIAL)";
  std::vector<std::uint8_t> disp{0x15, static_cast<std::uint8_t>(title.size() + 1), 0x0C};
  disp.insert(disp.end(), title.begin(), title.end());
  q.exchange(disp, 1);
  q.exchange({0x01}, 1);
  q.exchange({0x1A}, 5);
  q.exchange({0x02, 0x80}, 1);
  q.exchange({0x0C, 0x00}, 12);
  q.exchange({0x0D, 0, 0, 0}, 1);
  q.exchange({0x0D, 0, 0, 0}, 1);
  const auto last = static_cast<std::uint32_t>(pack.size() - 1);
  for (std::uint32_t w = last / 1024 + 1; w != 0; --w)
    q.exchange({0x0E, 0x00, 0x04, 0x00}, 4 + 1024);
  q.exchange({0x01}, 1);
  q.exchange({0x01}, 1);
  return q.us;
}

// With a null run_name the second time row is left out and the ratio is labelled as host time. For
// example, 960 bytes and 5 exchanges need 1000 + 500 ms, so a run of 1650 ms shows 1.100.
void report(const char* what, double host_ms, double run_ms, const char* run_name,
            const benchfig::Traffic& t, bool good) {
  const double line_ms = static_cast<double>(t.bytes) * kByteMs;
  const double pauses_ms = static_cast<double>(t.exchanges) * kPauseMs;
  std::printf("%s:\n", what);
  std::printf("  host time:            %10.1f ms\n", host_ms);
  if (run_name != nullptr)
    std::printf("  %-21s %10.1f ms\n", (std::string(run_name) + ":").c_str(), run_ms);
  std::printf(
      "  line + pauses:        %10.1f ms  (%llu bytes x %.3f ms = %.1f ms, %llu pauses"
      " x %.0f ms = %.1f ms)\n",
      line_ms + pauses_ms, static_cast<unsigned long long>(t.bytes), kByteMs, line_ms,
      static_cast<unsigned long long>(t.exchanges), kPauseMs, pauses_ms);
  std::printf("  ratio:                %10.3f  (%s / (line + pauses))%s\n",
              run_ms / (line_ms + pauses_ms), run_name != nullptr ? run_name : "host time",
              good ? "" : "  [IMAGE MISMATCH]");
}

// mcrig serve on a bench directory: its process and its terminal.
struct Served {
  // Stays -1 when the pipe or the fork fails; an empty path means that no terminal was announced.
  pid_t pid = -1;
  std::string path;
};
// Runs mcrig with its standard output on a pipe and takes the first line it prints as the
// terminal's path. The child goes on running, and the caller has to end and reap it.
Served serve(const fs::path& rig) {
  Served s;
  int out[2];
  if (pipe(out) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const std::string prog = (fs::path(MC_BIN_DIR) / "mcrig").string();
    execl(prog.c_str(), prog.c_str(), "serve", rig.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the stdio flush, which could print the parent's
    // buffered report a second time.
    _exit(127);
  }
  // While the parent held this end open, a child that died early would not show as end of file,
  // and the loop below would wait out its timeout.
  close(out[1]);
  // The 5000 ms limit applies to each byte, not to the whole line.
  pollfd p{out[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') s.path += c;
  close(out[0]);
  return s;
}

}  // namespace

int main() {
  const benchfig::Scratch scratch("mcdumpsbench");
  if (!scratch.ok()) return 1;
  const fs::path& dir = scratch.path();
  const std::string image = (dir / "BENCH.MCI").string();
  const std::vector<std::uint8_t> pack = benchpack::records_pack(kSize);
  bool good = true;

  {
    mc::sim::Bench bench;
    mc::sim::PackOptions options;
    options.image = pack;
    bench.insert(0, mc::sim::PackKind::parse("eprom:32k"), options);
    const fs::path trace = dir / "trace";
    auto copier = mc::sim::SerialCopier::open(bench, trace.string());
    mc::SerialDevices dev(bench.clock(), *copier, {copier->path(), copier->path()}, copier->host());
    mc::SerialPackAccess zz(dev);

    const std::uint64_t b0 = bench.clock().now_us();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = run_mcdumps(zz, image);
    const double host_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double bench_ms = static_cast<double>(bench.clock().now_us() - b0) / 1e3;
    const bool ok = rc == 0 && image_matches(image, pack);
    good = good && ok;
    const double limit_ms = static_cast<double>(sequence_us(trace.string(), pack)) / 1e3;
    std::printf("mcdumps of a 32 KiB pack on a simulated bench:\n");
    std::printf("  host time:            %10.1f ms\n", host_ms);
    std::printf("  bench time:           %10.1f ms\n", bench_ms);
    std::printf("  limit:                %10.1f ms  (the save's exchanges)\n", limit_ms);
    std::printf("  ratio:                %10.3f  (bench time / limit)%s\n", bench_ms / limit_ms,
                ok ? "" : "  [IMAGE MISMATCH]");
    std::printf("  host / bench time:    %10.4f\n", host_ms / bench_ms);
  }

  {
    const fs::path rig = dir / "rig";
    bool saved = true;
    try {
      auto bench = mc::sim::Bench::create(rig.string(), {});
      mc::sim::PackOptions options;
      options.image = pack;
      bench->insert(0, mc::sim::PackKind::parse("eprom:32k"), options);
      bench->save();
    } catch (const std::exception& e) {
      std::printf("mcdumps against mcrig serve: the bench could not be saved (%s)\n", e.what());
      saved = false;
    }
    const Served s = saved ? serve(rig) : Served{};
    if (saved && s.path.empty()) {
      std::printf("mcdumps against mcrig serve: not run (mcrig serve gave no terminal)\n");
    } else if (saved) {
      mc::HostClock clock;
      mc::HostTtyLine line(clock);
      mc::TtyHost host;
      mc::SerialDevices dev(clock, line, {s.path, s.path}, host);
      mc::SerialPackAccess zz(dev);
      fs::remove(image);
      const auto t0 = std::chrono::steady_clock::now();
      const int rc = run_mcdumps(zz, image);
      const double host_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const bool ok = rc == 0 && image_matches(image, pack);
      good = good && ok;
      // The exchanges are the same as on the simulated bench.
      report("mcdumps of a 32 KiB pack against mcrig serve, in host time", host_ms, host_ms,
             nullptr, benchfig::traffic_of(dir / "trace"), ok);
    }
    if (s.pid > 0) {
      kill(s.pid, SIGTERM);
      waitpid(s.pid, nullptr, 0);
    }
  }

  return good ? 0 : 1;
}
