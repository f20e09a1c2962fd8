// SPDX-License-Identifier: GPL-2.0-or-later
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
//   bench.lock        the lock a program holds while it works on the bench
//                     (empty; the kernel keeps the lock), and on its first
//                     byte the claim on the copier's link: mcrig serve
//                     holds it alone while it offers the copier on its
//                     terminal (its process and terminal are then the
//                     file's text), a program that drives the copier
//                     in-process holds a share of it for its run; so the
//                     bench is never driven over two links at once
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
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/protected_link.h"
#include "sim/bench.h"
#include "sim/faults.h"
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

// Largest description files the bench reads: bench.json holds a few
// numbers and the display; a pack's description lists its faults, a few
// bytes for each address of the largest pack. A pack's bytes file holds its
// kind's capacity and the internal RAM's its 256 KiB: nothing larger is read.
constexpr std::size_t kBenchFileMax = 64u << 10;
constexpr std::size_t kDescriptionMax = 16u << 20;
constexpr std::size_t kRefusalsMax = 1u << 20;  // the trace keeps a thousand short lines

// Whether name is one of the files a bench directory holds (bench.json,
// ram.bin, refused.txt, slotN.json, slotN-a.bin, slotN-b.bin).
bool is_bench_file(const std::string& name);

// The files of one bench directory. Every file is read only when it is a
// regular file (no symbolic link followed, no device or FIFO opened for
// long) of a size the bench can hold.
class BenchDir {
 public:
  explicit BenchDir(std::string path) : path_(std::move(path)) {}

  std::string path(const std::string& name) const { return (fs::path(path_) / name).string(); }

  // The file's bytes, or nothing when it does not exist. A file larger
  // than limit is refused; room says what holds limit bytes.
  std::optional<Bytes> read(
      const std::string& name, std::size_t limit,
      const std::string& room = "bytes a bench file of its kind holds") const {
    const std::string file = path(name);
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      if (errno == ELOOP) throw BenchError(file + ": refused: a symbolic link, not a bench file");
      throw BenchError(file + ": cannot open: " + errno_text());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const std::string why = errno_text();
      ::close(fd);
      throw BenchError(file + ": cannot open: " + why);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      throw BenchError(file + ": refused: not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
      ::close(fd);
      throw BenchError(file + ": refused: holds " + std::to_string(st.st_size) +
                       " bytes, more than the " + std::to_string(limit) + " " + room);
    }
    Bytes data(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
      // One byte of room beyond the size seen, to notice a file that grew.
      if (done == data.size()) data.resize(std::min(limit + 1, data.size() + 65536));
      if (done == data.size()) break;
      const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const std::string why = errno_text();
        ::close(fd);
        throw BenchError(file + ": cannot read: " + why);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done > limit) {
      throw BenchError(file + ": refused: holds more than the " + std::to_string(limit) + " " +
                       room);
    }
    data.resize(done);
    return data;
  }

  // Replaces the file atomically. With exclusive, an existing file is an
  // error and stays as it was. The temporary file is created exclusively,
  // so nothing planted at its name is followed or written.
  void write(const std::string& name, const Bytes& data, bool exclusive = false) const {
    const std::string file = path(name);
    const std::string temp = path("." + name + "." + std::to_string(::getpid()) + ".tmp");
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) break;
      // A name of this process's own can only hold what a save of an
      // earlier process of the same number left, or something planted:
      // the entry goes (a symbolic link itself, never what it points to).
      if (errno != EEXIST || attempt == 2 || ::unlink(temp.c_str()) != 0) {
        throw BenchError(file + ": cannot write: " + errno_text());
      }
    }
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

  // Removes a file that a save cut short may have left, when it is there;
  // a bench that cannot be written keeps it.
  void tidy(const std::string& name) const {
    struct stat st {};
    if (::lstat(path(name).c_str(), &st) != 0) return;
    if (::unlink(path(name).c_str()) == 0) sync();
  }

  // Makes renames and deletions in the directory durable.
  void sync() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw BenchError(path_ + ": cannot open: " + errno_text());
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
  }

  // Temporary files of saves whose process is gone: ".NAME.PID.tmp" for
  // the names of the bench's own files only, since the directory may be
  // shared with other programs that name their temporaries alike.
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
      if (dot == std::string::npos || dot == 0 || !is_bench_file(name.substr(1, dot - 1))) continue;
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

