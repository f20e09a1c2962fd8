// SPDX-License-Identifier: GPL-2.0-or-later
// How long mcdump takes to save a master pack filled with records (32 KiB
// paged and linear; 128 KiB segmented EPROM and RAM packs, paged and
// linear): host time, bench time, and the
// limit: the bench time of the sequence the save prescribes (bench/
// parallel_sequence.h), with the ratio of the two. The sequence: the
// connection's opening, the packs off and the copier test, the master's
// header read, the read position set to 0, the walk's reads of 1024 bytes
// from there until the window that holds the end marker, and the packs off
// twice (the save's end and the run's). Beside it, from the bench's trace,
// the port accesses and segment changes.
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
#include "bench/parallel_sequence.h"
#include "bench/records_pack.h"
#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "tools/mcdump/mcdump.h"
#include "tools/programs.h"

namespace {

constexpr std::uint64_t kSegmentWaitUs = 100000;
constexpr int kRounds = 5;

// The save's sequence for this master (the bytes in use, end marker last).
std::uint64_t sequence_us(const std::vector<std::uint8_t>& pack) {
  benchseq::ParallelSequence q;
  q.port();
  q.poff();
  q.gtst();
  q.rtyp(mc::PT_HEADER);
  q.rsel(0, pack.data());
  q.radd(0);
  const auto last = static_cast<std::uint32_t>(pack.size() - 1);  // the marker's second byte
  for (std::uint32_t windows = last / 1024 + 1; windows != 0; --windows) q.read(1024);
  q.poff();
  q.poff();
  return q.us;
}

struct Result {
  double host_ms = 0, bench_ms = 0, limit_ms = 0, access_ms = 0, segment_ms = 0;
  double accesses = 0, segments = 0;
  bool good = true;
};

Result measure(const std::string& kind, std::uint32_t size, std::uint32_t used, bool linear,
               bool ram, const std::string& image) {
  std::vector<std::uint8_t> pack = benchpack::records_pack(size, used);
  if (linear || ram) {
    pack[0] = static_cast<std::uint8_t>((linear ? 0x5A : 0x5E) & (ram ? ~0x02 : 0xFF));
    const std::uint16_t sum = mc::header_checksum(pack.data());
    pack[8] = static_cast<std::uint8_t>(sum >> 8);
    pack[9] = static_cast<std::uint8_t>(sum);
  }
  mc::sim::Bench bench;
  mc::sim::PackOptions options;
  options.image = pack;
  bench.insert(0, mc::sim::PackKind::parse(kind), options);

  double host_s = 0;
  std::uint64_t bench_us = 0, accesses = 0, segments = 0;
  Result r;
  for (int round = 0; round < kRounds; ++round) {
    mc::ParallelPort port(bench, bench.clock(), bench.bios());
    mc::ParallelPackAccess zz(port);
    mc::Frame frame;
    frame.zz = &zz;
    frame.program = &mc::kMcdumpProgram;
    std::string a0 = "mcdump", a1 = "-s", a2 = image;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};

    bench.trace().reset();
    const std::uint64_t b0 = bench.clock().now_us();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = mc::mcdump_main(frame, zz, 3, argv);
    host_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bench_us += bench.clock().now_us() - b0;
    accesses += bench.trace().port_accesses;
    segments += bench.trace().segment_load_count;

    std::ifstream in(image, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    r.good = r.good && rc == 0 && file.size() == pack.size() + 6 &&
             std::equal(pack.begin(), pack.end(), file.begin() + 6);
  }
  r.host_ms = host_s * 1e3 / kRounds;
  r.bench_ms = static_cast<double>(bench_us) / 1e3 / kRounds;
  r.limit_ms = static_cast<double>(sequence_us(pack)) / 1e3;
  r.accesses = static_cast<double>(accesses) / kRounds;
  r.segments = static_cast<double>(segments) / kRounds;
  r.access_ms = r.accesses / 1e3;
  r.segment_ms = r.segments * static_cast<double>(kSegmentWaitUs) / 1e3;
  return r;
}

}  // namespace

int main() {
  std::optional<benchfig::Scratch> scratch;
  scratch.emplace("mcdumpbench");
  if (!scratch->ok()) return 1;
  const std::string image = (scratch->path() / "BENCH.MCI").string();

  struct Kind {
    const char* kind;
    std::uint32_t size;
    std::uint32_t used;  // 0: the whole pack
    bool linear;
    bool ram;
    const char* shown;
  };
  bool good = true;
  std::printf("mcdump of a master pack filled with records, mean of %d runs:\n", kRounds);
  std::printf("  %-26s %10s %10s %7s %9s %10s %10s\n", "master", "bench ms", "limit ms", "ratio",
              "host ms", "accesses", "segments");
  for (const Kind& k :
       {Kind{"eprom:32k:paged", 32768, 0, false, false, "32 KiB paged"},
        Kind{"eprom:32k:linear", 32768, 0, true, false, "32 KiB linear"},
        Kind{"eprom:128k", 131072, 0, false, false, "128 KiB segmented"},
        Kind{"eprom:128k:linear", 131072, 0, true, false, "128 KiB seg linear"},
        Kind{"ram:128k", 131072, 0, false, true, "128 KiB seg RAM"},
        Kind{"ram:128k:linear", 131072, 0, true, true, "128 KiB seg lin RAM"},
        // The last window far into a segment: read again there.
        Kind{"eprom:128k", 131072, 0xBB00, false, false, "128 KiB seg, 47 KiB used"},
        Kind{"eprom:128k:linear", 131072, 0xBB00, true, false, "128 KiB seg lin, 47 KiB"},
        Kind{"ram:128k:linear", 131072, 0xBB00, true, true, "128 KiB lin RAM, 47 KiB"},
        Kind{"eprom:128k:linear", 131072, 0x7B00, true, false, "128 KiB seg lin, 31 KiB"},
        // The last window ends a segment: the read loaded the next, blank
        // one, and the header's segment is loaded again.
        Kind{"eprom:128k", 131072, 0xFF00, false, false, "128 KiB seg, 64 KiB used"}}) {
    const Result r = measure(k.kind, k.size, k.used, k.linear, k.ram, image);
    std::printf("  %-26s %10.1f %10.1f %7.3f %9.1f %10.0f %10.0f%s\n", k.shown, r.bench_ms,
                r.limit_ms, r.bench_ms / r.limit_ms, r.host_ms, r.accesses, r.segments,
                r.good ? "" : "  [IMAGE MISMATCH]");
    good = good && r.good;
  }
  scratch.reset();
  return good ? 0 : 1;
}
