// SPDX-License-Identifier: GPL-2.0-or-later
// How long mcput (parallel copier) and mcputs (serial copier) take to add a
// data file that fills a pack, on a simulated bench, for every pack kind:
// linear and paged packs of 8 to 64 KiB and segmented packs of 128 KiB
// (linear and paged), one pack; then 1 to 8 packs of 32 KiB. For each run:
// the bench time, the limit the work itself sets, their ratio, the host
// time (the best of a few runs), and how bench time, bench time without
// the programming pulses (whose lengths the pack's programming table
// sets: 64 KiB packs take 3 ms a byte where the others take 5 or 4) and
// host time grow per doubling of the pack or of the packs.
//
// The limit is the bench time of the sequence the run prescribes, costed
// as the bench costs it: for mcput (sequence_us, on bench/
// parallel_sequence.h) every port access, pause, settling and segment wait
// and programming pulse of the selection, the scan, one write pass per
// pack and the sum check; for mcputs (serial_sequence_us, on bench/
// serial_sequence.h) the same steps as the serial copier's exchanges: the
// frames on the line, the copier's own work, the pauses. "over us" is what
// the run took beyond it; "passes" counts the write passes (exchanges)
// made and needed.
// For mcputs on 1 to 8 packs it also prints what the serial line costs the
// host per frame crossing it: the read and write calls (the process's
// counts in /proc/self/io, less the trace's own write of each frame; they
// include the program's own record file), the times a thread went to
// sleep (voluntary context switches), and the read and write calls that
// the packs added beside the row before, per frame they added: the line's
// own cost.
//   mcput_bench [mcput|mcputs]   (default both)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/parallel_sequence.h"
#include "bench/serial_sequence.h"
#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "sim/serial_copier.h"
#include "tools/mcput/mcput.h"
#include "tools/programs.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSegment = 16384;
constexpr std::uint32_t kStart = 21;  // the end marker of a fresh pack
constexpr std::uint32_t kEntry = 11;

struct Pack {
  std::string kind;  // for mcrig's parser
  std::uint32_t size;
  const char* shown;
};

// A fresh pack: header and MAIN, nothing else.
std::vector<std::uint8_t> fresh_pack(std::uint32_t size, bool linear, bool ram) {
  mc::sim::PackImage p(size);
  const std::uint8_t flags =
      static_cast<std::uint8_t>((linear ? 0x5A : 0x5E) & (ram ? 0xFD : 0xFF));
  p.header(flags, static_cast<std::uint8_t>(size / 8192), {0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D})
      .directory("MAIN", 0x90)
      .end();
  std::vector<std::uint8_t> bytes = p.bytes();
  bytes.resize(p.position() + 2);
  return bytes;
}

// Lines of 20 to 40 letters whose records fill the pack but for its last
// few bytes. Returns the bytes the pack receives (entry and records).
std::uint32_t write_data(const fs::path& file, std::uint32_t size) {
  std::ofstream out(file, std::ios::binary);
  std::uint32_t bytes = kEntry;
  for (std::uint32_t i = 0;; ++i) {
    const std::uint32_t len = 20 + i % 21;
    if (kStart + bytes + len + 2 + 64 > size) break;
    std::string line(len, ' ');
    for (std::uint32_t k = 0; k < len; ++k) line[k] = static_cast<char>('A' + (i + k) % 26);
    out << line << "\r\n";
    bytes += len + 2;
  }
  return bytes;
}

struct Run {
  int result = -1;
  bool written = false;  // every pack holds the file's records
  double host_s = 0, bench_s = 0, limit_s = 0;
  double pulses_s = 0;                  // the programming pulses alone (the pack's table)
  std::uint64_t passes = 0, ideal = 0;  // write passes (exchanges) made and needed
  std::uint64_t frames = 0;             // serial: frames on the line
  std::uint64_t calls = 0, sleeps = 0;  // serial: read and write calls, sleeps
};