bool is_bench_file(const std::string& name) {
  if (name == kBenchFile || name == kRamFile || name == kRefusedFile) return true;
  for (int slot = 0; slot < kSockets; ++slot) {
    if (name == slot_file(slot) || name == data_file(slot, 'a') || name == data_file(slot, 'b'))
      return true;
  }
  return false;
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

// ---- holding the bench ------------------------------------------------------

const char* const kLockFile = "bench.lock";
constexpr std::size_t kServeTextMax = 256;
constexpr int kDefaultWaitSeconds = 30;

HoldWait& program_hold_wait() {
  static HoldWait wait;
  return wait;
}

thread_local const HoldWait* thread_hold_wait = nullptr;

const HoldWait& hold_wait() {
  return thread_hold_wait != nullptr ? *thread_hold_wait : program_hold_wait();
}

// Says once that the bench is waited for, where the wait's notice goes.
void tell_waiting(const std::string& dir, const char* how, int seconds) {
  const std::string text = hold_wait().who + ": the simulated bench " + dir + " is " + how +
                           " another program; waiting up to " + std::to_string(seconds) +
                           " s for it\n";
  if (hold_wait().notice) return hold_wait().notice(text);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Seconds a program waits for a bench another one holds (MCLOCKWAIT).
int wait_seconds() {
  const char* env = std::getenv("MCLOCKWAIT");
  if (env == nullptr || env[0] == '\0') return kDefaultWaitSeconds;
  const std::string text = env;
  if (text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw BenchError("MCLOCKWAIT=" + text + " is not a number of seconds");
  }
  return std::stoi(text);
}

void pause_briefly() {
  timespec t{0, 20 * 1000 * 1000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    if (hold_wait().poll) return;  // let the poll see what interrupted
  }
}

std::uint64_t monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

// Waits while another holds the bench, as long as MCLOCKWAIT says:
// taken() tries once more (it may throw what makes waiting pointless);
// how says what the other does ("in use by", "driven by"). The notice
// goes out once; the wait's poll runs around each pause (a break ends the
// wait). BenchError when the time is up.
template <class Taken>
void wait_for_bench(const std::string& dir, const char* how, Taken&& taken) {
  const int seconds = wait_seconds();
  const std::uint64_t deadline = monotonic_ms() + static_cast<std::uint64_t>(seconds) * 1000u;
  bool told = false;
  while (!taken()) {
    if (monotonic_ms() >= deadline) {
      throw BenchError(dir + ": the simulated bench is still " + how + " another program after " +
                       std::to_string(seconds) + " s (MCLOCKWAIT); try again when it is free");
    }
    if (!told) {
      tell_waiting(dir, how, seconds);
      told = true;
    }
    if (hold_wait().poll) hold_wait().poll();
    pause_briefly();
    if (hold_wait().poll) hold_wait().poll();
  }
}

}  // namespace

// What a bench kept in a directory knows of its files: the advisory lock
// that makes it this program's (held only while the program works on it),
// and the files as they were when last read or written, so that a save
// writes only what changed and taking the bench again reloads only what
// others changed.
struct Bench::Session {
  struct Socket {
    Bytes description;  // slotN.json as on disk
    std::string data;   // the bytes file it names
    Bytes bytes;
  };
  std::string dir;
  int lock_fd = -1;
  bool held = false;
  bool serving = false;  // lock_fd holds the link's claim alone
  std::array<std::optional<Socket>, kSockets> sockets;
  std::optional<Bytes> ram;
  std::optional<Bytes> refused;
  std::optional<Bytes> bench_file;

  explicit Session(std::string d) : dir(std::move(d)) {}
  static void attach(Bench& bench, std::shared_ptr<Session> session) {
    bench.session_ = std::move(session);
  }
  ~Session() {
    if (lock_fd >= 0) {
      if (serving && ::ftruncate(lock_fd, 0) != 0) {
        // The text names a claim that closing the file ends anyway.
      }
      ::close(lock_fd);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string lock_path() const { return (fs::path(dir) / kLockFile).string(); }

  // Opens a lock file of the bench, made when missing; -1 when there is
  // none and this program cannot make one.
  static int open_lock_file(const std::string& file) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
      // A bench this program cannot write: the lock is still shared with
      // those who can, through a lock file they made.
      fd = ::open(file.c_str(), O_RDONLY | flags);
      // No lock file (a bench from before locks, never opened by its
      // owner since): there is no lock to share; the bench is read as is.
      if (fd < 0 && errno == ENOENT) return -1;
    }
    if (fd < 0) {
      if (errno == ELOOP) throw BenchError(file + ": refused: a symbolic link, not a lock file");
      throw BenchError(file + ": cannot open: " + errno_text());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw BenchError(file + ": refused: not a regular file");
    }
    return fd;
  }

  // Whether fd is still the file the name leads to (a lock file deleted
  // and made anew is another lock: the one others take now counts).
  static bool still_named(int fd, const std::string& file) {
    struct stat mine {
    }, named{};
    return ::fstat(fd, &mine) != 0 || (::stat(file.c_str(), &named) == 0 &&
                                       named.st_ino == mine.st_ino && named.st_dev == mine.st_dev);
  }

  void open_lock() {
    if (lock_fd >= 0) return;
    lock_fd = open_lock_file(lock_path());
  }

  // Takes the lock, waiting for another holder as long as MCLOCKWAIT
  // says; BenchError when the time is up.
  void lock() {
    if (held) return;
    open_lock();
    if (lock_fd < 0) {
      held = true;
      return;
    }
    wait_for_bench(dir, "in use by", [&] {
      while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throw BenchError(lock_path() + ": cannot lock: " + errno_text());
        return false;
      }
      return true;
    });
    // A lock file deleted and made anew meanwhile is another lock: the
    // one others take now is the one that counts.
    if (!still_named(lock_fd, lock_path())) {
      ::close(lock_fd);
      lock_fd = -1;
      return lock();
    }
    held = true;
  }

  void unlock() {
    if (!held) return;
    held = false;
    if (lock_fd >= 0) ::flock(lock_fd, LOCK_UN);
  }
};

