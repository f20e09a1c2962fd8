// What the tools' end-to-end tests share: files, DOS lines and paths, pack
// images built byte by byte, a simulated bench made with mcrig in a
// temporary directory, runs of the built programs (keys on standard input,
// or typed on a pseudo-terminal) and the screen snapshots they print.
//
// The programs are found in MC_BIN_DIR, which mc_gtest defines. Each
// bench directory is a guard (sim/testing/bench_guard.h): a test fails when
// its runs left refusals in the bench's record that it did not expect.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/testing/bench_guard.h"
#include "sim/tests/bench_files.h"

extern char** environ;

namespace tooltest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- files

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Bytes slurp_bytes(const fs::path& p) {
  const std::string s = slurp(p);
  return Bytes(s.begin(), s.end());
}

inline void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline void spit(const fs::path& p, const Bytes& b) { spit(p, std::string(b.begin(), b.end())); }

// ------------------------------------------------------ DOS lines, paths

// A data file: each line ended by CR LF.
inline std::string dos_lines(const Lines& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\r\n";
  return t;
}

// The lines of a data file; a last line without CR LF counts too.
inline Lines split_dos_lines(const std::string& t) {
  Lines out;
  std::size_t at = 0;
  while (at < t.size()) {
    const std::size_t e = t.find("\r\n", at);
    if (e == std::string::npos) {
      out.push_back(t.substr(at));
      break;
    }
    out.push_back(t.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The DOS form of a host path (C: is the host root), its case kept, as a
// program's argument may give it. The tools show names in capitals:
// upper(dos(p)).
inline std::string dos(const fs::path& p) {
  std::string s = "C:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// ----------------------------------------------------------- pack images

// The bytes of a pack from address 0: a header with its checksum, then
// directory entries, records and the end marker as the test adds them.
class PackImage {
 public:
  // size_units: capacity in 8 KiB units (the header's size byte). flags
  // 0x5E: a GEN2 EPROM pack, paged, writable, not bootable. Bytes 2 to 7
  // are always 21 03 05 0c 1e 2d; 8 and 9 hold the sum of the header's
  // first four big-endian words.
  explicit PackImage(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E)
      : capacity_(size_units * 8192u) {
    bytes = {flags, size_units, 0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D, 0, 0};
    std::uint16_t sum = 0;
    for (int i = 0; i < 8; i += 2) {
      sum = static_cast<std::uint16_t>(sum + (bytes[i] << 8) + bytes[i + 1]);
    }
    bytes[8] = static_cast<std::uint8_t>(sum >> 8);
    bytes[9] = static_cast<std::uint8_t>(sum & 0xFF);
  }

  // Directory entry: the name blank-padded to 8, then the file's record
  // type. entry_type 0x81 is a live entry; 0x01 a deleted one.
  PackImage& dir(const std::string& name, std::uint8_t type, std::uint8_t entry_type = 0x81) {
    std::string padded = name;
    padded.resize(8, ' ');
    bytes.push_back(9);
    bytes.push_back(entry_type);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    bytes.push_back(type);
    return *this;
  }

  // Short record: length, type, data.
  PackImage& rec(std::uint8_t type, const std::string& data) {
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.push_back(type);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }

  // Long record: length byte, type, 16-bit length, then n data bytes that
  // run through every value (0xFF among them, never twice in a row).
  PackImage& long_rec(std::uint16_t n, std::uint8_t length_byte = 0, std::uint8_t type = 0x80) {
    bytes.push_back(length_byte);
    bytes.push_back(type);
    bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
    for (std::uint16_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 13 + 1));
    return *this;
  }

  PackImage& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  // Records of no file the tests ask for (long records of type 0x80, or a
  // short one of type 0x9E for a gap of 2 or 3), so that the next record
  // starts at address a. A gap of one byte cannot be filled.
  PackImage& skip_to(std::uint32_t a) {
    if (a < here() || a - here() == 1) throw std::logic_error("skip_to");
    std::uint32_t d = a - here();
    while (d > 4 + 0xFFFF) {
      long_rec(static_cast<std::uint16_t>(d - 8 > 0xFFFF ? 0xFFFF : d - 8));
      d = a - here();
    }
    if (d >= 4) return long_rec(static_cast<std::uint16_t>(d - 4));
    if (d == 3) return rec(0x9E, "x");
    if (d == 2) return rec(0x9E, "");
    return *this;
  }

  PackImage& end() { return raw({0xFF, 0xFF}); }

  // The address of the next record: the image's length so far.
  std::uint32_t here() const { return static_cast<std::uint32_t>(bytes.size()); }
  // The pack's capacity the header's size byte gives.
  std::uint32_t capacity() const { return capacity_; }

  Bytes bytes;

 private:
  std::uint32_t capacity_;
};

// The fresh pack of a copier: header, the MAIN entry, the end marker.
inline PackImage fresh_pack(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E) {
  PackImage p(size_units, flags);
  p.dir("MAIN", 0x90).end();
  return p;
}

// ---------------------------------------------------------- program runs

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // standard output (on a terminal: all it wrote there)
  std::string err;  // standard error (empty on a terminal)
};

// A built program of the project.
inline std::string bin(const std::string& program) {
  return std::string(MC_BIN_DIR) + "/" + program;
}

// A program of the host (groff, man, sigrok-cli ...) as PATH finds it;
// the name in /usr/bin when PATH has none.
inline std::string host_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir) / name;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "/usr/bin/" + name;
}