// The process's read and write calls so far, and its sleeps.
struct HostCounts {
  std::uint64_t calls = 0, sleeps = 0;
};
HostCounts host_counts() {
  HostCounts c;
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscr:" || key == "syscw:") c.calls += value;
  }
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) == 0) c.sleeps = static_cast<std::uint64_t>(u.ru_nvcsw);
  return c;
}

// The bench time of the sequence the add-file run prescribes on the
// parallel copier, packs in slots 1 on, each a fresh pack whose header is
// hed, the file's bytes (entry and records, none 0xFF) `bytes` long: the
// opening, the copier test, the packs off; the initial test (targets
// selected, every slot's header read by the log-on, each good pack's
// header again), the packs off; each pack's scan (its header, the walk's
// 1024-byte reads from address 10 up to the window that holds the start of
// the free space it reads erased), the packs off; each pack's write: the
// one target logged on, the bytes in one pass from the end marker, the
// sum of the bytes and of the end marker behind them, the packs off; and
// the packs off twice at the end.
std::uint64_t sequence_us(int packs, const std::uint8_t* hed, std::uint32_t size,
                          std::uint32_t bytes) {
  benchseq::ParallelSequence q;
  const std::uint8_t none[10] = {};
  std::vector<std::uint8_t> ram_hed(10, 0xFF);  // the internal RAM, never written here
  const auto header = [&](int slot) { return slot <= packs ? hed : none; };
  q.port();
  q.gtst();
  q.poff();
  q.rtyp(mc::PT_HEADER);
  q.poff();
  q.wsel();
  q.rtyp(mc::PT_HEADER);
  for (int slot = 1; slot <= 8; ++slot) q.rsel(slot, header(slot));
  q.rtyp(mc::PT_HEADER);
  if (packs == 8) {
    q.latch();
    q.wrdv();
    q.sled();
    q.csel();
  }
  for (int slot = 1; slot <= packs; ++slot) q.rsel(slot, hed);
  q.poff();
  const std::uint32_t end = kStart;
  const std::uint32_t checked = std::min(end + 256, size);
  for (int slot = 1; slot <= packs; ++slot) {
    q.rtyp(mc::PT_HEADER);
    q.rsel(slot, hed);
    q.radd(mc::PACK_DATA_START);
    for (std::uint32_t w = (checked - mc::PACK_DATA_START + 1023) / 1024; w != 0; --w) q.read(1024);
    q.poff();
  }
  const std::vector<std::uint8_t> data(bytes, 0x41);
  for (int slot = 1; slot <= packs; ++slot) {
    q.wsel();
    q.wlon_one(slot, hed);
    q.write(end, data.data(), bytes);
    q.verify_sum(slot, end, bytes + 2, ram_hed.data());
    q.poff();
  }
  q.poff();
  q.poff();
  return q.us;
}