namespace {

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
  if (kind.tech == PackKind::Tech::flash) {
    d["erase_pulses"] = faults.erase_pulses;
    ordered_json program = ordered_json::array();
    for (const auto& [address, us] : faults.program_us) program.push_back({address, us});
    d["program_us"] = program;
  }
  return d.dump(2) + "\n";
}

using Stored = std::optional<Bench::Session::Socket>;

// Writes what changed in one socket since it was last read or written.
void save_socket(const Bench& bench, const BenchDir& dir, int slot, Stored& stored) {
  const std::string a = data_file(slot, 'a');
  const std::string b = data_file(slot, 'b');
  if (!bench.occupied(slot)) {
    if (!stored) return;
    dir.remove(slot_file(slot));  // the pack is gone from here on
    dir.remove(stored->data);
    stored.reset();
    return;
  }
  Bench::Session::Socket now;
  now.bytes = bench.bytes(slot);
  const bool new_bytes = !stored || stored->bytes != now.bytes;
  now.data = !stored ? a : !new_bytes ? stored->data : stored->data == a ? b : a;
  now.description = to_bytes(describe(*bench.kind(slot), bench.faults(slot), now.data));
  if (new_bytes) dir.write(now.data, now.bytes);
  if (!stored || stored->description != now.description) {
    dir.write(slot_file(slot), now.description);
  }
  if (new_bytes) dir.remove(now.data == a ? b : a);
  stored = std::move(now);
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
  d["port"] = c.port.text();
  // The port's registers as the run found them until it ends: a run's
  // own changes never make a bench to save.
  d["ecr"] = bench.kept_ecr();
  d["control"] = bench.kept_control();
  d["cable"] = c.cable;
  d["power"] = bench.power_state();
  d["display"] = {latin1_to_utf8(display[0]), latin1_to_utf8(display[1])};
  ordered_json faults = ordered_json::array();
  for (const CopierFault& f : bench.copier_faults()) faults.push_back(f.text());
  d["faults"] = faults;
  return to_bytes(d.dump(2) + "\n");
}

