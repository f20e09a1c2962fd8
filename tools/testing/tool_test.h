// SPDX-License-Identifier: GPL-2.0-or-later
// What the tools' end-to-end tests share: files, DOS lines and paths, pack
// images built byte by byte, a simulated bench made with mcrig's commands
// in a temporary directory, runs of the built programs (keys on standard
// input, or typed on a pseudo-terminal), the screen snapshots they print
// and the links a test runs over. The implementations are in tool_test.cpp (the
// library mc_tooltest); the tables of faults have their runner in
// fault_table.h.
//
// The programs are found in the build's bin/ directory. Each bench
// directory is a guard (sim/testing/bench_guard.h): a test fails when its
// runs left refusals in the bench's record that it did not expect.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/testing/bench_files.h"
#include "sim/testing/bench_guard.h"

namespace tooltest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- files

std::string slurp(const fs::path& p);
Bytes slurp_bytes(const fs::path& p);
void spit(const fs::path& p, const std::string& text);
void spit(const fs::path& p, const Bytes& b);

// ------------------------------------------------------ DOS lines, paths

// A data file: each line ended by CR LF.
std::string dos_lines(const Lines& lines);

// The lines of a data file; a last line without CR LF counts too.
Lines split_dos_lines(const std::string& t);

std::string upper(std::string s);

// The DOS form of a host path (C: is the host root), its case kept, as a
// program's argument may give it. The tools show names in capitals:
// upper(dos(p)).
std::string dos(const fs::path& p);

// ----------------------------------------------------------- pack images

// The bytes of a pack from address 0: a header with its checksum, then
// directory entries, records and the end marker as the test adds them.
class PackImage {
 public:
  // size_units: capacity in 8 KiB units (the header's size byte). flags
  // 0x5E: a GEN2 EPROM pack, paged, writable, not bootable. Bytes 2 to 7
  // are always 21 03 05 0c 1e 2d; 8 and 9 hold the sum of the header's
  // first four big-endian words.
  explicit PackImage(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E);

  // Directory entry: the name blank-padded to 8, then the file's record
  // type. entry_type 0x81 is a live entry; 0x01 a deleted one.
  PackImage& dir(const std::string& name, std::uint8_t type, std::uint8_t entry_type = 0x81);

  // Short record: length, type, data.
  PackImage& rec(std::uint8_t type, const std::string& data);

  // Long record: length byte, type, 16-bit length, then n data bytes that
  // run through every value (0xFF among them, never twice in a row).
  PackImage& long_rec(std::uint16_t n, std::uint8_t length_byte = 0, std::uint8_t type = 0x80);

  PackImage& raw(const Bytes& b);

  // Records of no file the tests ask for (long records of type 0x80, or a
  // short one of type 0x9E for a gap of 2 or 3), so that the next record
  // starts at address a. A gap of one byte cannot be filled.
  PackImage& skip_to(std::uint32_t a);

  PackImage& end();

  // The address of the next record: the image's length so far.
  std::uint32_t here() const { return static_cast<std::uint32_t>(bytes.size()); }
  // The pack's capacity the header's size byte gives.
  std::uint32_t capacity() const { return capacity_; }

  Bytes bytes;

 private:
  std::uint32_t capacity_;
};

// The fresh pack of a copier: header, the MAIN entry, the end marker.
PackImage fresh_pack(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E);

// ---------------------------------------------------------- program runs

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // standard output (on a terminal: all it wrote there)
  std::string err;  // standard error (empty on a terminal)
};

// A built program of the project.
std::string bin(const std::string& program);

// A program of the host (groff, man, sigrok-cli ...) as PATH finds it;
// the name in /usr/bin when PATH has none.
std::string host_program(const std::string& name);

// The test's environment with env's entries: "NAME=value" adds NAME or
// replaces it, "NAME=" with nothing after the '=' removes it, and the last
// entry for a name wins. The test's own MCTRACE is never passed on, so a
// trace asked for by hand cannot mix into the output.
std::vector<std::string> environment(const std::vector<std::string>& env);

// Starts program in cwd with standard input, output and error on the given
// descriptors (closed when below 0); returns its process id (-1 if none
// could be started). env as for environment(). The program keeps no other
// descriptor of the test's.
pid_t start(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::vector<std::string>& env, int in, int out, int err);