// The test's environment with env's entries: "NAME=value" adds NAME or
// replaces it, "NAME=" with nothing after the '=' removes it, and the last
// entry for a name wins. The test's own MCTRACE is never passed on, so a
// trace asked for by hand cannot mix into the output.
inline std::vector<std::string> environment(const std::vector<std::string>& env) {
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = name_of(entry) == "MCTRACE";
    for (const auto& mine : env) replaced = replaced || name_of(mine) == name_of(entry);
    if (!replaced) out.push_back(entry);
  }
  for (std::size_t i = 0; i < env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < env.size(); ++j) {
      later = later || name_of(env[j]) == name_of(env[i]);
    }
    if (!later && env[i].size() > name_of(env[i]).size() + 1) out.push_back(env[i]);
  }
  return out;
}

namespace detail {

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Starts program in cwd with the environment env gives. Its standard
// input, output and error are in, out and err (closed when below 0), or, when tty is not empty,
// that terminal, which becomes the controlling terminal of a new session.
// The program keeps no other descriptor of the test's. Returns the process
// id, or -1.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& cwd, const std::vector<std::string>& env, int in, int out,
                   int err, const std::string& tty) {
  std::vector<std::string> arg_s{program};
  arg_s.insert(arg_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = environment(env);
  const std::vector<char*> argv = pointers(arg_s), envp = pointers(env_s);
  const std::string cwd_s = cwd.string();

  const pid_t pid = fork();
  if (pid == 0) {
    if (!tty.empty()) {
      setsid();
      in = out = err = open(tty.c_str(), O_RDWR);
      if (in < 0) _exit(127);
    }
    if (chdir(cwd_s.c_str()) != 0) _exit(127);
    // A descriptor below 0 leaves that one closed.
    const int from[3] = {in, out, err};
    for (int fd = 0; fd < 3; ++fd) {
      if (from[fd] < 0) {
        close(fd);
      } else if (dup2(from[fd], fd) < 0) {
        _exit(127);
      }
    }
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace detail

// Starts program in cwd with standard input, output and error on the given
// descriptors (closed when below 0); returns its process id (-1 if none could be started). env
// as for environment().
inline pid_t start(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& cwd, const std::vector<std::string>& env, int in, int out,
                   int err) {
  return detail::spawn(program, args, cwd, env, in, out, err, "");
}

// Reads fd until what it gave holds text (or it ends); all it gave.
inline std::string read_until(int fd, const std::string& text) {
  std::string got;
  char buf[512];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Waits for a started program; its exit status, or -1 when it did not exit
// normally.
inline int wait_status(pid_t pid) {
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) return WEXITSTATUS(ws);
  return -1;
}

// Runs program with args in cwd to its end, keys as standard input; env as
// for environment(). The scratch directory gets the files stdin, stdout and
// stderr.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const fs::path& cwd, const std::string& keys,
                              const std::vector<std::string>& env, const fs::path& scratch) {
  const fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  spit(in, keys);
  const int fi = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ProgramRun r;
  if (fi >= 0 && fo >= 0 && fe >= 0)
    r.status = wait_status(start(program, args, cwd, env, fi, fo, fe));
  for (int fd : {fi, fo, fe}) {
    if (fd >= 0) close(fd);
  }
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Runs program on a pseudo-terminal (its standard input, output and
// error). Each time the output shows "PRESS ANY KEY", at_prompt (when
// given) is called with the prompt's number from 0, then the next of keys
// is typed, so no key is typed before the program waits for it. Returns the
// exit status and everything the program wrote to the terminal. The poll
// time only guards against a hang (a program still waiting when the keys
// ran out is killed, and its status is -1); nothing is measured.
inline ProgramRun run_on_pty(const std::string& program, const std::vector<std::string>& args,
                             const fs::path& cwd, const std::vector<std::string>& keys,
                             const std::vector<std::string>& env,
                             const std::function<void(std::size_t)>& at_prompt = {}) {
  ProgramRun r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return r;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return r;
  }
  const pid_t pid = detail::spawn(program, args, cwd, env, -1, -1, -1, ptsname(master));
  if (pid < 0) {
    close(master);
    return r;
  }
  bool hung = false;
  std::size_t typed = 0, prompts_seen = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) {
      hung = true;
      break;
    }
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the terminal's last holder closed it
    r.out.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0, count = 0;
    while ((at = r.out.find("PRESS ANY KEY", at)) != std::string::npos) {
      ++count;
      ++at;
    }
    for (; prompts_seen < count; ++prompts_seen) {
      if (at_prompt) at_prompt(prompts_seen);
      if (typed < keys.size()) {
        const std::string& k = keys[typed++];
        if (write(master, k.data(), k.size()) < 0) break;
      }
    }
  }
  if (hung) kill(pid, SIGKILL);
  close(master);
  r.status = wait_status(pid);
  return r;
}

// Every entry of a directory with its contents, to see that a run changed
// nothing there.
using benchfiles::snapshot;

// ------------------------------------------------------------- snapshots

// The screen snapshots of a run's plain-text output, each a list of rows;
// a line holding only a form feed starts the next.
using Snapshot = std::vector<std::string>;
inline std::vector<Snapshot> snapshots(const std::string& out) {
  std::vector<Snapshot> shots;
  std::istringstream s(out);
  std::string line;
  while (std::getline(s, line)) {
    if (line == "\f") {
      shots.emplace_back();
    } else if (!shots.empty()) {
      shots.back().push_back(line);
    }
  }
  return shots;
}

// The snapshots taken while the program waited for a key: those whose last
// row holds the prompt. (Plain text also shows the screen just before text
// that no snapshot showed yet is erased or overwritten.)
inline std::vector<Snapshot> key_waits(const std::string& out) {
  std::vector<Snapshot> waits;
  for (auto& shot : snapshots(out)) {
    if (!shot.empty() && shot.back().find("PRESS ANY KEY TO CONTINUE") != std::string::npos)
      waits.push_back(std::move(shot));
  }
  return waits;
}

// The status row of the slot table with these labels of slots 1, 2 ...,
// the slots not given empty, as the screen shows it (trailing blanks
// dropped).
inline std::string status_row(std::vector<std::string> labels) {
  while (labels.size() < 8) labels.push_back(" ----- ");
  std::string r = "STATUS  ";
  for (const auto& l : labels) r += l;
  return r.substr(0, r.find_last_not_of(' ') + 1);
}

// Row r of a snapshot; empty past its last row.
inline std::string row(const Snapshot& shot, std::size_t r) {
  return r < shot.size() ? shot[r] : std::string();
}

// The whole snapshot as one text, each row ended by a newline.
inline std::string text(const Snapshot& shot) {
  std::string t;
  for (const auto& r : shot) t += r + "\n";
  return t;
}

// The last snapshot of a run as one text; empty when it showed none.
inline std::string last_screen(const ProgramRun& r) {
  const auto shots = snapshots(r.out);
  return shots.empty() ? std::string() : text(shots.back());
}

// ----------------------------------------------------------------- packs

// The length an image file's lead gives (0 for a file too short to hold
// one).
inline std::uint32_t length_field(const Bytes& file) {
  return file.size() < 6 ? 0
                         : (std::uint32_t{file[3]} << 16) | (std::uint32_t{file[4]} << 8) | file[5];
}

// The bytes of an image file: the lead with its length n, then the pack's
// first n bytes.
inline Bytes image_file(const Bytes& pack, std::uint32_t n) {
  Bytes b(6 + n);
  b[0] = 'M';
  b[1] = 'C';
  b[2] = 'I';
  b[3] = static_cast<std::uint8_t>(n >> 16);
  b[4] = static_cast<std::uint8_t>(n >> 8);
  b[5] = static_cast<std::uint8_t>(n);
  std::copy(pack.begin(), pack.begin() + n, b.begin() + 6);
  return b;
}

// Whether a pack's bytes are those before a write, or those after it, or
// a mix of the two at byte boundaries (as a pack that lost its write part
// of the way through holds): every byte is the old or the new one.
inline bool old_or_new_bytes(const Bytes& before, const Bytes& after, const Bytes& now) {
  if (now.size() != before.size() || now.size() != after.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] != before[i] && now[i] != after[i]) return false;
  }
  return true;
}

