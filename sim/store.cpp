// A bench kept in a directory:
//   bench.json        copier number and type, the PC's model byte, BIOS serial
//                     port words and loop speed, the power state when saved,
//                     the display's two lines
//   slotN.json        one per occupied socket N (0 = master, 1-8): the pack's
//                     kind, its faults and the name of its bytes file
//   slotN-a.bin or slotN-b.bin
//                     the pack's bytes, its whole capacity
//   ram.bin           the internal RAM, 256 KiB
//   refused.txt       what the copier refused (writes its packs did not
//                     take, and why), one line each, oldest first; there
//                     only while the record is not empty
//
// Every file is replaced atomically: a temporary file in the same directory
// is written and synced, then renamed over the old one, then the directory
// is synced. A pack's description names its bytes file, and new bytes go to
// the file the description does not name, so renaming the description is
// the one step that moves a pack from its old contents to its new ones: a
// save cut short at any point leaves every pack whole, old or new.
#include "sim/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "sim/bench.h"
#include "sim/pack_image.h"

namespace mc::sim {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSockets = 9;  // master and slots 1-8
constexpr int kInternalRam = Bench::kInternalRam;
constexpr std::uint32_t kRamSize = 256 * 1024;
constexpr std::size_t kDisplayWidth = 16;
constexpr int kFormat = 1;
const char* const kBenchFile = "bench.json";
const char* const kRamFile = "ram.bin";
const char* const kRefusedFile = "refused.txt";

std::string errno_text() { return std::strerror(errno); }

// The files of one bench directory.
class BenchDir {
 public:
  explicit BenchDir(std::string path) : path_(std::move(path)) {}

  std::string path(const std::string& name) const { return (fs::path(path_) / name).string(); }

  // The file's bytes, or nothing when it does not exist.
  std::optional<Bytes> read(const std::string& name) const {
    const std::string file = path(name);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      throw BenchError(file + ": cannot open: " + errno_text());
    }
    Bytes data;
    std::uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const std::string why = errno_text();
        ::close(fd);
        throw BenchError(file + ": cannot read: " + why);
      }
      if (n == 0) break;
      data.insert(data.end(), buf, buf + n);
    }
    ::close(fd);
    return data;
  }

  // Replaces the file atomically. With exclusive, an existing file is an
  // error and stays as it was.
  void write(const std::string& name, const Bytes& data, bool exclusive = false) const {
    const std::string file = path(name);
    const std::string temp = path("." + name + "." + std::to_string(::getpid()) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw BenchError(file + ": cannot write: " + errno_text());
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(fd, temp, file + ": cannot write: ");
      done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0) {
      if (errno != EINTR) fail(fd, temp, file + ": cannot sync: ");
    }
    if (::close(fd) != 0) fail(-1, temp, file + ": cannot write: ");
    if (exclusive) {
      if (::link(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        if (err == EEXIST) throw BenchError(path_ + " already holds a bench");
        throw BenchError(file + ": cannot create: " + std::strerror(err));
      }
      ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), file.c_str()) != 0) {
      fail(-1, temp, file + ": cannot replace: ");
    }
    sync();
  }

  void remove(const std::string& name) const {
    const std::string file = path(name);
    if (::unlink(file.c_str()) != 0) {
      if (errno == ENOENT) return;
      throw BenchError(file + ": cannot delete: " + errno_text());
    }
    sync();
  }

  // Makes renames and deletions in the directory durable.
  void sync() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw BenchError(path_ + ": cannot open: " + errno_text());
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
  }

  // Temporary files of saves whose process is gone.
  void remove_stale_temporaries() const {
    DIR* d = ::opendir(path_.c_str());
    if (d == nullptr) throw BenchError(path_ + ": cannot list: " + errno_text());
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() < 6 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0) {
        continue;
      }
      const auto dot = name.rfind('.', name.size() - 5);
      if (dot == std::string::npos || dot == 0) continue;
      const std::string pid_text = name.substr(dot + 1, name.size() - 4 - dot - 1);
      if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos ||
          pid_text.size() > 9) {
        continue;
      }
      const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
      if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : stale) ::unlink(path(name).c_str());
  }

  const std::string& dir() const { return path_; }

 private:
  [[noreturn]] static void fail(int fd, const std::string& temp, const std::string& what) {
    const std::string why = errno_text();
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw BenchError(what + why);
  }

  std::string path_;
};

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string slot_file(int slot) { return "slot" + std::to_string(slot) + ".json"; }
std::string data_file(int slot, char copy) {
  return "slot" + std::to_string(slot) + "-" + copy + ".bin";
}