// Reads fd until what it gave holds text (or it ends); all it gave.
std::string read_until(int fd, const std::string& text);

// Waits for a started program; its exit status, or -1 when it did not exit
// normally.
int wait_status(pid_t pid);

// Runs program with args in cwd to its end, keys as standard input; env as
// for environment(). The scratch directory gets the files stdin, stdout and
// stderr.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& cwd, const std::string& keys,
                       const std::vector<std::string>& env, const fs::path& scratch);

// Runs program on a pseudo-terminal (its standard input, output and
// error), which becomes the controlling terminal of a new session. Each
// time the output shows "PRESS ANY KEY", at_prompt (when given) is called
// with the prompt's number from 0, then the next of keys is typed, so no
// key is typed before the program waits for it. Returns the exit status
// and everything the program wrote to the terminal. The poll time only
// guards against a hang (a program still waiting when the keys ran out is
// killed, and its status is -1); nothing is measured.
ProgramRun run_on_pty(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const std::vector<std::string>& keys,
                      const std::vector<std::string>& env,
                      const std::function<void(std::size_t)>& at_prompt = {});

// Every entry of a directory with its contents, to see that a run changed
// nothing there.
using benchfiles::snapshot;

// ------------------------------------------------------------- snapshots

// The screen snapshots of a run's plain-text output, each a list of rows;
// a line holding only a form feed starts the next.
using Snapshot = std::vector<std::string>;
std::vector<Snapshot> snapshots(const std::string& out);

// The snapshots taken while the program waited for a key: those whose last
// row holds the prompt. (Plain text also shows the screen just before text
// that no snapshot showed yet is erased or overwritten.)
std::vector<Snapshot> key_waits(const std::string& out);

// The status row of the slot table with these labels of slots 1, 2 ...,
// the slots not given empty, as the screen shows it (trailing blanks
// dropped).
std::string status_row(std::vector<std::string> labels);

// Row r of a snapshot; empty past its last row.
std::string row(const Snapshot& shot, std::size_t r);

// The whole snapshot as one text, each row ended by a newline.
std::string text(const Snapshot& shot);

// The last snapshot of a run as one text; empty when it showed none.
std::string last_screen(const ProgramRun& r);

// ----------------------------------------------------------------- packs

// The length an image file's lead gives (0 for a file too short to hold
// one).
std::uint32_t length_field(const Bytes& file);

// The bytes of an image file: the lead with its length n, then the pack's
// first n bytes.
Bytes image_file(const Bytes& pack, std::uint32_t n);

// Whether a pack's bytes are those before a write, or those after it, or
// a mix of the two at byte boundaries (as a pack that lost its write part
// of the way through holds): every byte is the old or the new one.
bool old_or_new_bytes(const Bytes& before, const Bytes& after, const Bytes& now);

// The first field of each line of a log between its two time stamps (the
// result code of a slot, or of the master).
std::vector<std::string> logged_results(const fs::path& log);

// The exit status of a run whose own result was good, as its logged
// results give it: 1 when a pack failed (a result other than 0, -3 for an
// empty slot and -4 for one the run did not come to), else 0.
int status_of_packs(const std::vector<std::string>& results);

// ----------------------------------------------------------------- links

// A link a program of a test runs over, as a named value: its name is the
// suffix of a test's name over it and what the test's parameter prints. A
// table of cases runs over every link of kLinks (parameterised by Link),
// each case saying what it expects on each (fault_table.h). A program's
// twin on a link is its name with the link's suffix.
struct Link {
  const char* name;    // "Parallel", "Serial"
  const char* suffix;  // of the program's name: mcput, mcputs
  std::string program(const std::string& parallel) const { return parallel + suffix; }
};
bool operator==(const Link& a, const Link& b);
// Prints the link's name (GetParam() in a test's report).
void PrintTo(const Link& link, std::ostream* os);

inline constexpr Link kParallel{"Parallel", ""};
inline constexpr Link kSerial{"Serial", "s"};
inline constexpr Link kLinks[] = {kParallel, kSerial};

