// SPDX-License-Identifier: GPL-2.0-or-later
// The record walks over any pack bytes, each on a simulated bench in
// memory through the parallel link: the pack core's end search (zz_fend),
// and mcdump, mcget and mcput run whole in silence mode. Each ends with a
// documented result, reads nothing past the pack, and what it reports is
// what the pack holds:
// - zz_fend finds an end marker inside the pack or reports R_BSTRC;
// - mcdump's image is the pack's first L bytes, ending at an end marker
//   or at the pack's end;
// - mcget writes exactly the records of the named file, in pack order;
// - mcput, when its log reports the pack GOOD, left a pack whose records
//   of the file are the data file's lines, the old ones deleted, and every
//   byte ahead of the old end as it was but for those type bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "frame/frame.h"
#include "fuzz/fuzz_target.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "pack/pack.h"
#include "sim/bench.h"
#include "tools/mcdump/mcdump.h"
#include "tools/mcget/mcget.h"
#include "tools/mcput/mcput.h"
#include "tools/programs.h"

namespace {

using mc::fuzz::Bytes;

constexpr const char* kFile = "DATA";  // the database file the tools look for

struct Kind {
  const char* text;
  std::uint8_t flags;  // header flags of a good pack of the kind
  std::uint8_t units;  // header size byte
};
constexpr Kind kKinds[] = {
    {.text = "eprom:8k:paged", .flags = 0x5E, .units = 1},
    {.text = "ram:8k:paged", .flags = 0x5C, .units = 1},
    {.text = "eprom:16k:linear", .flags = 0x5A, .units = 2},
    {.text = "ram:16k:linear", .flags = 0x58, .units = 2},
};

// One record as mcput's walks read it.
struct Record {
  std::uint32_t at;  // address of its head
  std::uint8_t length, type;
  bool is_long;
  std::uint32_t body;  // bytes behind the head
};

// The records from address 10 up to the end marker (not included) or to
// where the pack can hold no further head; end_at is the end marker's
// address, or 0 when there is none.
std::vector<Record> records(const Bytes& pack, std::uint32_t& end_at) {
  std::vector<Record> out;
  end_at = 0;
  std::uint32_t pos = mc::PACK_DATA_START;
  const auto size = static_cast<std::uint32_t>(pack.size());
  while (size - pos >= 2) {
    Record r{pos, pack[pos], pack[pos + 1], (pack[pos + 1] & 0x7F) == 0, 0};
    if (!r.is_long && r.length == 0xFF && r.type == 0xFF) {
      end_at = pos;
      break;
    }
    pos += 2;
    if (r.is_long) {
      if (size - pos < 2) break;
      r.body = (std::uint32_t{pack[pos]} << 8) | pack[pos + 1];
      pos += 2;
    } else {
      // A directory entry always holds 9 bytes, whatever its length byte.
      r.body = r.type == mc::REC_DIR ? mc::REC_DIR_LEN : r.length;
    }
    out.push_back(r);
    if (size - pos < r.body) break;
    pos += r.body;
  }
  return out;
}

// The type of the file's records: the first live directory entry naming
// it; 0 when there is none, or when the pack ends inside that entry.
std::uint8_t file_type(const Bytes& pack, const std::vector<Record>& recs, bool& cut) {
  cut = false;
  for (const Record& r : recs) {
    if (r.is_long || r.type != mc::REC_DIR) continue;
    if (pack.size() - (r.at + 2) < mc::REC_DIR_LEN) {
      cut = true;
      return 0;
    }
    const std::uint8_t* e = pack.data() + r.at + 2;
    std::size_t n = 0;
    while (n < 8 && e[n] != ' ') ++n;
    bool names = n == std::strlen(kFile);
    for (std::size_t i = 0; names && i < n; ++i)
      names = mc::k_tofold(e[i]) == static_cast<std::uint8_t>(kFile[i]);
    if (names) return e[8];
  }
  return 0;
}

// Runs a tool main in this process on the bench, in the scratch
// directory, in silence mode; returns its result code.
int run(const mc::ProgramDescriptor& program, const mc::ToolMain& tool, mc::PackAccess& zz,
        std::vector<std::string> args) {
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int keys[2];
  FUZZ_CHECK(::pipe(keys) == 0);
  ::close(keys[1]);  // no keys: the end of input is Escape
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc;
  {
    mc::Frame f;
    f.zz = &zz;
    f.program = &program;
    f.screen_fd = null_fd;
    f.keyboard_fd = keys[0];
    rc = tool(f, zz, static_cast<int>(args.size()), argv.data());
  }
  ::close(keys[0]);
  return rc;
}

bool documented(int rc) {
  return rc == 0 || rc == mc::R_BADPACKS || (rc <= mc::R_BLANK && rc >= mc::R_NFILE);
}

struct Rig {
  Rig() { zz.zz_port("1"); }
  mc::sim::Bench bench;
  mc::ParallelPort port{bench, bench.clock(), bench.bios()};
  mc::ParallelPackAccess zz{port};
};

void insert(Rig& rig, int slot, const Kind& kind, const Bytes& pack) {
  mc::sim::PackOptions options;
  options.image = pack;
  rig.bench.insert(slot, mc::sim::PackKind::parse(kind.text), options);
}

// The lines of a text file of CR LF lines.
std::vector<std::string> lines_of(const Bytes& t) {
  std::vector<std::string> out;
  std::string line;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
      out.push_back(line);
      line.clear();
      ++i;
    } else {
      line += static_cast<char>(t[i]);
    }
  }
  FUZZ_CHECK(line.empty());  // every line ends with CR LF
  return out;
}

