// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/testing/tool_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "rig/rig.h"
#include "sim/bench.h"
#include "sim/store.h"

// Runs the command line programs against a scratch bench and collects what they printed, logged
// and left in the packs. A BenchDir owns a temporary root with the rig's saved state and a work
// directory; PackImage builds the bytes that go into its slots. Rig commands mostly run inside the
// test through mc::rig::run, while the programs run as child processes that find the rig through
// MCCOPIER. Both run_program and run_on_pty start their child through spawn and return its status
// and output, which the snapshot helpers cut into screens.
extern char** environ;

namespace tooltest {

// ---------------------------------------------------------------- files

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, not as an error, so a missing log or
  // output file looks like an empty one.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes slurp_bytes(const fs::path& p) {
  const std::string s = slurp(p);
  return Bytes(s.begin(), s.end());
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

void spit(const fs::path& p, const Bytes& b) { spit(p, std::string(b.begin(), b.end())); }

// ------------------------------------------------------ DOS lines, paths

std::string dos_lines(const Lines& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\r\n";
  return t;
}

// A last line without its CR LF is kept, and a final CR LF adds no empty line: "A\r\nB" and
// "A\r\nB\r\n" both give A and B.
Lines split_dos_lines(const std::string& t) {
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

std::string upper(std::string s) {
  // toupper is undefined for negative values, so a char above 0x7F has to pass through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string dos(const fs::path& p) {
  std::string s = "C:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// ----------------------------------------------------------- pack images

PackImage::PackImage(std::uint8_t size_units, std::uint8_t flags) : capacity_(size_units * 8192u) {
  // The last two bytes are the checksum's place and stay zero until the sum over the eight before
  // them is known.
  bytes = {flags, size_units, 0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D, 0, 0};
  std::uint16_t sum = 0;
  // Adds the four byte pairs, high byte first, modulo 65536. With flags 0 and 4 size units the sum
  // is 0x0004 + 0x2103 + 0x050C + 0x1E2D = 0x4440, stored as 0x44, 0x40.
  for (int i = 0; i < 8; i += 2) {
    sum = static_cast<std::uint16_t>(sum + (bytes[i] << 8) + bytes[i + 1]);
  }
  bytes[8] = static_cast<std::uint8_t>(sum >> 8);
  bytes[9] = static_cast<std::uint8_t>(sum & 0xFF);
}

// The entry has the layout rec writes: a length, a type, then the data. The length is fixed at 9,
// eight name bytes and the type byte after them, so the name is padded with blanks or cut to
// eight.
PackImage& PackImage::dir(const std::string& name, std::uint8_t type, std::uint8_t entry_type) {
  std::string padded = name;
  padded.resize(8, ' ');
  bytes.push_back(9);
  bytes.push_back(entry_type);
  bytes.insert(bytes.end(), padded.begin(), padded.end());
  bytes.push_back(type);
  return *this;
}

// The length byte counts the data alone, so "A\tB" gives 3 and the whole record takes 5 bytes.
// Data must not exceed 255 bytes, the most that length can hold.
PackImage& PackImage::rec(std::uint8_t type, const std::string& data) {
  bytes.push_back(static_cast<std::uint8_t>(data.size()));
  bytes.push_back(type);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return *this;
}

// The true length n follows the type as two bytes, high byte first, so the record takes n + 4
// bytes. The filler 1, 14, 27 and so on depends only on the position, which makes it the same in
// every run.
PackImage& PackImage::long_rec(std::uint16_t n, std::uint8_t length_byte, std::uint8_t type) {
  bytes.push_back(length_byte);
  bytes.push_back(type);
  bytes.push_back(static_cast<std::uint8_t>(n >> 8));
  bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
  for (std::uint16_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  return *this;
}

PackImage& PackImage::raw(const Bytes& b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

// Fills the gap up to address a with records that use it up exactly. The smallest record takes two
// bytes, so a gap of one cannot be filled and throws, as does an address already passed.
PackImage& PackImage::skip_to(std::uint32_t a) {
  if (a < here() || a - here() == 1) throw std::logic_error("skip_to");
  std::uint32_t d = a - here();
  // One long record covers at most 65539 bytes. Each pass leaves at least 4, enough for another
  // long record: a gap of 65540 takes n = 65532, or 65536 bytes, and leaves 4, where a full record
  // would leave an unfillable 1.
  while (d > 4 + 0xFFFF) {
    long_rec(static_cast<std::uint16_t>(d - 8 > 0xFFFF ? 0xFFFF : d - 8));
    d = a - here();
  }
  if (d >= 4) return long_rec(static_cast<std::uint16_t>(d - 4));
  if (d == 3) return rec(0x9E, "x");
  if (d == 2) return rec(0x9E, "");
  return *this;
}

PackImage& PackImage::end() { return raw({0xFF, 0xFF}); }

PackImage fresh_pack(std::uint8_t size_units, std::uint8_t flags) {
  PackImage p(size_units, flags);
  p.dir("MAIN", 0x90).end();
  return p;
}

// ---------------------------------------------------------- program runs

std::string bin(const std::string& program) { return std::string(MC_BIN_DIR) + "/" + program; }

// Takes the first executable match in PATH and skips empty entries. When nothing matches, the
// /usr/bin path is returned untested, so a missing program shows up only when it is started.
std::string host_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path p = fs::path(dir) / name;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "/usr/bin/" + name;
}

// Merges env over the test's own environment. The last of several entries with one name wins, and
// an entry with an empty value, such as "TERM=", removes the variable from the child.
std::vector<std::string> environment(const std::vector<std::string>& env) {
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // A trace setting in the test's own environment is not passed on; only an MCTRACE given in env
    // reaches the child.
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

namespace {

// The pointers lead into strings, which must outlive them unchanged. The closing null is the end
// mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Starts program in cwd with the environment env gives. Its standard
// input, output and error are in, out and err (closed when below 0), or,
// when tty is not empty, that terminal, which becomes the controlling
// terminal of a new session. The program keeps no other descriptor of the
// test's. Returns the process id, or -1.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::vector<std::string>& env, int in, int out, int err, const std::string& tty) {
  // All strings and pointer arrays are built before the fork. Between fork and exec the child
  // should not allocate, since another thread of the test may have held the heap's lock at the
  // fork.
  std::vector<std::string> arg_s{program};
  arg_s.insert(arg_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = environment(env);
  const std::vector<char*> argv = pointers(arg_s), envp = pointers(env_s);
  const std::string cwd_s = cwd.string();

  const pid_t pid = fork();
  if (pid == 0) {
    if (!tty.empty()) {
      // Must come before the open: a session leader without a controlling terminal acquires the
      // one it opens.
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
    // Comes after the dup2 calls, because the descriptors they copy from are themselves closed
    // here when they lie above 2.
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the test's exit handlers and buffered output,
    // which the child inherited; the parent sees status 127.
    _exit(127);
  }
  return pid;
}

}  // namespace

// The caller's descriptors stay open in the test. A caller that reads a pipe to its end has to
// close its own copy of the write end first.
pid_t start(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::vector<std::string>& env, int in, int out, int err) {
  return spawn(program, args, cwd, env, in, out, err, "");
}

// The result may run past text, as a read takes up to 512 bytes at once. It may also lack text
// when the input ends or fails, so callers have to look; there is no time limit.
std::string read_until(int fd, const std::string& text) {
  std::string got;
  char buf[512];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Gives -1 for a process that never started, could not be waited for or was ended by a signal, so
// no such run can pass for an exit status.
int wait_status(pid_t pid) {
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) return WEXITSTATUS(ws);
  return -1;
}

// Keys come from a file, so a program that reads past them meets end of file instead of waiting.
// Output goes to files too, where no full pipe can block the child. The three files in scratch are
// overwritten by each run, so runs sharing a scratch directory must not overlap.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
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

// Types one element of keys at each prompt, after at_prompt has been called with that prompt's
// index from 0. Prompts beyond the last key get no answer.
ProgramRun run_on_pty(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const std::vector<std::string>& keys,
                      const std::vector<std::string>& env,
                      const std::function<void(std::size_t)>& at_prompt) {
  ProgramRun r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return r;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return r;
  }
  // The test itself never opens the terminal's other side, so once the child and its descendants
  // have closed it the read on master fails and the loop ends.
  const pid_t pid = spawn(program, args, cwd, env, -1, -1, -1, ptsname(master));
  if (pid < 0) {
    close(master);
    return r;
  }
  bool hung = false;
  std::size_t typed = 0, prompts_seen = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The limit is 20 seconds without output, not for the whole run; each piece of output starts
    // it again.
    if (poll(&p, 1, 20000) <= 0) {
      hung = true;
      break;
    }
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the terminal's last holder closed it
    r.out.append(buf, static_cast<std::size_t>(n));
    // Searches all the output so far, as a prompt can arrive split over two reads. prompts_seen
    // keeps earlier prompts from being answered twice.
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
  // The kill has to precede wait_status, which would otherwise wait for a silent child without
  // end. Such a run then reports -1.
  if (hung) kill(pid, SIGKILL);
  close(master);
  r.status = wait_status(pid);
  return r;
}

// ------------------------------------------------------------- snapshots

std::vector<Snapshot> snapshots(const std::string& out) {
  // A line holding only a form feed starts a new screen. Whatever was printed before the first one
  // belongs to no screen and is dropped.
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

// Keeps the screens whose last line is the prompt; a screen on which anything was printed below it
// does not count.
std::vector<Snapshot> key_waits(const std::string& out) {
  std::vector<Snapshot> waits;
  for (auto& shot : snapshots(out)) {
    if (!shot.empty() && shot.back().find("PRESS ANY KEY TO CONTINUE") != std::string::npos)
      waits.push_back(std::move(shot));
  }
  return waits;
}

std::string status_row(std::vector<std::string> labels) {
  while (labels.size() < 8) labels.push_back(" ----- ");
  // Missing slots are filled up to eight, and trailing blanks are cut. Without labels the row is 8
  // + 8 * 7 - 1 = 63 characters long.
  std::string r = "STATUS  ";
  for (const auto& l : labels) r += l;
  return r.substr(0, r.find_last_not_of(' ') + 1);
}

std::string row(const Snapshot& shot, std::size_t r) {
  return r < shot.size() ? shot[r] : std::string();
}

std::string text(const Snapshot& shot) {
  std::string t;
  for (const auto& r : shot) t += r + "\n";
  return t;
}

std::string last_screen(const ProgramRun& r) {
  const auto shots = snapshots(r.out);
  return shots.empty() ? std::string() : text(shots.back());
}

// ----------------------------------------------------------------- packs

std::uint32_t length_field(const Bytes& file) {
  // The inverse of the length image_file writes: bytes 3 to 5, high byte first, so 0x00 0x20 0x00
  // is 8192. A file too short for the header gives 0.
  return file.size() < 6 ? 0
                         : (std::uint32_t{file[3]} << 16) | (std::uint32_t{file[4]} << 8) | file[5];
}

// n may be less than the pack's size, for an image of its first part, but never more, as the copy
// reads n bytes from pack. The length field holds 24 bits.
Bytes image_file(const Bytes& pack, std::uint32_t n) {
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

// Accepts any mixture of old and new bytes, as a write cut short leaves, but no third value. All
// three sizes must agree.
bool old_or_new_bytes(const Bytes& before, const Bytes& after, const Bytes& now) {
  if (now.size() != before.size() || now.size() != after.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] != before[i] && now[i] != after[i]) return false;
  }
  return true;
}

// The exit status to expect from the results of single packs: "0", "-3" and "-4" do not count as
// failures, so {"0", "-3"} gives 0 and {"-7", "-3"} gives 1. An empty list gives 0.
int status_of_packs(const std::vector<std::string>& results) {
  for (const std::string& r : results) {
    if (r != "0" && r != "-3" && r != "-4") return 1;
  }
  return 0;
}

// Takes the text before the first tab of each line except the first and the last, so a log of ten
// lines gives eight results. A missing log gives none.
std::vector<std::string> logged_results(const fs::path& log) {
  const Lines l = split_dos_lines(slurp(log));
  std::vector<std::string> codes;
  for (std::size_t i = 1; i + 1 < l.size(); ++i) codes.push_back(l[i].substr(0, l[i].find('\t')));
  return codes;
}

// ----------------------------------------------------------------- links

bool operator==(const Link& a, const Link& b) { return std::strcmp(a.name, b.name) == 0; }

// GoogleTest finds this by its name and prints the link's name in messages instead of its raw
// bytes.
void PrintTo(const Link& link, std::ostream* os) { *os << link.name; }

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique
// within its suite.
std::string link_name(const ::testing::TestParamInfo<Link>& info) { return info.param.name; }

// ----------------------------------------------------------------- bench

namespace {

// Throws instead of using an assertion, so that a failed setup step ends the test from within a
// constructor or helper too.
void check(const ProgramRun& r, const std::string& what) {
  if (r.status != 0) throw std::runtime_error(what + ": " + r.err);
}

}  // namespace

// The guard's function looks at rig whenever it is called, so it uses the path the body assigns,
// not a copy taken here.
BenchDir::BenchDir(const std::vector<std::string>& init_args)
    : guard_([this] { return mc::sim::saved_refusals(rig.string()); }) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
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

BenchDir::~BenchDir() {
  // Has to run before the directory goes, because the guard's function reads the state saved in
  // rig.
  guard_.check();
  std::error_code ec;
  fs::remove_all(root, ec);
}

ProgramRun BenchDir::mcrig(const std::vector<std::string>& args) const {
  // Every command but serve runs inside the test process, with its output caught in string
  // streams; serve gets a process of its own.
  if (!args.empty() && args[0] == "serve") return mcrig_process(args);
  std::ostringstream out, err;
  ProgramRun r;
  r.status = mc::rig::run(args, out, err, {bin("mcrig"), {}});
  r.out = out.str();
  r.err = err.str();
  return r;
}

ProgramRun BenchDir::mcrig_process(const std::vector<std::string>& args) const {
  return run_program(bin("mcrig"), args, root, "", {}, root);
}

void BenchDir::insert(int slot, const PackImage& image, const std::string& kind,
                      const std::vector<std::string>& extra) const {
  const fs::path file = root / ("image" + std::to_string(slot));
  spit(file, image.bytes);
  std::vector<std::string> args{"insert", rig.string(), std::to_string(slot),
                                kind,     "--image",    file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  check(mcrig(args), "mcrig insert");
}

void BenchDir::insert_blank(int slot, const std::string& kind) const {
  check(mcrig({"insert", rig.string(), std::to_string(slot), kind}), "mcrig insert");
}

void BenchDir::fault(const std::vector<std::string>& specs) const {
  std::vector<std::string> args{"fault", rig.string()};
  args.insert(args.end(), specs.begin(), specs.end());
  check(mcrig(args), "mcrig fault");
}

void BenchDir::copy_bench(const BenchDir& from) const {
  // Removed first so that no file of the old bench survives among the copied ones. copy_all, in
  // contrast, merges into work: files of the same name are overwritten, others stay.
  fs::remove_all(rig);
  fs::copy(from.rig, rig, fs::copy_options::recursive);
}

void BenchDir::copy_all(const BenchDir& from) const {
  copy_bench(from);
  fs::copy(from.work, work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Reads the slots first to last inclusive straight from the saved bench, without the mcrig command
// that bytes goes through.
std::vector<Bytes> BenchDir::packs(int first, int last) const {
  const auto bench = mc::sim::Bench::open(rig.string());
  std::vector<Bytes> all;
  for (int slot = first; slot <= last; ++slot) all.push_back(bench->bytes(slot));
  return all;
}

bool BenchDir::switched_off() const { return mc::sim::saved_power_state(rig.string()) == 0; }

void BenchDir::remove(int slot) const {
  check(mcrig({"remove", rig.string(), std::to_string(slot)}), "mcrig remove");
}

Bytes BenchDir::bytes(int slot) const {
  const fs::path file = root / "readback";
  check(mcrig({"read", rig.string(), std::to_string(slot), file.string()}), "mcrig read");
  return slurp_bytes(file);
}

std::vector<std::string> BenchDir::env() const { return {"MCCOPIER=sim:" + rig.string()}; }

ProgramRun BenchDir::run(const std::string& program, const std::vector<std::string>& args,
                         const std::string& keys, const std::vector<std::string>& more) const {
  // The program runs in work while its captured output lies in root, so work holds none of the
  // harness's own files.
  return run_program(bin(program), args, work, keys, with(more), root);
}

ProgramRun BenchDir::run_on_pty(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& keys,
                                const std::vector<std::string>& more,
                                const std::function<void(std::size_t)>& at_prompt) const {
  // more follows TERM so that a caller can replace it; environment lets the last entry of a name
  // win.
  std::vector<std::string> e{"TERM=vt100"};
  e.insert(e.end(), more.begin(), more.end());
  // The qualification is needed, since the member function hides the free one of the same name.
  return tooltest::run_on_pty(bin(program), args, work, keys, with(e), at_prompt);
}

ProgramRun BenchDir::run_unprivileged(const std::string& program,
                                      const std::vector<std::string>& args, const std::string& keys,
                                      const std::vector<std::string>& more) const {
  // mkdtemp gives the directory to its owner alone, so another user could not even pass through
  // root to reach rig and work.
  fs::permissions(root,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
  // Only a root user has to change identity, because permission bits do not hold root back. The
  // output files are opened by the test and handed down, so the program needs no right to them.
  if (geteuid() != 0) return run(program, args, keys, more);
  std::vector<std::string> a{"--reuid=65534", "--regid=65534", "--clear-groups", bin(program)};
  a.insert(a.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", a, work, keys, with(more), root);
}

std::vector<std::string> BenchDir::with(const std::vector<std::string>& more) const {
  std::vector<std::string> e = env();
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

NoiseTally noise_runs(
    const BenchDir& start, int npacks, int ppm, int seeds,
    const std::function<void(const BenchDir& from, const BenchDir& to)>& copy,
    const std::function<std::vector<std::string>(const BenchDir& b, bool faulty)>& run) {
  NoiseTally tally;
  std::vector<Bytes> after;
  {
    // The run without faults gives the packs every noisy run is measured against.
    BenchDir clean;
    copy(start, clean);
    run(clean, false);
    after = clean.packs(1, npacks);
  }
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BenchDir b;
    copy(start, b);
    // Set after copy, since a copy that replaces the rig, as copy_bench does, would discard it. A
    // ppm of 50 with seed 3 gives "noise=50:3".
    b.fault({"noise=" + std::to_string(ppm) + ":" + std::to_string(seed)});
    const std::vector<std::string> results = run(b, true);
    EXPECT_EQ(results.size(), static_cast<std::size_t>(npacks));
    const std::vector<Bytes> now = b.packs(1, npacks);
    for (std::size_t s = 0; s < results.size() && s < now.size(); ++s) {
      // A reported failure is only counted and its pack may hold anything; a result of "0" must
      // match the clean run byte for byte.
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

// The file is not created, so the bench must exist already. flock waits while another process
// holds the lock.
HeldBench::HeldBench(const BenchDir& b)
    : fd(open((b.rig / "bench.lock").c_str(), O_RDWR | O_CLOEXEC)) {
  if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot hold the bench");
}

// Closing the descriptor releases the lock, as no started program keeps a copy of it.
HeldBench::~HeldBench() { close(fd); }

}  // namespace tooltest
