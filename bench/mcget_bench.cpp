// SPDX-License-Identifier: GPL-2.0-or-later
// mcget over one to eight full packs on a simulated bench (EPROM packs of
// 32, 64 and 128 KiB, paged and linear; RAM packs of 128 KiB): the host time of the run, the bench
// time it takes, and the limit: the bench time of the sequence the extraction prescribes (bench/
// parallel_sequence.h), with the ratio of the two. The sequence: the
// connection's opening, the copier test, the packs off at the prompt, each
// slot's header read (the initial test, empty ones too), the packs off,
// then for each pack
// its selection and the walk's reads of 1024 bytes from address 0 until the
// window that holds the end marker, and the packs off twice (the batch's
// end and the run's). Beside it, the bench's own trace: port cycles (1 us
// per access), segment waits and settling waits.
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
#include "bench/parallel_sequence.h"
#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "tools/mcget/mcget.h"
#include "tools/programs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 3;

// A GEN2 EPROM or RAM pack filled with records of MAIN and of DATA up to
// its last kilobyte, so the walk reads nearly the whole pack.
std::vector<std::uint8_t> full_pack(int slot, std::uint32_t size, bool linear, bool ram) {
  const std::uint8_t flags =
      static_cast<std::uint8_t>((linear ? 0x5A : 0x5E) & (ram ? ~0x02 : 0xFF));
  mc::sim::PackImage p(size);
  p.header(flags, static_cast<std::uint8_t>(size / 8192), {1, 1, 100, 12, 0, 0})
      .directory("MAIN", 0x90)
      .directory("DATA", 0x91);
  for (int n = 0; p.position() < size - 1024; ++n) {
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

// The extraction's sequence over these packs (slots 1 on).
std::uint64_t sequence_us(const std::vector<std::vector<std::uint8_t>>& packs) {
  benchseq::ParallelSequence q;
  q.port();
  q.gtst();
  q.poff();
  // The initial test reads every slot's header; an empty socket reads 0.
  const std::uint8_t none[10] = {};
  q.rtyp(mc::PT_HEADER);
  for (std::size_t i = 0; i < 8; ++i) {
    q.rsel(static_cast<int>(i + 1), i < packs.size() ? packs[i].data() : none);
  }
  q.poff();
  q.rtyp(mc::PT_HEADER);
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const std::vector<std::uint8_t>& p = packs[i];
    q.rsel(static_cast<int>(i + 1), p.data());
    // The end marker: its two bytes are the last the walk needs.
    std::uint32_t end = mc::PACK_DATA_START;
    while (end + 1 < p.size() && !(p[end] == 0xFF && p[end + 1] == 0xFF)) {
      end += (p[end + 1] & 0x7F) == 0    ? 4u + ((p[end + 2] << 8) | p[end + 3])
             : p[end + 1] == mc::REC_DIR ? 2u + mc::REC_DIR_LEN
                                         : 2u + p[end];
    }
    for (std::uint32_t windows = (end + 1) / 1024 + 1; windows != 0; --windows) q.read(1024);
  }
  q.poff();
  q.poff();
  return q.us;
}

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

Figures measure(std::uint32_t size, bool linear, bool ram, int packs, std::uint64_t& limit_us,
                std::uint64_t& records) {
  mc::sim::Bench bench;
  std::vector<std::vector<std::uint8_t>> images;
  for (int slot = 1; slot <= packs; ++slot) {
    mc::sim::PackOptions options;
    options.image = full_pack(slot, size, linear, ram);
    images.push_back(options.image);
    const std::string kind = std::string(ram ? "ram:" : "eprom:") + std::to_string(size / 1024) +
                             "k:" + (linear ? "linear" : "paged");
    bench.insert(slot, mc::sim::PackKind::parse(kind), options);
  }
  limit_us = sequence_us(images);
  Figures best;
  for (int round = 0; round < kRounds; ++round) {
    const Figures f = run_once(bench);
    if (round == 0 || f.host_s < best.host_s) best = f;
  }
  records = 0;
  for (const auto& e : fs::directory_iterator(fs::current_path())) {
    if (e.path().extension() == ".MCT") {
      std::FILE* in = std::fopen(e.path().c_str(), "rb");
      if (in == nullptr) continue;
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        records += static_cast<std::uint64_t>(std::count(buf, buf + n, '\n'));
      std::fclose(in);
      fs::remove(e.path());
    }
  }
  return best;
}

}  // namespace

int main() {
  std::optional<benchfig::Scratch> scratch;
  scratch.emplace("mcget_bench", true);
  if (!scratch->ok()) return 1;

  bool ok = true;
  std::printf("mcget over full packs: bench time against the extraction's sequence\n");
  std::printf("  %-23s %8s %10s %10s %7s %9s %9s %9s %9s\n", "packs", "lines", "bench s", "limit s",
              "ratio", "host ms", "ports s", "segment s", "settle s");
  struct Kind {
    std::uint32_t size;
    bool linear;
    bool ram;
  };
  for (const Kind k :
       {Kind{32768, false, false}, Kind{32768, true, false}, Kind{65536, false, false},
        Kind{65536, true, false}, Kind{131072, false, false}, Kind{131072, true, false},
        Kind{131072, false, true}, Kind{131072, true, true}}) {
    for (const int packs : {1, 2, 4, 8}) {
      std::uint64_t limit_us = 0, records = 0;
      const std::uint32_t size = k.size;
      const Figures f = measure(size, k.linear, k.ram, packs, limit_us, records);
      const double bench_s = static_cast<double>(f.bench_us) * 1e-6;
      const double limit_s = static_cast<double>(limit_us) * 1e-6;
      char what[32];
      std::snprintf(what, sizeof what, "%d x %u KiB %s%s%s", packs, size / 1024,
                    size > 65536 ? "seg " : "", k.linear ? "lin" : "pag", k.ram ? " RAM" : "");
      std::printf("  %-23s %8llu %10.3f %10.3f %7.3f %9.1f %9.3f %9.3f %9.3f%s\n", what,
                  static_cast<unsigned long long>(records), bench_s, limit_s, bench_s / limit_s,
                  f.host_s * 1e3, static_cast<double>(f.accesses) * 1e-6,
                  static_cast<double>(f.segment_loads) * 0.1,
                  static_cast<double>(f.settle_us) * 1e-6, f.result == 0 ? "" : "  [FAILED]");
      ok = ok && f.result == 0;
    }
  }
  scratch.reset();
  return ok ? 0 : 1;
}