void check_fend(const Kind& kind, const Bytes& pack) {
  Rig rig;
  insert(rig, 1, kind, pack);
  rig.zz.zz_rtyp(0x80);
  if (rig.zz.zz_rsel(1) != 0) return;
  const int rc = rig.zz.zz_fend();
  FUZZ_CHECK(rc == mc::R_GOOD || rc == mc::R_BSTRC);
  if (rc == mc::R_GOOD) {
    const std::uint32_t at = rig.zz.st.zzl_fend;
    FUZZ_CHECK(at >= mc::PACK_DATA_START && at < pack.size() && pack[at] == mc::REC_END);
  }
  rig.zz.zz_poff();
}

void check_mcdump(const Kind& kind, const Bytes& pack) {
  Rig rig;
  insert(rig, 0, kind, pack);
  std::filesystem::remove("OUT.MCI");
  const int rc = run(mc::kMcdumpProgram, mc::mcdump_main, rig.zz, {"mcdump", "out", "-s"});
  FUZZ_CHECK(documented(rc));
  FUZZ_CHECK(!rig.zz.powered());
  if (rc != 0) return;
  const Bytes image = mc::fuzz::read_file("OUT.MCI");
  FUZZ_CHECK(image.size() >= 6 + mc::PACK_DATA_START);
  const std::uint32_t length = (std::uint32_t{image[3]} << 16) | (image[4] << 8) | image[5];
  FUZZ_CHECK(image.size() == 6 + length && length <= pack.size());
  FUZZ_CHECK(std::equal(image.begin() + 6, image.end(), pack.begin()));
  if (length < pack.size()) FUZZ_CHECK(pack[length - 2] == 0xFF && pack[length - 1] == 0xFF);
}