// The first field of each line of a log between its two time stamps (the
// result code of a slot, or of the master).
inline std::vector<std::string> logged_results(const fs::path& log) {
  const Lines l = split_dos_lines(slurp(log));
  std::vector<std::string> codes;
  for (std::size_t i = 1; i + 1 < l.size(); ++i) codes.push_back(l[i].substr(0, l[i].find('\t')));
  return codes;
}

// ----------------------------------------------------------------- links

// The link a program of a test runs over: a table of cases runs over both
// (parameterised by Link), each case saying what differs on the serial
// copier. The serial twin of a program is its name with an S.
struct Link {
  const char* name;  // the test's name suffix
  bool serial;
  std::string program(const std::string& parallel) const {
    return serial ? parallel + "s" : parallel;
  }
};
inline constexpr Link kLinks[] = {{"Parallel", false}, {"Serial", true}};
// The name of a test over a link (the name generator of
// INSTANTIATE_TEST_SUITE_P(..., ValuesIn(kLinks), link_name)).
inline constexpr auto link_name = [](const auto& param_info) {
  return std::string(param_info.param.name);
};

// A case of a fault table that runs over both links: the faults the bench
// gets, further flags of the program, and what the run ends with (a
// program's own Outcome). The serial copier may have its own: the faults
// that make the same event there (empty: the same faults), and what the
// run ends with there (none: the same).
template <class Outcome>
struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  std::vector<std::string> flags;
  Outcome outcome;
  std::vector<std::string> serial_faults = {};
  std::optional<Outcome> serial = std::nullopt;

  const std::vector<std::string>& faults_on(const Link& link) const {
    return link.serial && !serial_faults.empty() ? serial_faults : faults;
  }
  const Outcome& outcome_on(const Link& link) const {
    return link.serial && serial ? *serial : outcome;
  }
};