// Display text is bytes as the copier shows them; in JSON each byte is the
// character of the same code (so any byte survives the round trip).
std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> utf8_to_latin1(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void check_config(const BenchConfig& config) {
  if (config.number > 4095) {
    throw BenchError("copier number " + std::to_string(config.number) + " is not in 0-4095");
  }
  if (config.type > 15) {
    throw BenchError("copier type " + std::to_string(config.type) + " is not in 0-15");
  }
}

// ---- saving ---------------------------------------------------------------

std::string describe(const PackKind& kind, const PackOptions& faults, const std::string& data) {
  ordered_json d;
  d["kind"] = kind.text();
  d["data"] = data;
  ordered_json weak = ordered_json::array();
  for (const auto& [address, ms] : faults.weak_ms) weak.push_back({address, ms});
  d["weak"] = weak;
  ordered_json dead = ordered_json::array();
  for (std::uint32_t address : faults.dead) dead.push_back(address);
  d["dead"] = dead;
  if (kind.tech == PackKind::Tech::flash) d["erase_pulses"] = faults.erase_pulses;
  return d.dump(2) + "\n";
}

// The bytes file a description on disk names, if it is one of this
// socket's two.
std::optional<std::string> named_data_file(const BenchDir& dir, int slot) {
  const auto text = dir.read(slot_file(slot));
  if (!text) return std::nullopt;
  const json d = json::parse(text->begin(), text->end(), nullptr, false);
  if (!d.is_object() || !d.contains("data") || !d["data"].is_string()) return std::nullopt;
  const std::string name = d["data"].get<std::string>();
  if (name != data_file(slot, 'a') && name != data_file(slot, 'b')) return std::nullopt;
  return name;
}

void save_socket(const Bench& bench, const BenchDir& dir, int slot) {
  const std::string a = data_file(slot, 'a');
  const std::string b = data_file(slot, 'b');
  if (!bench.occupied(slot)) {
    dir.remove(slot_file(slot));  // the pack is gone from here on
    dir.remove(a);
    dir.remove(b);
    return;
  }
  const Bytes bytes = bench.bytes(slot);
  const std::optional<std::string> current = named_data_file(dir, slot);
  std::string data = current.value_or(b);
  if (!current || dir.read(*current) != bytes) {
    data = data == a ? b : a;
    dir.write(data, bytes);
  }
  const Bytes description = to_bytes(describe(*bench.kind(slot), bench.faults(slot), data));
  if (dir.read(slot_file(slot)) != description) dir.write(slot_file(slot), description);
  dir.remove(data == a ? b : a);
}

Bytes bench_description(const Bench& bench) {
  const BenchConfig& c = bench.config();
  const auto display = bench.display();
  ordered_json d;
  d["format"] = kFormat;
  d["number"] = c.number;
  d["type"] = c.type;
  d["model"] = c.bios.model;
  d["com1"] = c.bios.com1;
  d["com2"] = c.bios.com2;
  d["loop"] = c.loop;
  d["power"] = bench.power_state();
  d["display"] = {latin1_to_utf8(display[0]), latin1_to_utf8(display[1])};
  return to_bytes(d.dump(2) + "\n");
}

// The refusal record: one line per refusal (the bench's texts hold no line
// breaks).
void save_refusals(Bench& bench, const BenchDir& dir) {
  const std::vector<std::string>& refused = bench.trace().refused;
  if (refused.empty()) {
    dir.remove(kRefusedFile);
    return;
  }
  std::string text;
  for (const std::string& line : refused) text += line + "\n";
  const Bytes bytes = to_bytes(text);
  if (dir.read(kRefusedFile) != bytes) dir.write(kRefusedFile, bytes);
}

std::vector<std::string> read_refusals(const BenchDir& dir) {
  std::vector<std::string> lines;
  const auto text = dir.read(kRefusedFile);
  if (!text) return lines;
  std::string line;
  for (const std::uint8_t c : *text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Writes the whole bench; with creating, bench.json must not exist yet and
// is written last, so a directory only holds a bench once it is complete.
void save_all(Bench& bench, bool creating) {
  const BenchDir dir(bench.directory());
  dir.remove_stale_temporaries();
  for (int slot = 0; slot < kSockets; ++slot) save_socket(bench, dir, slot);
  const Bytes ram = bench.bytes(kInternalRam);
  if (dir.read(kRamFile) != ram) dir.write(kRamFile, ram);
  save_refusals(bench, dir);
  const Bytes description = bench_description(bench);
  if (creating) {
    dir.write(kBenchFile, description, /*exclusive=*/true);
  } else if (dir.read(kBenchFile) != description) {
    dir.write(kBenchFile, description);
  }
}

std::unique_ptr<Bench> new_bench_in(const std::string& dir, const BenchConfig& config) {
  check_config(config);
  if (dir.empty()) throw BenchError("no bench directory given");
  if (Bench::exists(dir)) throw BenchError(dir + " already holds a bench");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    throw BenchError(dir + ": cannot make the bench directory" +
                     (ec ? ": " + ec.message() : std::string()));
  }
  auto bench = std::make_unique<Bench>(config);
  bench->set_directory(dir);
  return bench;
}

// ---- opening --------------------------------------------------------------

std::uint32_t number_in(const json& v, const std::string& what, std::uint32_t min,
                        std::uint32_t max) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() < min || v.get<std::uint64_t>() > max) {
    throw BenchError(what + " must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not " + v.dump());
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// A field of a description: a whole number from min to max.
std::uint32_t number_field(const json& d, const std::string& file, const char* name,
                           std::uint32_t min, std::uint32_t max) {
  const std::string what = file + ": field \"" + name + "\"";
  if (!d.contains(name)) throw BenchError(what + " is missing");
  return number_in(d[name], what, min, max);
}

json parse_object(const Bytes& text, const std::string& file) {
  json d;
  try {
    d = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    throw BenchError(file + ": not valid JSON: " + e.what());
  }
  if (!d.is_object()) throw BenchError(file + ": not a JSON object");
  return d;
}

BenchConfig read_config(const json& d, const std::string& file) {
  number_field(d, file, "format", kFormat, kFormat);
  BenchConfig c;
  c.number = static_cast<std::uint16_t>(number_field(d, file, "number", 0, 4095));
  c.type = static_cast<std::uint8_t>(number_field(d, file, "type", 0, 15));
  c.bios.model = static_cast<std::uint8_t>(number_field(d, file, "model", 0, 0xFF));
  c.bios.com1 = static_cast<std::uint16_t>(number_field(d, file, "com1", 0, 0xFFFF));
  c.bios.com2 = static_cast<std::uint16_t>(number_field(d, file, "com2", 0, 0xFFFF));
  c.loop = number_field(d, file, "loop", 0, 0xFFFF);
  // The power state is a record of the last run; a copier starts off.
  if (d.contains("power")) number_field(d, file, "power", 0, 3);
  return c;
}

std::array<std::string, 2> read_display(const json& d, const std::string& file) {
  const std::string what = file + ": field \"display\"";
  if (!d.contains("display")) throw BenchError(what + " is missing");
  const json& v = d["display"];
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) {
    throw BenchError(what + " must be a list of two lines");
  }
  std::array<std::string, 2> lines;
  for (int i = 0; i < 2; ++i) {
    const auto line = utf8_to_latin1(v[i].get<std::string>());
    if (!line || line->size() > kDisplayWidth) {
      throw BenchError(what + ": line " + std::to_string(i + 1) + " must be at most " +
                       std::to_string(kDisplayWidth) + " characters of codes 0-255");
    }
    lines[i] = *line;
  }
  return lines;
}

void open_socket(Bench& bench, const BenchDir& dir, int slot) {
  const std::string name = slot_file(slot);
  const auto text = dir.read(name);
  if (!text) return;
  const std::string file = dir.path(name);
  const json d = parse_object(*text, file);

  if (!d.contains("kind") || !d["kind"].is_string()) {
    throw BenchError(file + ": field \"kind\" must be a pack kind text");
  }
  PackKind kind;
  try {
    kind = PackKind::parse(d["kind"].get<std::string>());
  } catch (const BenchError& e) {
    throw BenchError(file + ": field \"kind\": " + e.what());
  }

  if (!d.contains("data") || !d["data"].is_string() ||
      (d["data"] != data_file(slot, 'a') && d["data"] != data_file(slot, 'b'))) {
    throw BenchError(file + ": field \"data\" must be \"" + data_file(slot, 'a') + "\" or \"" +
                     data_file(slot, 'b') + "\"");
  }
  const std::string data_name = d["data"].get<std::string>();
  const std::string data_path = dir.path(data_name);
  auto bytes = dir.read(data_name);
  if (!bytes) throw BenchError(data_path + ": missing (named by " + name + ")");
  if (bytes->size() != kind.size) {
    throw BenchError(data_path + ": holds " + std::to_string(bytes->size()) + " bytes, but a " +
                     kind.text() + " pack holds " + std::to_string(kind.size));
  }

  PackOptions options;
  const std::uint32_t last = kind.size - 1;
  if (d.contains("weak")) {
    const json& weak = d["weak"];
    if (!weak.is_array()) throw BenchError(file + ": field \"weak\" must be a list");
    for (const json& pair : weak) {
      if (!pair.is_array() || pair.size() != 2) {
        throw BenchError(file + ": field \"weak\" must hold [address, ms] pairs, not " +
                         pair.dump());
      }
      const std::uint32_t address = number_in(pair[0], file + ": field \"weak\": address", 0, last);
      options.weak_ms[address] =
          number_in(pair[1], file + ": field \"weak\": ms", 1, 0xFFFFFFFFu / 1000u);
    }
  }
  if (d.contains("dead")) {
    const json& dead = d["dead"];
    if (!dead.is_array()) throw BenchError(file + ": field \"dead\" must be a list");
    for (const json& address : dead) {
      options.dead.insert(number_in(address, file + ": field \"dead\": address", 0, last));
    }
  }
  if (d.contains("erase_pulses")) {
    options.erase_pulses = number_field(d, file, "erase_pulses", 1, 0xFFFFFFFFu);
  }
  options.image = std::move(*bytes);
  try {
    bench.insert(slot, kind, options);
  } catch (const BenchError& e) {
    throw BenchError(file + ": " + e.what());
  }
}

// ---- the demo packs ---------------------------------------------------------

// 14 March 1994, 10:30:00.
constexpr TimeStamp kDemoStamp = {14, 3, 94, 10, 30, 0};

Bytes demo_database(std::uint32_t capacity) {
  const std::uint8_t flags =
      kFlagGen2 | 0x20 | kFlagNotBoot | kFlagWritable | kFlagPaged | kFlagEprom;  // 0x7E
  PackImage p(capacity);
  p.header(flags, static_cast<std::uint8_t>(capacity / 8192), kDemoStamp)
      .directory("MAIN", kTypeMain)
      .directory("CONTACTS", 0x91)
      .record(0x91, "Ada Lovelace\tAnalytical Engines\t+44 20 7946 0101")
      .record(0x91, "Charles Babbage\tDifference Works\t+44 20 7946 0102")
      .record(0x91, "Grace Hopper\tCompiler Office\t+1 202 555 0103")
      .record(0x91, "Alan Turing\tBletchley Park\t+44 1908 640404")
      .end();
  return p.bytes();
}

Bytes demo_ram_pack(std::uint32_t capacity) {
  const std::uint8_t flags = kFlagGen2 | 0x20 | kFlagNotBoot | kFlagWritable | kFlagPaged;  // 0x7C
  PackImage p(capacity);
  p.header(flags, static_cast<std::uint8_t>(capacity / 8192), kDemoStamp)
      .directory("MAIN", kTypeMain)
      .end();
  return p.bytes();
}

}  // namespace