// The exchanges the add-file run prescribes on the serial copier, as for
// the parallel one above: the title, the copier status, the packs off; the
// read type, the packs off at the prompt, the targets selected and logged
// on, each good pack's selection (and read position 0), the packs off;
// each pack's scan (read type, selection, read position 0 and 10, the
// reads of 1024 bytes up to the window with the start of the free space
// it reads erased, the packs off); each pack's write (its selection and
// log-on, the write position, the blocks of 1024 bytes, the write
// position, the sum of the bytes and of the end marker behind them, both
// positions sent again, the packs off); the packs off twice.
std::uint64_t serial_sequence_us(const std::string& trace, int packs, std::uint32_t size,
                                 std::uint32_t bytes) {
  benchseq::SerialSequence q(trace);
  using Frame = std::vector<std::uint8_t>;
  const auto addr = [](std::uint8_t command, std::uint32_t a) {
    return Frame{command, static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
                 static_cast<std::uint8_t>(a)};
  };
  const std::string title = " MCPUT  UTILITY   (IBM SERIAL)";
  Frame disp{0x15, static_cast<std::uint8_t>(title.size() + 1), 0x0C};
  disp.insert(disp.end(), title.begin(), title.end());
  const std::size_t kLogOn = 1 + 9 * 11;
  q.exchange(disp, 1);
  q.exchange({0x1A}, 5);
  q.exchange({0x01}, 1);
  q.exchange({0x02, 0x80}, 1);
  q.exchange({0x01}, 1);
  q.exchange({0x03, 0xFF}, 1);
  q.exchange({0x04, 0x80}, kLogOn);
  for (int slot = 1; slot <= packs; ++slot) {
    q.exchange({0x0C, static_cast<std::uint8_t>(slot)}, 12);
    q.exchange(addr(0x0D, 0), 1);
  }
  q.exchange({0x01}, 1);
  const std::uint32_t checked = std::min(kStart + 256, size);
  const std::uint32_t windows = (checked - mc::PACK_DATA_START + 1023) / 1024;
  for (int slot = 1; slot <= packs; ++slot) {
    q.exchange({0x02, 0x80}, 1);
    q.exchange({0x0C, static_cast<std::uint8_t>(slot)}, 12);
    q.exchange(addr(0x0D, 0), 1);
    q.exchange(addr(0x0D, mc::PACK_DATA_START), 1);
    for (std::uint32_t w = 0; w < windows; ++w) q.exchange(addr(0x0E, 1024), 4 + 1024);
    q.exchange({0x01}, 1);
  }
  for (int slot = 1; slot <= packs; ++slot) {
    q.exchange({0x03, static_cast<std::uint8_t>(1u << (slot - 1))}, 1);
    q.exchange({0x04, 0x80}, kLogOn);
    q.exchange(addr(0x06, kStart), 1);
    for (std::uint32_t done = 0; done < bytes; done += 1024) {
      const std::uint32_t k = std::min<std::uint32_t>(bytes - done, 1024);
      Frame block = addr(0x09, k);
      block.resize(block.size() + k);
      q.exchange(block, 2);
    }
    q.exchange(addr(0x06, kStart), 1);
    Frame sum = addr(0x0A, bytes + 2);
    sum.insert(sum.begin() + 1, 0x01);
    sum.push_back(0);
    sum.push_back(0);
    q.exchange(sum, 2);
    q.exchange(addr(0x06, kStart), 1);
    q.exchange(addr(0x0D, mc::PACK_DATA_START + windows * 1024), 1);
    q.exchange({0x01}, 1);
  }
  q.exchange({0x01}, 1);
  q.exchange({0x01}, 1);
  return q.us;
}

std::uint64_t passes_needed(std::uint32_t bytes, bool serial, bool segmented) {
  if (serial) return (bytes + 1023) / 1024;
  if (!segmented) return 1;
  return 1 + (kStart + bytes - 1) / kSegment - kStart / kSegment;
}