// ----------------------------------------------------------------- bench

// A temporary directory holding a simulated bench (rig/), the programs'
// working directory (work/) and the scratch files of the runs. Every run
// is on this bench (MCCOPIER=sim:rig/). At its end the bench's record of
// refusals must hold only what the test expects.
class BenchDir {
 public:
  // init_args: further options of mcrig init, such as --type 0.
  explicit BenchDir(const std::vector<std::string>& init_args = {}) {
    char tmpl[] = "/tmp/mctoolXXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    root = tmpl;
    rig = root / "rig";
    work = root / "work";
    fs::create_directories(work);
    std::vector<std::string> args{"init", rig.string()};
    args.insert(args.end(), init_args.begin(), init_args.end());
    check(mcrig(args), "mcrig init");
  }
  ~BenchDir() {
    guard_.check();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  ProgramRun mcrig(const std::vector<std::string>& args) const {
    return run_program(bin("mcrig"), args, root, "", {}, root);
  }

  // Puts a pack of kind into an empty slot (0 is the master socket),
  // holding the image's bytes from address 0, the rest blank. extra:
  // further options of mcrig insert, such as --dead ADDR.
  void insert(int slot, const PackImage& image, const std::string& kind = "eprom:8k",
              const std::vector<std::string>& extra = {}) const {
    const fs::path file = root / ("image" + std::to_string(slot));
    spit(file, image.bytes);
    std::vector<std::string> args{"insert", rig.string(), std::to_string(slot),
                                  kind,     "--image",    file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    check(mcrig(args), "mcrig insert");
  }
  // A blank pack.
  void insert_blank(int slot, const std::string& kind = "eprom:8k") const {
    check(mcrig({"insert", rig.string(), std::to_string(slot), kind}), "mcrig insert");
  }
  // Gives the bench's copier these faults (mcrig fault SPEC...).
  void fault(const std::vector<std::string>& specs) const {
    std::vector<std::string> args{"fault", rig.string()};
    args.insert(args.end(), specs.begin(), specs.end());
    check(mcrig(args), "mcrig fault");
  }
  // Makes this bench a copy of another's (faults included).
  void copy_bench(const BenchDir& from) const {
    fs::remove_all(rig);
    fs::copy(from.rig, rig, fs::copy_options::recursive);
  }
  // The bytes of the packs in slots first to last, read from the bench's
  // files (an empty socket gives none).
  std::vector<Bytes> packs(int first, int last) const {
    const auto bench = mc::sim::Bench::open(rig.string());
    std::vector<Bytes> all;
    for (int slot = first; slot <= last; ++slot) all.push_back(bench->bytes(slot));
    return all;
  }
  // Whether the bench was saved with the packs switched off.
  bool switched_off() const { return mc::sim::saved_power_state(rig.string()) == 0; }
  // Takes the pack out of a slot.
  void remove(int slot) const {
    check(mcrig({"remove", rig.string(), std::to_string(slot)}), "mcrig remove");
  }

  // The pack's bytes, its whole capacity.
  Bytes bytes(int slot) const {
    const fs::path file = root / "readback";
    check(mcrig({"read", rig.string(), std::to_string(slot), file.string()}), "mcrig read");
    return slurp_bytes(file);
  }

  // The test's runs provoke a refusal that mentions text (a pack fault).
  void expect_refusal(const std::string& text) { guard_.expect_refusal(text); }

  // The environment entry that puts a program on this bench.
  std::vector<std::string> env() const { return {"MCCOPIER=sim:" + rig.string()}; }

  // Runs a built program in work/ with keys on standard input; more: the
  // run's own environment entries, as for environment().
  ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& keys = "", const std::vector<std::string>& more = {}) const {
    return run_program(bin(program), args, work, keys, with(more), root);
  }

  // Runs a built program in work/ on a pseudo-terminal of TERM vt100 (see
  // run_on_pty), typing keys at its prompts.
  ProgramRun run_on_pty(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& keys,
                        const std::vector<std::string>& more = {},
                        const std::function<void(std::size_t)>& at_prompt = {}) const {
    std::vector<std::string> e{"TERM=vt100"};
    e.insert(e.end(), more.begin(), more.end());
    return tooltest::run_on_pty(bin(program), args, work, keys, with(e), at_prompt);
  }

  // Runs a built program in work/ as a user who may write only what is
  // open to all: "nobody" when the test runs as root (whom file
  // permissions do not stop), the test's own user otherwise. The bench's
  // root directory is opened to that user for reading (DOS names are looked
  // up by listing every directory on the way).
  ProgramRun run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                              const std::string& keys = "",
                              const std::vector<std::string>& more = {}) const {
    fs::permissions(root,
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
    if (geteuid() != 0) return run(program, args, keys, more);
    std::vector<std::string> a{"--reuid=65534", "--regid=65534", "--clear-groups", bin(program)};
    a.insert(a.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", a, work, keys, with(more), root);
  }

  fs::path root, rig, work;

 private:
  // rig is known only once the constructor has run.
  mc::test::BenchGuard guard_{[this] { return mc::sim::saved_refusals(rig.string()); }};
  static void check(const ProgramRun& r, const std::string& what) {
    if (r.status != 0) throw std::runtime_error(what + ": " + r.err);
  }
  std::vector<std::string> with(const std::vector<std::string>& more) const {
    std::vector<std::string> e = env();
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
};

// Noise on the reads, seed after seed: the job runs on a copy of start
// (made by copy) without faults, then under noise=ppm:seed for seeds 1 to
// seeds; every pack of slots 1 to npacks whose logged result is 0 must
// hold exactly what the run without faults left. run(bench, faulty) runs
// the job and returns the logged results. Counts the packs reported good
// and failed, for the caller to judge the noise's strength.
struct NoiseTally {
  int good = 0, failed = 0;
};
inline NoiseTally noise_runs(
    const BenchDir& start, int npacks, int ppm, int seeds,
    const std::function<void(const BenchDir& from, const BenchDir& to)>& copy,
    const std::function<std::vector<std::string>(const BenchDir& b, bool faulty)>& run) {
  NoiseTally tally;
  std::vector<Bytes> after;
  {
    BenchDir clean;
    copy(start, clean);
    run(clean, false);
    after = clean.packs(1, npacks);
  }
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BenchDir b;
    copy(start, b);
    b.fault({"noise=" + std::to_string(ppm) + ":" + std::to_string(seed)});
    const std::vector<std::string> results = run(b, true);
    EXPECT_EQ(results.size(), static_cast<std::size_t>(npacks));
    const std::vector<Bytes> now = b.packs(1, npacks);
    for (std::size_t s = 0; s < results.size() && s < now.size(); ++s) {
      if (results[s] != "0") {
        ++tally.failed;
        continue;
      }
      ++tally.good;
      EXPECT_EQ(now[s], after[s]) << "slot " << s + 1 << " is reported GOOD";
    }
  }
  return tally;
}

// The bench's lock, held by the test as another program would hold it.
struct HeldBench {
  int fd;
  explicit HeldBench(const BenchDir& b)
      : fd(open((b.rig / "bench.lock").c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot hold the bench");
  }
  ~HeldBench() { close(fd); }  // lets the bench go
  HeldBench(const HeldBench&) = delete;
  HeldBench& operator=(const HeldBench&) = delete;
};

}  // namespace tooltest