// The refusal record: one line per refusal (the bench's texts hold no line
// breaks); nothing when the record is empty.
std::optional<Bytes> refusal_file(Bench& bench) {
  const std::vector<std::string>& refused = bench.trace().refused;
  if (refused.empty()) return std::nullopt;
  std::string text;
  for (const std::string& line : refused) text += line + "\n";
  return to_bytes(text);
}

std::vector<std::string> refusal_lines(const std::optional<Bytes>& text) {
  std::vector<std::string> lines;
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

std::optional<Bytes> read_refusal_file(const BenchDir& dir) {
  return dir.read(kRefusedFile, kRefusalsMax);
}

// Writes what changed since the bench was last read or written; with
// creating, bench.json must not exist yet and is written last, so a
// directory only holds a bench once it is complete.
void save_all(Bench& bench, Bench::Session& session, bool creating) {
  const BenchDir dir(session.dir);
  dir.remove_stale_temporaries();
  for (int slot = 0; slot < kSockets; ++slot) {
    auto& stored = session.sockets[static_cast<std::size_t>(slot)];
    save_socket(bench, dir, slot, stored);
    // A bytes file the description does not name is what a save cut
    // short left behind.
    if (stored)
      dir.tidy(stored->data == data_file(slot, 'a') ? data_file(slot, 'b') : data_file(slot, 'a'));
  }
  const Bytes ram = bench.bytes(kInternalRam);
  if (session.ram != ram) {
    dir.write(kRamFile, ram);
    session.ram = ram;
  }
  const std::optional<Bytes> refused = refusal_file(bench);
  if (refused != session.refused) {
    if (refused) {
      dir.write(kRefusedFile, *refused);
    } else {
      dir.remove(kRefusedFile);
    }
    session.refused = refused;
  }
  const Bytes description = bench_description(bench);
  if (creating) {
    dir.write(kBenchFile, description, /*exclusive=*/true);
  } else if (session.bench_file != description) {
    dir.write(kBenchFile, description);
  }
  session.bench_file = description;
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

// A list field of [address, value] pairs: addresses up to last, values
// from 1 to max (unit names them in messages).
void read_pairs(const json& d, const std::string& file, const char* field, const char* unit,
                std::uint32_t last, std::uint32_t max,
                std::map<std::uint32_t, std::uint32_t>& pairs) {
  if (!d.contains(field)) return;
  const std::string name = file + ": field \"" + field + "\"";
  const json& list = d[field];
  if (!list.is_array()) throw BenchError(name + " must be a list");
  for (const json& pair : list) {
    if (!pair.is_array() || pair.size() != 2) {
      throw BenchError(name + " must hold [address, " + unit + "] pairs, not " + pair.dump());
    }
    const std::uint32_t address = number_in(pair[0], name + ": address", 0, last);
    pairs[address] = number_in(pair[1], name + ": " + unit, 1, max);
  }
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
  } catch (const json::exception& e) {
    // A syntax error, or a number too large for any type it could take.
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
  // Benches made before the port chip was modelled have a PS/2 port.
  if (d.contains("port")) {
    if (!d["port"].is_string()) throw BenchError(file + ": field \"port\" is not a text");
    c.port = PortChip::parse(d["port"].get<std::string>());
  }
  if (d.contains("ecr")) c.ecr = static_cast<std::uint8_t>(number_field(d, file, "ecr", 0, 0xFF));
  if (d.contains("control"))
    c.control = static_cast<std::uint8_t>(number_field(d, file, "control", 0, 0xFF));
  if (d.contains("cable")) {
    if (!d["cable"].is_boolean()) throw BenchError(file + ": field \"cable\" is not true or false");
    c.cable = d["cable"].get<bool>();
  }
  // The power state is a record of the last run; a copier starts off.
  if (d.contains("power")) number_field(d, file, "power", 0, 3);
  return c;
}

std::vector<CopierFault> read_faults(const json& d, const std::string& file) {
  std::vector<CopierFault> faults;
  if (!d.contains("faults")) return faults;
  const std::string what = file + ": field \"faults\"";
  const json& v = d["faults"];
  if (!v.is_array()) throw BenchError(what + " must be a list of fault texts");
  for (const json& f : v) {
    if (!f.is_string()) throw BenchError(what + " must be a list of fault texts, not " + f.dump());
    try {
      faults = add_faults(faults, {parse_fault(f.get<std::string>())});
    } catch (const BenchError& e) {
      throw BenchError(what + ": " + e.what());
    }
  }
  return faults;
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

// Puts the pack that the description text of a socket describes into the
// bench; returns what the files held.
Bench::Session::Socket open_socket(Bench& bench, const BenchDir& dir, int slot, Bytes text) {
  const std::string name = slot_file(slot);
  const std::string file = dir.path(name);
  const json d = parse_object(text, file);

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
  auto bytes = dir.read(data_name, kind.size, "bytes a " + kind.text() + " pack holds");
  if (!bytes) throw BenchError(data_path + ": missing (named by " + name + ")");
  if (bytes->size() != kind.size) {
    throw BenchError(data_path + ": holds " + std::to_string(bytes->size()) + " bytes, but a " +
                     kind.text() + " pack holds " + std::to_string(kind.size));
  }

  PackOptions options;
  const std::uint32_t last = kind.size - 1;
  read_pairs(d, file, "weak", "ms", last, 0xFFFFFFFFu / 1000u, options.weak_ms);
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
  read_pairs(d, file, "program_us", "us", last, 0xFFFFFFFFu, options.program_us);
  options.image = *bytes;
  try {
    bench.insert(slot, kind, options);
  } catch (const BenchError& e) {
    throw BenchError(file + ": " + e.what());
  }
  return {std::move(text), data_name, std::move(*bytes)};
}

// Brings the sockets, the internal RAM and the display in line with the
// files, reloading only what differs from what the session last saw.
void load(Bench& bench, Bench::Session& session, const Bytes& bench_text) {
  const BenchDir dir(session.dir);
  const std::string file = dir.path(kBenchFile);
  if (session.bench_file != bench_text) {
    const json description = parse_object(bench_text, file);
    read_config(description, file);
    bench.set_display(read_display(description, file));
    bench.set_copier_faults(read_faults(description, file));
    session.bench_file = bench_text;
  }
  for (int slot = 0; slot < kSockets; ++slot) {
    auto& stored = session.sockets[static_cast<std::size_t>(slot)];
    auto text = dir.read(slot_file(slot), kDescriptionMax);
    if (text && stored && stored->description == *text &&
        dir.read(stored->data, stored->bytes.size()) == stored->bytes) {
      continue;  // the same pack as before
    }
    if (bench.occupied(slot)) bench.remove(slot);
    stored.reset();
    if (text) stored = open_socket(bench, dir, slot, std::move(*text));
  }
  const auto ram = dir.read(kRamFile, kRamSize, "bytes the internal RAM holds");
  if (!ram) throw BenchError(dir.path(kRamFile) + ": missing");
  if (ram->size() != kRamSize) {
    throw BenchError(dir.path(kRamFile) + ": holds " + std::to_string(ram->size()) +
                     " bytes, the internal RAM " + std::to_string(kRamSize));
  }
  if (session.ram != ram) {
    bench.set_bytes(kInternalRam, 0, *ram);
    session.ram = ram;
  }
  // The record as others left it: it holds what this program saved.
  auto refused = read_refusal_file(dir);
  if (refused != session.refused) {
    bench.trace().refused = refusal_lines(refused);
    session.refused = std::move(refused);
  }
}

// A bench is never reached through a link that someone else planted in a
// shared directory on its way: its saves would go where that link points.
void refuse_planted(const std::string& dir) {
  if (std::string why; refused_link(dir, why)) throw BenchError(dir + ": refused: " + why);
}

std::unique_ptr<Bench> new_bench_in(const std::string& dir, const BenchConfig& config) {
  check_config(config);
  if (dir.empty()) throw BenchError("no bench directory given");
  refuse_planted(dir);
  if (Bench::exists(dir)) throw BenchError(dir + " already holds a bench");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    throw BenchError(dir + ": cannot make the bench directory" +
                     (ec ? ": " + ec.message() : std::string()));
  }
  auto session = std::make_shared<Bench::Session>(dir);
  session->lock();
  // Another program may have made it while this one waited.
  if (Bench::exists(dir)) throw BenchError(dir + " already holds a bench");
  auto bench = std::make_unique<Bench>(config);
  bench->set_directory(dir);
  Bench::Session::attach(*bench, std::move(session));
  return bench;
}

// ---- the demo packs ---------------------------------------------------------

// 14 March 1994, 10:30:00.
constexpr TimeStamp kDemoStamp = {14, 3, 94, 10, 30, 0};

// The sample file's name is short enough for the numbers mcget puts
// behind it (PHONES1.MCT ... PHONES99.MCT keep to 8 characters).
Bytes demo_database(std::uint32_t capacity) {
  const std::uint8_t flags =
      kFlagGen2 | 0x20 | kFlagNotBoot | kFlagWritable | kFlagPaged | kFlagEprom;  // 0x7E
  PackImage p(capacity);
  p.header(flags, static_cast<std::uint8_t>(capacity / 8192), kDemoStamp)
      .directory("MAIN", kTypeMain)
      .directory("PHONES", 0x91)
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
  save_all(*bench, *bench->session_, /*creating=*/true);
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
  save_all(*bench, *bench->session_, /*creating=*/true);
  return bench;
}

bool Bench::exists(const std::string& dir) {
  // Whatever stands at the name counts: what is not a bench file is
  // refused when the bench is opened, never replaced by a new bench.
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::path(dir) / kBenchFile, ec));
}