Run run_once(bool serial, const Pack& pack, int packs, const fs::path& dir) {
  const bool linear = pack.kind.find(":linear") != std::string::npos;
  const bool segmented = pack.size > 65536;
  const std::uint32_t bytes = write_data(dir / "DATA.MCT", pack.size);
  mc::sim::Bench bench;
  const bool ram = pack.kind.rfind("ram:", 0) == 0;
  const std::vector<std::uint8_t> image = fresh_pack(pack.size, linear, ram);
  for (int slot = 1; slot <= packs; ++slot) {
    mc::sim::PackOptions options;
    options.image = image;
    bench.insert(slot, mc::sim::PackKind::parse(pack.kind), options);
  }
  const fs::path trace = dir / "trace";
  std::unique_ptr<mc::sim::SerialCopier> copier;
  std::unique_ptr<mc::SerialDevices> devices;
  std::unique_ptr<mc::ParallelPort> port;
  std::unique_ptr<mc::PackAccess> zz;
  if (serial) {
    copier = mc::sim::SerialCopier::open(bench, trace.string());
    devices = std::make_unique<mc::SerialDevices>(
        bench.clock(), *copier, std::array<std::string, 2>{copier->path(), copier->path()},
        copier->host());
    zz = std::make_unique<mc::SerialPackAccess>(*devices);
  } else {
    port = std::make_unique<mc::ParallelPort>(bench, bench.clock(), bench.bios());
    zz = std::make_unique<mc::ParallelPackAccess>(*port);
  }
  mc::Frame frame;
  frame.zz = zz.get();
  frame.program = serial ? &mc::kMcputsProgram : &mc::kMcputProgram;
  std::string a0 = serial ? "mcputs" : "mcput", a1 = "DATA", a2 = "-s";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};

  Run r;
  bench.trace().reset();
  const std::uint64_t b0 = bench.clock().now_us();
  const HostCounts c0 = host_counts();
  const auto t0 = std::chrono::steady_clock::now();
  r.result = mc::mcput_main(frame, *zz, 3, argv);
  r.host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const HostCounts c1 = host_counts();
  r.calls = c1.calls - c0.calls;
  r.sleeps = c1.sleeps - c0.sleeps;
  r.bench_s = static_cast<double>(bench.clock().now_us() - b0) / 1e6;
  r.pulses_s = static_cast<double>(bench.trace().pulse_time_us) / 1e6;
  zz.reset();
  devices.reset();
  copier.reset();  // the trace is complete

  r.written = r.result == 0;
  for (int slot = 1; slot <= packs; ++slot) {
    const std::vector<std::uint8_t> held = bench.bytes(slot);
    r.written = r.written && held.size() >= kStart + bytes + 2 && held[kStart + bytes] == 0xFF &&
                held[kStart + bytes - 1] != 0xFF && held[kStart + 1] == 0x81;
  }
  r.ideal = static_cast<std::uint64_t>(packs) * passes_needed(bytes, serial, segmented);
  if (serial) {
    // Write exchanges: request frames of ZS_WRIT in the trace.
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      ++r.frames;
      if (line.find(" > ") != std::string::npos && line.size() > 20 &&
          line.compare(line.find(" > ") + 3 + 6, 2, "09") == 0) {
        ++r.passes;
      }
    }
    r.calls -= std::min(r.calls, r.frames);  // the trace writes each frame once
  } else {
    r.passes = bench.trace().power_transitions[1][3];
  }
  r.limit_s =
      static_cast<double>(serial ? serial_sequence_us(trace.string(), packs, pack.size, bytes)
                                 : sequence_us(packs, image.data(), pack.size, bytes)) /
      1e6;
  return r;
}

// The same run a few times: bench figures are the same each time, the
// host time is the best.
Run run(bool serial, const Pack& pack, int packs, const fs::path& dir) {
  const int rounds = serial ? 2 : 5;
  Run best = run_once(serial, pack, packs, dir);
  for (int i = 1; i < rounds; ++i) {
    const Run r = run_once(serial, pack, packs, dir);
    if (r.host_s < best.host_s) best.host_s = r.host_s;
    best.sleeps = std::min(best.sleeps, r.sleeps);
  }
  return best;
}

void heading(const char* first) {
  std::printf("  %-22s %9s %9s %9s %9s %7s %9s %10s %8s %8s %8s %s\n", first, "bytes", "bench s",
              "pulses s", "limit s", "ratio", "over us", "host ms", "bench x", "rest x", "host x",
              "passes");
}

void row(const std::string& what, std::uint32_t bytes, const Run& r, const Run* before) {
  char growth[64] = "";
  if (before != nullptr) {
    std::snprintf(growth, sizeof growth, "%8.2f %8.2f %8.2f", r.bench_s / before->bench_s,
                  (r.bench_s - r.pulses_s) / (before->bench_s - before->pulses_s),
                  r.host_s / before->host_s);
  } else {
    std::snprintf(growth, sizeof growth, "%8s %8s %8s", "", "", "");
  }
  std::printf("  %-22s %9u %9.2f %9.2f %9.2f %7.3f %9.0f %10.1f %s %llu/%llu%s\n", what.c_str(),
              bytes, r.bench_s, r.pulses_s, r.limit_s, r.bench_s / r.limit_s,
              (r.bench_s - r.limit_s) * 1e6, r.host_s * 1e3, growth,
              static_cast<unsigned long long>(r.passes), static_cast<unsigned long long>(r.ideal),
              r.written ? "" : "  [NOT WRITTEN]");
}

