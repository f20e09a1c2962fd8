// End-to-end runs of the built programs: a simulated bench made with
// mcrig in a temporary directory, keys on standard input, the screen
// snapshots on standard output, the exit status, and pack bytes built for
// the master socket.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace mdtest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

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

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

// Runs program with args in cwd, keys on stdin; env entries ("NAME=value")
// are added to (or replace those of) the test's environment, and a
// "NAME=" entry with nothing after the '=' removes NAME.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const fs::path& cwd, const std::string& keys,
                              const std::vector<std::string>& env, const fs::path& scratch) {
  const fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  spit(in, keys);

  std::vector<std::string> arg_s{program};
  arg_s.insert(arg_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = name_of(entry) == "MCTRACE";
    for (const auto& mine : env) replaced = replaced || name_of(mine) == name_of(entry);
    if (!replaced) env_s.push_back(entry);
  }
  // The last entry for a name wins.
  for (std::size_t i = 0; i < env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < env.size(); ++j)
      later = later || name_of(env[j]) == name_of(env[i]);
    if (!later && env[i].size() > name_of(env[i]).size() + 1) env_s.push_back(env[i]);
  }
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string cwd_s = cwd.string(), in_s = in.string(), out_s = out.string(),
                    err_s = err.string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fi = open(in_s.c_str(), O_RDONLY);
    const int fo = open(out_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fi < 0 || fo < 0 || fe < 0 || chdir(cwd_s.c_str()) != 0) _exit(127);
    dup2(fi, 0);
    dup2(fo, 1);
    dup2(fe, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ProgramRun r;
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Runs program on a pseudo-terminal (standard input, output and error).
// Each time the output shows "PRESS ANY KEY", the next key is typed, so
// no key is typed before the program waits for it. Returns the exit
// status and everything the program wrote to the terminal. The poll time
// only guards against a hang; nothing is measured.
inline ProgramRun run_on_pty(const std::string& program, const std::vector<std::string>& args,
                             const fs::path& cwd, const std::vector<std::string>& keys,
                             const std::vector<std::string>& env) {
  ProgramRun r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slave = ptsname(master);

  std::vector<std::string> arg_s{program};
  arg_s.insert(arg_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : arg_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) env_s.push_back(*e);
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // Later entries win: the test's own go first in the list.
  for (auto it = env_s.rbegin(); it != env_s.rend(); ++it) envp.push_back(it->data());
  envp.push_back(nullptr);
  const std::string cwd_s = cwd.string();

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || chdir(cwd_s.c_str()) != 0) _exit(127);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(master);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::size_t typed = 0, prompts_seen = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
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
      if (typed < keys.size()) {
        const std::string& k = keys[typed++];
        if (write(master, k.data(), k.size()) < 0) break;
      }
    }
  }
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  close(master);
  return r;
}

// The screen snapshots of a run, each a list of rows.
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
inline std::string row(const Snapshot& shot, std::size_t r) {
  return r < shot.size() ? shot[r] : std::string();
}
inline std::string text(const Snapshot& shot) {
  std::string t;
  for (const auto& r : shot) t += r + "\n";
  return t;
}

// Pack bytes: a GEN2 header (flags 0x5E: EPROM, paged, writable, not
// bootable) with its checksum, then records.
class Pack {
 public:
  explicit Pack(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E) {
    bytes = {flags, size_units, 0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D, 0, 0};
    std::uint16_t sum = 0;
    for (int i = 0; i < 8; i += 2) {
      sum = static_cast<std::uint16_t>(sum + (bytes[i] << 8) + bytes[i + 1]);
    }
    bytes[8] = static_cast<std::uint8_t>(sum >> 8);
    bytes[9] = static_cast<std::uint8_t>(sum);
  }
  Pack& dir(const std::string& name, std::uint8_t type) {
    std::string padded = name;
    padded.resize(8, ' ');
    bytes.push_back(9);
    bytes.push_back(0x81);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    bytes.push_back(type);
    return *this;
  }
  Pack& rec(std::uint8_t type, const std::string& data) {
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.push_back(type);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // Long record: length byte, type, 16-bit length, n data bytes.
  Pack& long_rec(std::uint16_t n, std::uint8_t length_byte = 0, std::uint8_t type = 0x80) {
    bytes.push_back(length_byte);
    bytes.push_back(type);
    bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    bytes.push_back(static_cast<std::uint8_t>(n));
    for (std::uint16_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 13 + 1));
    return *this;
  }
  Pack& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Pack& end() { return raw({0xFF, 0xFF}); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }

  Bytes bytes;
};

// A temporary directory holding a bench (rig/), the program's working
// directory (work/) and the scratch files of the runs.
class BenchDir {
 public:
  explicit BenchDir(const std::vector<std::string>& init_args = {}) {
    char tmpl[] = "/tmp/mdXXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    root = tmpl;
    rig = root / "rig";
    work = root / "work";
    fs::create_directories(work);
    std::vector<std::string> args{"init", rig.string()};
    args.insert(args.end(), init_args.begin(), init_args.end());
    const ProgramRun r = mcrig(args);
    if (r.status != 0) throw std::runtime_error("mcrig init: " + r.err);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  ProgramRun mcrig(const std::vector<std::string>& args) const {
    return run_program(std::string(MC_BIN_DIR) + "/mcrig", args, root, "", {}, root);
  }

  // Puts a pack of kind into the master socket, filled with bytes.
  void master(const Bytes& bytes, const std::string& kind = "eprom:8k") const {
    mcrig({"remove", rig.string(), "0"});  // an empty socket is no error here
    std::vector<std::string> args{"insert", rig.string(), "0", kind};
    if (!bytes.empty()) {
      spit(root / "master.bin", bytes);
      args.insert(args.end(), {"--image", (root / "master.bin").string()});
    }
    const ProgramRun r = mcrig(args);
    if (r.status != 0) throw std::runtime_error("mcrig insert: " + r.err);
  }

  // The master pack's bytes, its whole capacity.
  Bytes master_bytes() const {
    const ProgramRun r = mcrig({"read", rig.string(), "0", (root / "read.bin").string()});
    if (r.status != 0) throw std::runtime_error("mcrig read: " + r.err);
    return slurp_bytes(root / "read.bin");
  }

  // Runs mcdump in work/ on this bench. PATH is left out of the
  // environment unless env gives it, so no DEDAD is found by chance.
  ProgramRun mcdump(const std::vector<std::string>& args, const std::string& keys = "",
                    std::vector<std::string> env = {}) const {
    env.insert(env.begin(), {"MCCOPIER=sim:" + rig.string(), "PATH=/nonexistent"});
    return run_program(std::string(MC_BIN_DIR) + "/mcdump", args, work, keys, env, root);
  }

  // mcdump in work/ on a pseudo-terminal.
  ProgramRun mcdump_on_pty(const std::vector<std::string>& args,
                           const std::vector<std::string>& keys,
                           std::vector<std::string> env = {}) const {
    env.insert(env.begin(), {"MCCOPIER=sim:" + rig.string(), "PATH=/nonexistent", "TERM=vt100"});
    return run_on_pty(std::string(MC_BIN_DIR) + "/mcdump", args, work, keys, env);
  }

  fs::path root, rig, work;
};

// The DOS form of a host path (C: is the host root).
inline std::string dos(const fs::path& p) {
  std::string s = "C:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An image file's expected bytes: the lead and the pack's first n bytes.
inline Bytes image_of(const Bytes& pack, std::uint32_t n) {
  Bytes b{'M',
          'C',
          'I',
          static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
  b.insert(b.end(), pack.begin(), pack.begin() + n);
  return b;
}

}  // namespace mdtest