std::unique_ptr<Bench> Bench::create(const std::string& dir, const BenchConfig& config) {
  auto bench = new_bench_in(dir, config);
  save_all(*bench, /*creating=*/true);
  return bench;
}

std::unique_ptr<Bench> Bench::create_demo(const std::string& dir) {
  auto bench = new_bench_in(dir, BenchConfig{});
  const PackKind eprom32 = PackKind::parse("eprom:32k:paged");
  PackOptions database;
  database.image = demo_database(eprom32.size);
  bench->insert(0, eprom32, database);
  for (int slot = 1; slot <= 3; ++slot) bench->insert(slot, eprom32, database);
  bench->insert(4, eprom32);
  const PackKind ram64 = PackKind::parse("ram:64k:paged");
  PackOptions ram;
  ram.image = demo_ram_pack(ram64.size);
  bench->insert(5, ram64, ram);
  save_all(*bench, /*creating=*/true);
  return bench;
}

bool Bench::exists(const std::string& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(dir) / kBenchFile, ec);
}

std::unique_ptr<Bench> Bench::open(const std::string& dir) {
  const BenchDir d(dir);
  const std::string file = d.path(kBenchFile);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw BenchError(dir + ": no bench here (no such directory)");
  const auto text = d.read(kBenchFile);
  if (!text) throw BenchError(dir + ": no bench here (" + file + " is missing)");
  const json description = parse_object(*text, file);
  const BenchConfig config = read_config(description, file);
  const auto display = read_display(description, file);

  auto bench = std::make_unique<Bench>(config);
  for (int slot = 0; slot < kSockets; ++slot) open_socket(*bench, d, slot);

  const auto ram = d.read(kRamFile);
  if (!ram) throw BenchError(d.path(kRamFile) + ": missing");
  if (ram->size() != kRamSize) {
    throw BenchError(d.path(kRamFile) + ": holds " + std::to_string(ram->size()) +
                     " bytes, the internal RAM " + std::to_string(kRamSize));
  }
  bench->set_bytes(kInternalRam, 0, *ram);
  bench->set_display(display);
  bench->trace().refused = read_refusals(d);
  bench->set_directory(dir);
  return bench;
}

std::optional<int> saved_power_state(const std::string& dir) {
  const BenchDir d(dir);
  const std::string file = d.path(kBenchFile);
  const auto text = d.read(kBenchFile);
  if (!text) throw BenchError(dir + ": no bench here (" + file + " is missing)");
  const json description = parse_object(*text, file);
  if (!description.contains("power")) return std::nullopt;
  return static_cast<int>(number_field(description, file, "power", 0, 3));
}

std::vector<std::string> saved_refusals(const std::string& dir) {
  return read_refusals(BenchDir(dir));
}

void Bench::save() {
  if (directory().empty()) return;
  save_all(*this, /*creating=*/false);
}

}  // namespace mc::sim
