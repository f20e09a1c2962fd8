// Runs the built programs for the end-to-end tests: a simulated bench in a
// temporary directory, keys on standard input, the screen snapshots and
// the exit status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/mcget/tests/pack_image.h"

extern char** environ;

namespace mctest {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;  // standard output
  std::string err;  // standard error
};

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

// Runs program with args in cwd; stdin is the keys text; env entries
// ("NAME=value") replace those of the test's environment.
inline ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& cwd, const std::string& keys,
                           const std::vector<std::string>& env, const fs::path& scratch) {
  const fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
  spit(in, keys);

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "MCTRACE";
    for (const auto& mine : env) replaced = replaced || mine.substr(0, mine.find('=')) == name;
    if (!replaced) env_s.push_back(entry);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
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
  ToolRun r;
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The screen snapshots of a run: each a list of rows.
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
// The whole snapshot as one text, rows joined by newlines.
inline std::string text(const Snapshot& shot) {
  std::string t;
  for (const auto& r : shot) t += r + "\n";
  return t;
}

// A temporary directory with a simulated bench in rig/ and a working
// directory work/ for the program.
class BenchDir {
 public:
  explicit BenchDir(const std::vector<std::string>& init_args = {}) {
    char tmpl[] = "/tmp/mgXXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    root = tmpl;
    rig = root / "rig";
    work = root / "work";
    fs::create_directories(work);
    std::vector<std::string> args{"init", rig.string()};
    args.insert(args.end(), init_args.begin(), init_args.end());
    const ToolRun r = mcrig(args);
    if (r.status != 0) throw std::runtime_error("mcrig init: " + r.err);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  ToolRun mcrig(const std::vector<std::string>& args) const {
    return run_program(std::string(MC_BIN_DIR) + "/mcrig", args, root, "", {}, root);
  }

  // Puts a pack with the image's bytes into a slot.
  void insert(int slot, const PackImage& image, const std::string& kind = "eprom:8k") const {
    const fs::path file = root / ("image" + std::to_string(slot));
    spit(file, std::string(image.bytes.begin(), image.bytes.end()));
    const ToolRun r =
        mcrig({"insert", rig.string(), std::to_string(slot), kind, "--image", file.string()});
    if (r.status != 0) throw std::runtime_error("mcrig insert: " + r.err);
  }

  // The default keys start one batch; the end of input then ends the run.
  ToolRun run(const std::string& program, const std::vector<std::string>& args,
              const std::string& keys = " ") const {
    return run_program(std::string(MC_BIN_DIR) + "/" + program, args, work, keys,
                       {"MCCOPIER=sim:" + rig.string()}, root);
  }

  // The DOS form of a host path (C: is the host root).
  static std::string dos(const fs::path& p) {
    std::string s = "C:" + p.string();
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
    return s;
  }

  fs::path root, rig, work;
};

}  // namespace mctest