// The name of a test over a link (the name generator of
// INSTANTIATE_TEST_SUITE_P(..., ValuesIn(kLinks), link_name)).
std::string link_name(const ::testing::TestParamInfo<Link>& info);

// ----------------------------------------------------------------- bench

// A temporary directory holding a simulated bench (rig/), the programs'
// working directory (work/) and the scratch files of the runs. Every run
// is on this bench (MCCOPIER=sim:rig/). At its end the bench's record of
// refusals must hold only what the test expects.
class BenchDir {
 public:
  // init_args: further options of mcrig init, such as --type 0.
  explicit BenchDir(const std::vector<std::string>& init_args = {});
  ~BenchDir();
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  // mcrig with args, carried out in this process through mcrig's own code
  // (rig/rig.h), as the program would in root/: the same status, output
  // and error, without a process to start. Paths are given whole (this
  // process's directory is not root/). serve, which runs until stopped,
  // is always the program.
  ProgramRun mcrig(const std::vector<std::string>& args) const;
  // The mcrig program itself, in root/: for what only a process shows
  // (signals, descriptors, limits, --version) and for a wait on a lock
  // this process holds.
  ProgramRun mcrig_process(const std::vector<std::string>& args) const;

  // Puts a pack of kind into an empty slot (0 is the master socket),
  // holding the image's bytes from address 0, the rest blank. extra:
  // further options of mcrig insert, such as --dead ADDR.
  void insert(int slot, const PackImage& image, const std::string& kind = "eprom:8k",
              const std::vector<std::string>& extra = {}) const;
  // A blank pack.
  void insert_blank(int slot, const std::string& kind = "eprom:8k") const;
  // Gives the bench's copier these faults (mcrig fault SPEC...).
  void fault(const std::vector<std::string>& specs) const;
  // Makes this bench a copy of another's (faults included).
  void copy_bench(const BenchDir& from) const;
  // Makes this bench and work/ a copy of another's: the bench (faults
  // included) and every file of its work/.
  void copy_all(const BenchDir& from) const;
  // The bytes of the packs in slots first to last, read from the bench's
  // files (an empty socket gives none).
  std::vector<Bytes> packs(int first, int last) const;
  // Whether the bench was saved with the packs switched off.
  bool switched_off() const;
  // Takes the pack out of a slot.
  void remove(int slot) const;

  // The pack's bytes, its whole capacity.
  Bytes bytes(int slot) const;

  // The test's runs provoke a refusal that mentions text (a pack fault).
  void expect_refusal(const std::string& text) { guard_.expect_refusal(text); }

  // The environment entry that puts a program on this bench.
  std::vector<std::string> env() const;

  // Runs a built program in work/ with keys on standard input; more: the
  // run's own environment entries, as for environment().
  ProgramRun run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& keys = "", const std::vector<std::string>& more = {}) const;

  // Runs a built program in work/ on a pseudo-terminal of TERM vt100 (see
  // run_on_pty), typing keys at its prompts.
  ProgramRun run_on_pty(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& keys,
                        const std::vector<std::string>& more = {},
                        const std::function<void(std::size_t)>& at_prompt = {}) const;

  // Runs a built program in work/ as a user who may write only what is
  // open to all: "nobody" when the test runs as root (whom file
  // permissions do not stop), the test's own user otherwise. The bench's
  // root directory is opened to that user for reading (DOS names are looked
  // up by listing every directory on the way).
  ProgramRun run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                              const std::string& keys = "",
                              const std::vector<std::string>& more = {}) const;

  fs::path root, rig, work;

 private:
  // rig is known only once the constructor has run.
  mc::test::BenchGuard guard_;
  std::vector<std::string> with(const std::vector<std::string>& more) const;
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
NoiseTally noise_runs(
    const BenchDir& start, int npacks, int ppm, int seeds,
    const std::function<void(const BenchDir& from, const BenchDir& to)>& copy,
    const std::function<std::vector<std::string>(const BenchDir& b, bool faulty)>& run);

// The bench's lock, held by the test as another program would hold it.
struct HeldBench {
  int fd;
  explicit HeldBench(const BenchDir& b);
  ~HeldBench();  // lets the bench go
  HeldBench(const HeldBench&) = delete;
  HeldBench& operator=(const HeldBench&) = delete;
};

}  // namespace tooltest