std::unique_ptr<Bench> Bench::open(const std::string& dir) {
  const BenchDir d(dir);
  const std::string file = d.path(kBenchFile);
  refuse_planted(dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw BenchError(dir + ": no bench here (no such directory)");
  if (!Bench::exists(dir)) throw BenchError(dir + ": no bench here (" + file + " is missing)");
  auto session = std::make_shared<Session>(dir);
  session->lock();
  const auto text = d.read(kBenchFile, kBenchFileMax);
  if (!text) throw BenchError(dir + ": no bench here (" + file + " is missing)");
  const BenchConfig config = read_config(parse_object(*text, file), file);
  auto bench = std::make_unique<Bench>(config);
  load(*bench, *session, *text);
  bench->set_directory(dir);
  Bench::Session::attach(*bench, std::move(session));
  return bench;
}

std::optional<int> saved_power_state(const std::string& dir) {
  const BenchDir d(dir);
  const std::string file = d.path(kBenchFile);
  const auto text = d.read(kBenchFile, kBenchFileMax);
  if (!text) throw BenchError(dir + ": no bench here (" + file + " is missing)");
  const json description = parse_object(*text, file);
  if (!description.contains("power")) return std::nullopt;
  return static_cast<int>(number_field(description, file, "power", 0, 3));
}

std::vector<std::string> saved_refusals(const std::string& dir) {
  return refusal_lines(read_refusal_file(BenchDir(dir)));
}

std::string Bench::cannot_save() const {
  const std::string& dir = directory();
  if (dir.empty()) return "";
  // A save makes new files in the directory and renames them there.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return "";
  return dir + ": " + errno_text();
}

void Bench::save() {
  if (!session_) return;
  const bool was_held = session_->held;
  session_->lock();
  try {
    save_all(*this, *session_, /*creating=*/false);
  } catch (...) {
    if (!was_held) session_->unlock();
    throw;
  }
  if (!was_held) session_->unlock();
}

void Bench::release() {
  if (!session_ || !session_->held) return;
  save();
  session_->unlock();
}

void Bench::take() {
  if (!session_ || session_->held) return;
  session_->lock();
  const BenchDir d(session_->dir);
  const auto text = d.read(kBenchFile, kBenchFileMax);
  if (!text)
    throw BenchError(session_->dir + ": no bench here any more (" + d.path(kBenchFile) +
                     " is missing)");
  load(*this, *session_, *text);
}

bool Bench::held() const { return session_ && session_->held; }

// ---- the claim on the copier's link -----------------------------------------

namespace {

// The claim is a lock on the first byte of bench.lock, of its open file
// (so it is independent of the bench's own lock, and the kernel ends it
// with the file); type F_RDLCK for a share, F_WRLCK to hold it alone.
bool claim(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw BenchError(std::string("cannot claim the copier's link: ") + errno_text());
  }
  return true;
}

// Whether the claim that stands against one of type is held alone.
bool held_alone(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_WRLCK;
}

// Who serves the bench, as its lock file says: "mcrig serve (process N)
// on TERMINAL".
std::string server_named_in(int fd) {
  char text[kServeTextMax] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string who = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
  const auto space = who.find(' ');
  if (who.empty() || space == std::string::npos) return "mcrig serve";
  std::string terminal = who.substr(space + 1);
  while (!terminal.empty() && (terminal.back() == '\n' || terminal.back() == '\r')) {
    terminal.pop_back();
  }
  return "mcrig serve (process " + who.substr(0, space) + ") on " + terminal;
}

}  // namespace