// What mcget extracts from a pack: the records of the type that the first
// directory entry naming the file gives, each ended by CR LF; nothing when
// a record it must read runs past the pack's end (R_FRPAK). A broken chain
// (a type byte 0xFF beside the end marker's, or an item ending in an erased
// byte right before the end marker) ends it: the record it cut is not
// taken, and broken says so.
std::optional<Bytes> extracted(const Bytes& pack, bool& broken) {
  Bytes out;
  broken = false;
  std::uint8_t ftype = 0;
  std::uint8_t last = 0;   // the last byte of the item before
  std::size_t taken = 0;   // out's size before the last record taken
  bool took_last = false;  // the item before was a record taken
  const auto size = static_cast<std::uint32_t>(pack.size());
  std::uint32_t pos = mc::PACK_DATA_START;
  while (pos < size) {
    if (size - pos < 2) break;
    const std::uint8_t len = pack[pos], type = pack[pos + 1];
    pos += 2;
    const bool end = len == 0xFF && type == 0xFF;
    if ((end && last == 0xFF) || (!end && (type & 0x7F) != 0 && type == 0xFF)) {
      broken = true;
      if (took_last && last == 0xFF) out.resize(taken);
      break;
    }
    took_last = false;
    // The last byte of an item whose body the pack holds whole.
    const auto body_last = [&](std::uint32_t body, std::uint8_t head_last) {
      return body != 0 && size - pos >= body ? pack[pos + body - 1] : head_last;
    };
    if ((type & 0x7F) == 0) {
      if (size - pos < 2) return std::nullopt;
      const std::uint32_t n = (std::uint32_t{pack[pos]} << 8) | pack[pos + 1];
      pos += 2;
      last = body_last(n, pack[pos - 1]);
      pos += n;
    } else if (end) {
      break;
    } else if (type == mc::REC_DIR && ftype == 0) {
      if (size - pos < mc::REC_DIR_LEN) return std::nullopt;
      const std::uint8_t* e = pack.data() + pos;
      std::size_t n = 0;
      while (n < 8 && e[n] != ' ') ++n;
      bool names = n == std::strlen(kFile);
      for (std::size_t i = 0; names && i < n; ++i)
        names = mc::k_tofold(e[i]) == static_cast<std::uint8_t>(kFile[i]);
      if (names) ftype = e[8];
      last = e[8];
      pos += mc::REC_DIR_LEN;
    } else if (type == mc::REC_DIR) {
      last = body_last(mc::REC_DIR_LEN, type);
      pos += mc::REC_DIR_LEN;
    } else if (ftype != 0 && type == ftype) {
      if (size - pos < len) return std::nullopt;
      taken = out.size();
      took_last = true;
      out.insert(out.end(), pack.begin() + pos, pack.begin() + pos + len);
      out.push_back('\r');
      out.push_back('\n');
      last = body_last(len, type);
      pos += len;
    } else {
      last = body_last(len, type);
      pos += len;
    }
  }
  return out;
}

void check_mcget(const Kind& kind, const Bytes& pack) {
  Rig rig;
  insert(rig, 1, kind, pack);
  std::filesystem::remove("DATA.MCT");
  const int rc = run(mc::kMcgetProgram, mc::mcget_main, rig.zz, {"mcget", "data", "-s", "-w1"});
  FUZZ_CHECK(documented(rc));
  FUZZ_CHECK(!rig.zz.powered());
  bool broken = false;
  const std::optional<Bytes> expect = extracted(pack, broken);
  if (!expect) {
    FUZZ_CHECK(rc == mc::R_FRPAK);
    return;
  }
  FUZZ_CHECK(rc == 0);
  FUZZ_CHECK(mc::fuzz::read_file("DATA.MCT") == *expect);
  // A broken chain is never GOOD.
  if (broken) FUZZ_CHECK(rig.zz.st.zzs_pk[1].res == mc::R_BSTRC);
}

