// Helpers of the add-file tool's tests: pack images with a header and
// records, a simulated bench in a temporary directory, and runs of the
// built programs with keys on standard input.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace puttest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A data file: each line ended by CR LF.
inline std::string dos_lines(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\r\n";
  return t;
}

// The bytes of a pack: a header with its checksum, then records.
class PackImage {
 public:
  // size_units: capacity in 8 KiB units. flags 0x5E: GEN2 EPROM, paged,
  // writable, not bootable.
  explicit PackImage(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E) {
    bytes = {flags, size_units, 1, 0, 100, 12, 0, 0, 0, 0};
    std::uint16_t sum = 0;
    for (int i = 0; i < 8; i += 2)
      sum = static_cast<std::uint16_t>(sum + (bytes[i] << 8) + bytes[i + 1]);
    bytes[8] = static_cast<std::uint8_t>(sum >> 8);
    bytes[9] = static_cast<std::uint8_t>(sum & 0xFF);
  }

  // Directory entry: the name padded with blanks to 8, then the type.
  PackImage& dir(const std::string& name, std::uint8_t type) {
    std::string padded = name;
    padded.resize(8, ' ');
    bytes.push_back(9);
    bytes.push_back(0x81);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    bytes.push_back(type);
    return *this;
  }

  PackImage& rec(std::uint8_t type, const std::string& data) {
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.push_back(type);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }

  PackImage& long_rec(std::uint16_t n) {
    bytes.push_back(0);
    bytes.push_back(0x80);
    bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
    bytes.insert(bytes.end(), n, 0x5A);
    return *this;
  }

  // A long record that makes the next record start at address a.
  PackImage& skip_to(std::uint32_t a) {
    if (a < here() + 4) throw std::logic_error("skip_to");
    return long_rec(static_cast<std::uint16_t>(a - here() - 4));
  }

  PackImage& end() {
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    return *this;
  }

  std::uint32_t here() const { return static_cast<std::uint32_t>(bytes.size()); }

  std::vector<std::uint8_t> bytes;
};

// The fresh pack of a copier: header, the MAIN entry, the end marker.
inline PackImage fresh_pack(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E) {
  PackImage p(size_units, flags);
  p.dir("MAIN", 0x90).end();
  return p;
}

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// The environment of the test with entries replaced by env ("NAME=value").
inline std::vector<std::string> environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "MCTRACE";
    for (const auto& mine : env) replaced = replaced || mine.substr(0, mine.find('=')) == name;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// Starts program in cwd with stdin, stdout and stderr on the given
// descriptors; returns its process id.
inline pid_t start(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& cwd, const std::vector<std::string>& env, int in, int out,
                   int err) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = environment(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd_s = cwd.string();

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd_s.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

inline int wait_status(pid_t pid) {
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) return WEXITSTATUS(ws);
  return -1;
}

// Runs program to its end with keys as standard input.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& cwd, const std::string& keys,
                           const std::vector<std::string>& env, const fs::path& scratch) {
  const fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  spit(in, keys);
  const int fi = open(in.c_str(), O_RDONLY);
  const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Outcome r;
  if (fi >= 0 && fo >= 0 && fe >= 0)
    r.status = wait_status(start(program, args, cwd, env, fi, fo, fe));
  for (int fd : {fi, fo, fe}) {
    if (fd >= 0) close(fd);
  }
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Screen snapshots of a run, each a list of rows.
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

// A temporary directory with a simulated bench in rig/ and the programs'
// working directory work/.
class BenchDir {
 public:
  BenchDir() {
    char tmpl[] = "/tmp/mpXXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    root = tmpl;
    rig = root / "rig";
    work = root / "work";
    fs::create_directories(work);
    const Outcome r = mcrig({"init", rig.string()});
    if (r.status != 0) throw std::runtime_error("mcrig init: " + r.err);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  Outcome mcrig(const std::vector<std::string>& args) const {
    return run_program(std::string(MC_BIN_DIR) + "/mcrig", args, root, "", {}, root);
  }

  // A pack with the image's bytes (the rest blank); extra: further mcrig
  // options such as --dead ADDR.
  void insert(int slot, const PackImage& image, const std::string& kind = "eprom:8k",
              const std::vector<std::string>& extra = {}) const {
    const fs::path file = root / ("image" + std::to_string(slot));
    spit(file, std::string(image.bytes.begin(), image.bytes.end()));
    std::vector<std::string> args{"insert", rig.string(), std::to_string(slot),
                                  kind,     "--image",    file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = mcrig(args);
    if (r.status != 0) throw std::runtime_error("mcrig insert: " + r.err);
  }
  // A blank pack.
  void insert_blank(int slot, const std::string& kind = "eprom:8k") const {
    const Outcome r = mcrig({"insert", rig.string(), std::to_string(slot), kind});
    if (r.status != 0) throw std::runtime_error("mcrig insert: " + r.err);
  }

  // The whole capacity of a pack.
  std::vector<std::uint8_t> bytes(int slot) const {
    const fs::path file = root / "readback";
    const Outcome r = mcrig({"read", rig.string(), std::to_string(slot), file.string()});
    if (r.status != 0) throw std::runtime_error("mcrig read: " + r.err);
    const std::string s = slurp(file);
    return {s.begin(), s.end()};
  }

  std::vector<std::string> env() const { return {"MCCOPIER=sim:" + rig.string()}; }

  Outcome run(const std::string& program, const std::vector<std::string>& args,
              const std::string& keys = "") const {
    return run_program(std::string(MC_BIN_DIR) + "/" + program, args, work, keys, env(), root);
  }

  fs::path root, rig, work;
};

}  // namespace puttest