void Bench::claim_driving() {
  if (!session_) return;
  session_->open_lock();
  const int fd = session_->lock_fd;
  if (fd < 0) return;  // a bench no one here can write was never served
  if (claim(fd, F_RDLCK)) return;
  throw BenchError("offered by " + server_named_in(fd) +
                   "; a program drives it there through that terminal (MCCOPIER=hw), or "
                   "here once mcrig serve has stopped");
}

void Bench::claim_serving(const std::string& terminal) {
  if (!session_ || session_->serving) return;
  const std::string& dir = session_->dir;
  session_->open_lock();
  const int fd = session_->lock_fd;
  if (fd < 0) throw BenchError(session_->lock_path() + ": cannot make the bench's lock file");
  wait_for_bench(dir, "driven by", [&] {
    if (claim(fd, F_WRLCK)) return true;
    // Held alone: another mcrig serve. Shared: programs at work, waited
    // for as for a held bench.
    if (held_alone(fd, F_WRLCK)) {
      throw BenchError(dir + ": the simulated bench is already offered by " + server_named_in(fd));
    }
    return false;
  });
  session_->serving = true;
  const std::string text = std::to_string(::getpid()) + " " + terminal + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    throw BenchError(session_->lock_path() + ": cannot write: " + errno_text());
  }
}

void set_hold_wait(const HoldWait& wait) { program_hold_wait() = wait; }

ThreadHoldWait::ThreadHoldWait(HoldWait wait) : wait_(std::move(wait)), outer_(thread_hold_wait) {
  thread_hold_wait = &wait_;
}

ThreadHoldWait::~ThreadHoldWait() { thread_hold_wait = outer_; }

}  // namespace mc::sim