void check_mcput(const Kind& kind, const Bytes& pack) {
  Rig rig;
  insert(rig, 1, kind, pack);
  const Bytes data = {'O', 'N', 'E', '\r', '\n', 'T', 'W', 'O', '\t', 'X', '\r', '\n'};
  mc::fuzz::write_file("DATA.MCT", data);
  std::filesystem::remove("LOG.MPL");
  const int rc =
      run(mc::kMcputProgram, mc::mcput_main, rig.zz, {"mcput", "data", "-s", "-w1", "-llog"});
  FUZZ_CHECK(documented(rc));
  FUZZ_CHECK(!rig.zz.powered());
  const Bytes after = rig.bench.bytes(1);
  FUZZ_CHECK(after.size() == pack.size());
  // The header is never touched.
  FUZZ_CHECK(std::equal(pack.begin(), pack.begin() + 10, after.begin()));
  if (rc != 0) return;
  const std::vector<std::string> log = lines_of(mc::fuzz::read_file("LOG.MPL"));
  FUZZ_CHECK(log.size() == 10);
  std::uint32_t old_end = 0;
  const std::vector<Record> old_recs = records(pack, old_end);
  bool cut = false;
  const std::uint8_t old_type = file_type(pack, old_recs, cut);
  // Whatever the outcome, ahead of the old end (or in the whole pack when
  // it had none) only type bytes of the file's old records changed, each
  // losing bit 7: nothing is written into the records that stay.
  const std::uint32_t keep = old_end != 0 ? old_end : static_cast<std::uint32_t>(pack.size());
  for (std::uint32_t a = 0; a < keep; ++a) {
    if (after[a] == pack[a]) continue;
    FUZZ_CHECK(after[a] == (pack[a] & 0x7F) && pack[a] == old_type);
  }
  // A pack that failed: the log gives its failure.
  if (log[1] != "0\t2") {
    FUZZ_CHECK(log[1][0] == '-');
    return;
  }
  // GOOD: the new entry (when the pack had none) and the records stand
  // where the old end was.
  FUZZ_CHECK(old_end != 0);
  Bytes written;
  std::uint8_t type = old_type;
  if (old_type == 0) {
    FUZZ_CHECK(old_end + 11 <= after.size());
    type = after[old_end + 10];
    written = {9, mc::REC_DIR, 'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', type};
  }
  for (const char* line : {"ONE", "TWO\tX"}) {
    written.push_back(static_cast<std::uint8_t>(std::strlen(line)));
    written.push_back(type);
    written.insert(written.end(), line, line + std::strlen(line));
  }
  FUZZ_CHECK(old_end + written.size() <= after.size());
  FUZZ_CHECK(std::equal(written.begin(), written.end(), after.begin() + old_end));
  // The records end where the pack's blank space begins: when the two
  // bytes behind them were blank, the walk finds the end marker there.
  const std::uint32_t behind = old_end + static_cast<std::uint32_t>(written.size());
  if (behind + 2 > pack.size() || pack[behind] != 0xFF || pack[behind + 1] != 0xFF) return;
  std::uint32_t new_end = 0;
  const std::vector<Record> recs = records(after, new_end);
  FUZZ_CHECK(new_end == behind);
  FUZZ_CHECK(file_type(after, recs, cut) == type && !cut);
  // The file's live records: the new lines, after any records of its type
  // that no live entry named before (a new file takes the lowest type no
  // live entry names, and with it such records); an old file's records
  // are deleted.
  auto live = [type](const Bytes& p, const std::vector<Record>& rs) {
    std::vector<std::string> out;
    for (const Record& r : rs) {
      if (!r.is_long && r.type == type && p.size() - (r.at + 2) >= r.body)
        out.emplace_back(p.begin() + r.at + 2, p.begin() + r.at + 2 + r.body);
    }
    return out;
  };
  std::vector<std::string> expect =
      old_type == 0 ? live(pack, old_recs) : std::vector<std::string>{};
  expect.insert(expect.end(), {"ONE", "TWO\tX"});
  FUZZ_CHECK(live(after, recs) == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mc::fuzz::enter_scratch_dir();
  mc::fuzz::Input in(data, size);
  const Kind& kind = kKinds[in.byte() % std::size(kKinds)];
  // A good header of the kind (its stamp and checksum from the input),
  // then the input's bytes from address 10, the rest blank.
  Bytes pack(kind.units * 8192u, 0xFF);
  pack[0] = kind.flags;
  pack[1] = kind.units;
  for (std::size_t i = 2; i < 10; ++i) pack[i] = in.byte();
  const Bytes body = in.rest();
  std::copy_n(body.begin(), std::min(body.size(), pack.size() - 10), pack.begin() + 10);

  check_fend(kind, pack);
  check_mcdump(kind, pack);
  check_mcget(kind, pack);
  check_mcput(kind, pack);
  return 0;
}