bool program(bool serial, const fs::path& dir) {
  bool ok = true;
  std::printf("%s\n", serial ? "mcputs (serial copier)" : "mcput (parallel copier)");
  const char* ways[] = {"linear", "paged"};
  for (const char* way : ways) {
    std::printf(" one pack, %s addressing (128 KiB: segmented)\n", way);
    heading("pack");
    Run last;
    bool have = false;
    for (std::uint32_t kib : {8u, 16u, 32u, 64u, 128u}) {
      const Pack p{"eprom:" + std::to_string(kib) + "k:" + way, kib * 1024, way};
      const Run r = run(serial, p, 1, dir);
      const std::uint32_t bytes = write_data(dir / "DATA.MCT", p.size);
      row(std::to_string(kib) + " KiB " + (kib == 128 ? "segmented" : way), bytes, r,
          have ? &last : nullptr);
      ok = ok && r.written;
      last = r;
      have = true;
    }
  }
  std::printf(" one RAM pack\n");
  heading("pack");
  for (const char* kind : {"ram:32k:paged", "ram:32k:linear"}) {
    const Pack p{kind, 32768, kind + 8};
    const Run r = run(serial, p, 1, dir);
    row(std::string("32 KiB RAM ") + p.shown, write_data(dir / "DATA.MCT", p.size), r, nullptr);
    ok = ok && r.written;
  }
  std::printf(" 32 KiB paged packs\n");
  heading("packs");
  Run last;
  bool have = false;
  std::vector<std::pair<int, Run>> runs;
  for (int packs : {1, 2, 4, 8}) {
    const Pack p{"eprom:32k:paged", 32768, "paged"};
    const Run r = run(serial, p, packs, dir);
    const std::uint32_t bytes = write_data(dir / "DATA.MCT", p.size);
    row(std::to_string(packs) + (packs == 1 ? " pack" : " packs"), bytes, r,
        have ? &last : nullptr);
    ok = ok && r.written;
    last = r;
    have = true;
    runs.emplace_back(packs, r);
  }
  if (serial) {
    // The data file is converted once per run (a write per record), so the
    // calls the packs added beside the row before show the line alone.
    std::printf(" the host's calls per frame on the line, 32 KiB paged packs\n");
    std::printf("  %-22s %9s %12s %12s %12s\n", "packs", "frames", "reads+writes", "sleeps",
                "added r+w");
    const Run* before = nullptr;
    for (const auto& [packs, r] : runs) {
      const double f = r.frames > 0 ? static_cast<double>(r.frames) : 1.0;
      char added[32] = "";
      if (before != nullptr && r.frames > before->frames) {
        std::snprintf(added, sizeof added, "%12.2f",
                      static_cast<double>(r.calls - std::min(r.calls, before->calls)) /
                          static_cast<double>(r.frames - before->frames));
      }
      std::printf("  %-22d %9llu %12.2f %12.2f %s\n", packs,
                  static_cast<unsigned long long>(r.frames), static_cast<double>(r.calls) / f,
                  static_cast<double>(r.sleeps) / f, added);
      before = &r;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool parallel = argc < 2 || std::strcmp(argv[1], "mcput") == 0;
  const bool serial = argc < 2 || std::strcmp(argv[1], "mcputs") == 0;
  const benchfig::Scratch scratch("mcput_bench", true);
  if (!scratch.ok()) return 1;
  const fs::path& dir = scratch.path();
  bool ok = true;
  if (parallel) ok = program(false, dir) && ok;
  if (serial) ok = program(true, dir) && ok;
  return ok ? 0 : 1;
}
