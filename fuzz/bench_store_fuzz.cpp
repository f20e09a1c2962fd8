// SPDX-License-Identifier: GPL-2.0-or-later
// A bench directory with outside files: bench.json (the copier's faults
// among its fields), a pack description (slot1.json) and the refusal
// record, each any bytes. Opening either gives
// a bench or a BenchError (nothing else escapes, nothing crashes), leaves
// the files as they were, and a bench it gives is saved into a new
// directory and opened from there as the same bench.
#include <array>
#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"
#include "sim/bench.h"
#include "sim/store.h"

namespace {

namespace fs = std::filesystem;
using mc::fuzz::Bytes;
using mc::sim::Bench;
using mc::sim::BenchError;

constexpr int kSockets = 9;

// What a bench shows of itself; two benches alike show the same.
struct Seen {
  std::uint16_t number;
  std::uint8_t type;
  std::uint8_t model;
  std::uint16_t com1, com2;
  std::uint32_t loop;
  std::array<std::string, 2> display;
  std::vector<std::string> refused;
  std::array<std::string, kSockets> kinds;
  std::array<Bytes, kSockets + 1> bytes;
  std::array<mc::sim::PackOptions, kSockets> faults;
  std::vector<std::string> copier_faults;
};

Seen seen(Bench& b) {
  Seen s{b.config().number,
         b.config().type,
         b.config().bios.model,
         b.config().bios.com1,
         b.config().bios.com2,
         b.config().loop,
         b.display(),
         b.trace().refused,
         {},
         {},
         {},
         {}};
  for (const auto& f : b.copier_faults()) s.copier_faults.push_back(f.text());
  for (int slot = 0; slot < kSockets; ++slot) {
    if (!b.occupied(slot)) continue;
    s.kinds[slot] = b.kind(slot)->text();
    s.bytes[slot] = b.bytes(slot);
    s.faults[slot] = b.faults(slot);
  }
  s.bytes[kSockets] = b.bytes(Bench::kInternalRam);
  return s;
}

bool same(const Seen& a, const Seen& b) {
  for (int slot = 0; slot < kSockets; ++slot) {
    const auto& fa = a.faults[slot];
    const auto& fb = b.faults[slot];
    if (fa.weak_ms != fb.weak_ms || fa.dead != fb.dead || fa.erase_pulses != fb.erase_pulses)
      return false;
  }
  return a.number == b.number && a.type == b.type && a.model == b.model && a.com1 == b.com1 &&
         a.com2 == b.com2 && a.loop == b.loop && a.display == b.display && a.refused == b.refused &&
         a.kinds == b.kinds && a.bytes == b.bytes && a.copier_faults == b.copier_faults;
}

void clear_dir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
}

// Writes the part into the file, or removes the file when there is none.
void put(const fs::path& file, const Bytes* part) {
  std::error_code ec;
  if (part == nullptr) {
    fs::remove(file, ec);
  } else {
    mc::fuzz::write_file(file, *part);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = mc::fuzz::scratch_dir() / "bench";
  const fs::path copy = mc::fuzz::scratch_dir() / "copy";
  static const bool made = [&] {
    clear_dir(dir);
    mc::fuzz::write_file(dir / "ram.bin", Bytes(256 * 1024, 0));
    return true;
  }();
  (void)made;

  // First byte: the size of the pack bytes files (8 KiB to 128 KiB, or a
  // size no pack has); then bench.json, slot1.json and refused.txt, each
  // ended by a NUL byte (a part the input does not reach is no file).
  mc::fuzz::Input in(data, size);
  const std::uint8_t pick = in.byte();
  const std::size_t pack_size = (pick & 7) < 5 ? (8192u << (pick & 7)) : 1000u;
  Bytes parts[3];
  int nparts = 0;
  while (nparts < 3 && !in.empty()) parts[nparts++] = in.part(0);
  put(dir / "bench.json", nparts > 0 ? &parts[0] : nullptr);
  put(dir / "slot1.json", nparts > 1 ? &parts[1] : nullptr);
  put(dir / "refused.txt", nparts > 2 ? &parts[2] : nullptr);
  Bytes pack(pack_size);
  for (std::size_t i = 0; i < pack_size; ++i) pack[i] = static_cast<std::uint8_t>(i * 31 + pick);
  mc::fuzz::write_file(dir / "slot1-a.bin", pack);
  mc::fuzz::write_file(dir / "slot1-b.bin", pack);

  try {
    const std::optional<int> power = mc::sim::saved_power_state(dir.string());
    FUZZ_CHECK(!power || (*power >= 0 && *power <= 3));
  } catch (const BenchError&) {
  }
  const std::vector<std::string> refused = mc::sim::saved_refusals(dir.string());
  for (const std::string& line : refused) FUZZ_CHECK(line.find('\n') == std::string::npos);

  std::unique_ptr<Bench> bench;
  try {
    bench = Bench::open(dir.string());
  } catch (const BenchError&) {
  }
  // Opening reads and never writes.
  for (int i = 0; i < 3; ++i) {
    static const char* const kNames[] = {"bench.json", "slot1.json", "refused.txt"};
    if (i < nparts) FUZZ_CHECK(mc::fuzz::read_file(dir / kNames[i]) == parts[i]);
  }
  if (!bench) return 0;

  const Seen before = seen(*bench);
  FUZZ_CHECK(before.refused == refused);
  FUZZ_CHECK(before.number <= 4095 && before.type <= 15);
  for (const auto& line : before.display) FUZZ_CHECK(line.size() <= 16);
  if (bench->occupied(1)) FUZZ_CHECK(before.bytes[1] == pack);

  // Round trip: a new bench made of what this one holds, saved, opens as
  // the same bench.
  std::error_code ec;
  fs::remove_all(copy, ec);
  {
    std::unique_ptr<Bench> fresh = Bench::create(copy.string(), bench->config());
    for (int slot = 0; slot < kSockets; ++slot) {
      if (!bench->occupied(slot)) continue;
      mc::sim::PackOptions options = bench->faults(slot);
      options.image = bench->bytes(slot);
      fresh->insert(slot, *bench->kind(slot), options);
    }
    fresh->set_bytes(Bench::kInternalRam, 0, bench->bytes(Bench::kInternalRam));
    fresh->set_display(bench->display());
    fresh->set_copier_faults(bench->copier_faults());
    fresh->trace().refused = bench->trace().refused;
    fresh->save();
  }
  bench.reset();  // lets the bench directory go
  std::unique_ptr<Bench> again = Bench::open(copy.string());
  FUZZ_CHECK(same(before, seen(*again)));
  FUZZ_CHECK(mc::sim::saved_power_state(copy.string()) == std::optional<int>(0));
  return 0;
}
