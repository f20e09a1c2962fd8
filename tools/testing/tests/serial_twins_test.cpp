// SPDX-License-Identifier: GPL-2.0-or-later
// The serial programs against their parallel twins, end to end: on two
// benches with the same contents, mcdumps, mcgets and mcputs write the same
// image files, text files, logs and pack contents, show the same screens
// below the banner, and end with the same status as mcdump, mcget and
// mcput; each serial program leaves its title on the copier's display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::Bytes;
using tooltest::PackImage;
using tooltest::ProgramRun;
using tooltest::slurp;
using tooltest::snapshots;
namespace fs = std::filesystem;

PackImage data_pack(const std::string& t) {
  PackImage p;
  p.dir("MAIN", 0x90).rec(0x90, "main record").dir("DATA", 0x91).rec(0x91, "A\tB" + t);
  for (int i = 0; i < 40; ++i) p.rec(0x91, "line " + std::to_string(i) + " of " + t);
  p.rec(0x90, "another main record").rec(0x91, "C" + t).end();
  return p;
}

// The files a run left in work/, by name; the time stamps of log lines
// (the run's start and end) are left out.
std::map<std::string, std::string> files_of(const BenchDir& b) {
  static const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d\\t\\d\\d/\\d\\d/\\d\\d\\r$");
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(b.work)) {
    std::string text = slurp(e.path());
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name[name.size() - 4] == '.' && name.back() == 'L') {
      std::string kept, line;
      for (const char c : text) {
        line += c;
        if (c != '\n') continue;
        if (!std::regex_match(line.substr(0, line.size() - 1), stamp)) kept += line;
        line.clear();
      }
      text = kept + line;
    }
    files[name] = text;
  }
  return files;
}

// The screens of a run without their banner rows (the title names the
// link), the bench's directory shown as ROOT.
std::vector<std::vector<std::string>> screens_below_banner(const BenchDir& b, const ProgramRun& r) {
  const std::string root = tooltest::upper(tooltest::dos(b.root));
  std::vector<std::vector<std::string>> v;
  for (auto shot : snapshots(r.out)) {
    if (!shot.empty()) shot.erase(shot.begin());
    for (std::string& row : shot) {
      for (std::size_t at; (at = row.find(root)) != std::string::npos;)
        row.replace(at, root.size(), "ROOT");
    }
    v.push_back(shot);
  }
  return v;
}

// A pack's bytes; none for an empty socket.
Bytes pack_of(const BenchDir& b, int slot) {
  try {
    return b.bytes(slot);
  } catch (const std::runtime_error&) {
    return {};
  }
}

// The copier display's two lines as mcrig show gives them.
std::vector<std::string> display_of(const BenchDir& b) {
  const ProgramRun r = b.mcrig({"show", b.rig.string()});
  std::vector<std::string> lines;
  static const std::regex row("^(display:)?\\s*\\|(.{16})\\|$");
  std::string line;
  for (const char c : r.out) {
    if (c != '\n') {
      line += c;
      continue;
    }
    std::smatch m;
    if (std::regex_match(line, m, row)) lines.push_back(m[2]);
    line.clear();
  }
  return lines;
}

struct Twin {
  const char* what;
  const char* parallel;
  const char* serial;
  std::vector<std::string> args;
  std::string keys;
  std::function<void(const BenchDir&)> setup;
  const char* title;               // the serial program's display text
  std::vector<std::string> files;  // what the run leaves in work/
  const char* refusal = nullptr;   // what the bench refuses on the way
};

const char* const kDumpTitle = "MCDUMP  UTILITY   (IBM SERIAL)";
const char* const kGetTitle = "  MCGET UTILITY    (IBM SERIAL)";
const char* const kPutTitle = " MCPUT  UTILITY   (IBM SERIAL)";

TEST(SerialTwins, SameResultsAsTheParallelPrograms) {
  const auto packs = [](const BenchDir& b) {
    b.insert(0, data_pack("M"), "eprom:32k");
    b.insert(1, data_pack("1"), "eprom:16k");
    b.insert(2, data_pack("2"), "ram:8k");
    b.insert(4, data_pack("4"), "eprom:64k:linear");
    b.insert_blank(5);
  };
  const auto targets = [](const BenchDir& b) {
    PackImage fresh = tooltest::fresh_pack(2);
    b.insert(1, fresh, "eprom:16k");
    b.insert(3, fresh, "eprom:16k", {"--weak", "0x40=3"});
    b.insert(6, fresh, "eprom:16k", {"--dead", "0x30"});
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += "record " + std::to_string(i) + "\tof the file\r\n";
    tooltest::spit(b.work / "DATA.MCT", lines);
  };
  const Twin twins[] = {
      {"an image of the master",
       "mcdump",
       "mcdumps",
       {"IMG", "-lLOG"},
       " ",
       packs,
       kDumpTitle,
       {"IMG.MCI", "LOG.MDL"}},
      {"an image in silence",
       "mcdump",
       "mcdumps",
       {"IMG", "-s"},
       "",
       packs,
       kDumpTitle,
       {"IMG.MCI"}},
      {"an empty master",
       "mcdump",
       "mcdumps",
       {"IMG", "-lLOG"},
       " ",
       [](const BenchDir&) {},
       kDumpTitle,
       {"LOG.MDL"}},
      {"a file from every pack",
       "mcget",
       "mcgets",
       {"DATA", "-lLOG", "-e"},
       " ",
       packs,
       kGetTitle,
       {"DATA.MCT", "DATA1.MCT", "DATA2.MCT", "LOG.MGL"}},
      {"one file, deleted records too",
       "mcget",
       "mcgets",
       {"DATA", "-c", "-d", "-e"},
       " ",
       packs,
       kGetTitle,
       {"DATA.MCT"}},
      {"only testing the copier", "mcget", "mcgets", {"DATA", "-x"}, "", packs, kGetTitle, {}},
      {"a file onto every pack",
       "mcput",
       "mcputs",
       {"DATA", "-b0", "-lLOG", "-e"},
       " ",
       targets,
       kPutTitle,
       {"DATA.MCT", "LOG.MPL"},
       "never programs"},
  };
  for (const Twin& t : twins) {
    SCOPED_TRACE(t.what);
    BenchDir par, ser;
    t.setup(par);
    t.setup(ser);
    if (t.refusal != nullptr) {
      par.expect_refusal(t.refusal);
      ser.expect_refusal(t.refusal);
    }
    const ProgramRun p = par.run(t.parallel, t.args, t.keys);
    const ProgramRun s = ser.run(t.serial, t.args, t.keys);
    // The scenario does what it says on the parallel link.
    std::vector<std::string> names;
    for (const auto& f : files_of(par)) names.push_back(f.first);
    EXPECT_EQ(names, t.files);
    EXPECT_EQ(s.status, p.status) << s.out << s.err;
    EXPECT_EQ(files_of(ser), files_of(par));
    EXPECT_EQ(screens_below_banner(ser, s), screens_below_banner(par, p));
    for (int slot = 0; slot <= 9; ++slot) {
      EXPECT_EQ(pack_of(ser, slot), pack_of(par, slot)) << "slot " << slot;
    }
    const std::string title = t.title;
    EXPECT_EQ(display_of(ser),
              (std::vector<std::string>{title.substr(0, 16),
                                        (title.substr(16) + std::string(16, ' ')).substr(0, 16)}));
  }
}

TEST(SerialTwins, PortChoice) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;  // nullptr: the run does its work
  } cases[] = {
      {{"IMG", "-s"}, 0, nullptr},
      {{"IMG", "-s", "-p1"}, 0, nullptr},
      {{"IMG", "-s", "-p2"}, 0, nullptr},  // the bench's copier is on both ports
      {{"IMG", "-p0"}, 234, "ERROR: Cannot open serial port 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    BenchDir b;
    b.insert(0, data_pack("M"), "eprom:32k");
    const ProgramRun r = b.run("mcdumps", c.args, " ");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(fs::exists(b.work / "IMG.MCI"), c.message == nullptr);
    if (c.message != nullptr) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

TEST(SerialTwins, HardwarePortsComeFromTheEnvironment) {
  // Without a copier the ports only open or not: -p2 names COM2's device.
  const struct {
    std::vector<std::string> env;
    const char* port;
    const char* message;
  } cases[] = {
      {{"MCCOPIER=hw", "MCCOM1=/nonexistent/com1"}, nullptr, "Cannot open serial port COM1"},
      {{"MCCOPIER=hw", "MCCOM2=/nonexistent/com2"}, "-p2", "Cannot open serial port 2"},
      {{"MCCOPIER=hw", "MCCOM1=/dev/null"}, "-p1", "Cannot open serial port 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    BenchDir b;
    std::vector<std::string> args{"DATA"};
    if (c.port != nullptr) args.push_back(c.port);
    const ProgramRun r = b.run("mcgets", args, "", c.env);
    EXPECT_EQ(r.status, 234);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// mcrig serve on a bench directory, in the background; its terminal's
// path from the first line it prints.
class Served {
 public:
  explicit Served(const BenchDir& b) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const int null = open("/dev/null", O_RDWR);
    pid_ = tooltest::start(tooltest::bin("mcrig"), {"serve", b.rig.string()}, b.root, {}, null,
                           out[1], null);
    close(out[1]);
    close(null);
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
    if (path_.empty()) throw std::runtime_error("mcrig serve printed no terminal");
  }
  ~Served() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      tooltest::wait_status(pid_);
    }
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

TEST(SerialTwins, OnTheTerminalOfMcrigServe) {
  // Small jobs: the line runs in host time here, so the cases run side by
  // side, each on its own bench and its own mcrig serve. mcputs adds a
  // file the packs do not hold: replacing one reads each pack once more,
  // a second of line time (the replacing itself is compared on the
  // in-process line).
  PackImage master;
  master.dir("MAIN", 0x90).rec(0x90, "main record").dir("DATA", 0x91).rec(0x91, "X\tY").end();
  struct Case {
    const char* what;
    const char* parallel;
    const char* serial;
    std::vector<std::string> args;
    std::vector<std::string> env;  // beside MCCOPIER=hw
  };
  const Case cases[] = {
      {"mcdumps on COM1", "mcdump", "mcdumps", {"IMG", "-s"}, {}},
      {"mcdumps on COM2", "mcdump", "mcdumps", {"IMG", "-s", "-p2"}, {"MCCOM1=/nonexistent/com1"}},
      {"mcgets", "mcget", "mcgets", {"DATA", "-s", "-lLOG"}, {}},
      {"mcputs", "mcput", "mcputs", {"NEWS", "-s", "-lLOG"}, {}},
  };
  // What a case leaves: the runs, and the files and packs of both benches.
  struct Outcome {
    ProgramRun p, s;
    std::map<std::string, std::string> par_files, ser_files;
    std::vector<Bytes> par_packs, ser_packs;
    std::string failure;  // a case that could not run
  };
  const auto run_case = [&master](const Case& c) {
    Outcome o;
    try {
      BenchDir par, ser;
      for (const BenchDir* b : {&par, &ser}) {
        b->insert(0, master, "eprom:8k");
        b->insert(1, master, "eprom:8k");
        tooltest::spit(b->work / "DATA.MCT", "first\tline\r\nsecond line\r\n");
        tooltest::spit(b->work / "NEWS.MCT", "first\tline\r\nsecond line\r\n");
      }
      o.p = par.run(c.parallel, c.args);
      {
        Served served(ser);
        const bool com2 = c.args.back() == "-p2";
        std::vector<std::string> env{"MCCOPIER=hw", (com2 ? "MCCOM2=" : "MCCOM1=") + served.path()};
        env.insert(env.end(), c.env.begin(), c.env.end());
        o.s = ser.run(c.serial, c.args, "", env);
      }
      o.par_files = files_of(par);
      o.ser_files = files_of(ser);
      for (int slot = 0; slot <= 1; ++slot) {
        o.par_packs.push_back(pack_of(par, slot));
        o.ser_packs.push_back(pack_of(ser, slot));
      }
    } catch (const std::exception& e) {
      o.failure = e.what();
    }
    return o;
  };
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) runs.push_back(std::async(std::launch::async, run_case, c));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Outcome o = runs[i].get();
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.s.status, 0) << o.s.out << o.s.err;
    EXPECT_EQ(o.s.status, o.p.status);
    EXPECT_EQ(o.ser_files, o.par_files);
    EXPECT_FALSE(o.ser_files.empty());
    EXPECT_EQ(o.ser_packs, o.par_packs);
  }
}

}  // namespace

namespace {

// The copier hangs on one link at a time: while mcrig serve offers the
// bench on its terminal, a program that would drive it over another link
// (the port, or its own serial controller) is refused and names the
// serving process; the serial program on the terminal and mcrig's own
// commands go on. Nothing either writes is lost.
TEST(SerialServe, AServedBenchRefusesAnotherLinkAndLosesNoWrite) {
  BenchDir b;
  PackImage fresh;
  fresh.dir("MAIN", 0x90).end();
  for (int slot = 1; slot <= 3; ++slot) b.insert(slot, fresh, "ram:64k");
  tooltest::spit(b.work / "S.MCT", "from serial\r\n");
  tooltest::spit(b.work / "P.MCT", "from parallel\r\n");
  {
    Served served(b);
    const std::string serving =
        "offered by mcrig serve (process " + std::to_string(served.pid()) + ") on " + served.path();
    const std::vector<std::pair<const char*, std::vector<std::string>>> refused = {
        {"mcput", {"P", "-s", "-w1", "-lPLOG"}},
        {"mcputs", {"P", "-s", "-w1", "-lPLOG"}},
        {"mcdump", {"IMG", "-s"}}};
    for (const auto& [program, args] : refused) {
      SCOPED_TRACE(program);
      const Bytes before = pack_of(b, 1);
      const ProgramRun r = b.run(program, args);
      EXPECT_EQ(r.status, 241) << r.out << r.err;
      EXPECT_NE(r.err.find(serving), std::string::npos) << r.err;
      EXPECT_EQ(pack_of(b, 1), before);
    }
    const ProgramRun flash = b.run("mcflash", {"R", "1", "X"});
    EXPECT_EQ(flash.status, 1);
    EXPECT_NE(flash.err.find(serving), std::string::npos) << flash.err;
    // mcrig inspects and swaps packs between the serial commands.
    EXPECT_EQ(b.mcrig({"show", b.rig.string()}).status, 0);
    EXPECT_EQ(b.mcrig({"insert", b.rig.string(), "4", "eprom:8k"}).status, 0);
    const ProgramRun s = b.run("mcputs", {"S", "-s", "-w1", "-lSLOG"}, "",
                               {"MCCOPIER=hw", "MCCOM1=" + served.path()});
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_NE(tooltest::slurp(b.work / "SLOG.MPL").find("\n0\t1"), std::string::npos);
  }
  // Once serve has stopped, the parallel program drives the bench, and
  // writes behind what the serial one wrote.
  const ProgramRun p = b.run("mcput", {"P", "-s", "-w1", "-lPLOG"});
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_NE(tooltest::slurp(b.work / "PLOG.MPL").find("\n0\t1"), std::string::npos);
  const Bytes pack = pack_of(b, 1);
  const std::string serial = "from serial", parallel = "from parallel";
  const auto at_serial = std::search(pack.begin(), pack.end(), serial.begin(), serial.end());
  const auto at_parallel = std::search(pack.begin(), pack.end(), parallel.begin(), parallel.end());
  ASSERT_NE(at_serial, pack.end());
  ASSERT_NE(at_parallel, pack.end());
  EXPECT_LT(at_serial, at_parallel);
  // The records end behind the second write: a clean walk finds both.
  const auto end = at_parallel + static_cast<long>(parallel.size());
  EXPECT_EQ(Bytes(end, end + 2), (Bytes{0xFF, 0xFF}));
}

// mcrig serve itself takes a bench only when no program drives it, and
// never one that another mcrig serve offers.
TEST(SerialServe, ServeWaitsForAProgramAndRefusesASecondServe) {
  BenchDir b;
  b.insert(1, PackImage().dir("MAIN", 0x90).end(), "eprom:8k");
  tooltest::spit(b.work / "P.MCT", "line\r\n");
  // mcput waits for a key: its share of the bench stands meanwhile.
  int keys[2], screen[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(screen), 0);
  const int null = open("/dev/null", O_RDWR);
  const pid_t put =
      tooltest::start(tooltest::bin("mcput"), {"P"}, b.work, b.env(), keys[0], screen[1], null);
  close(keys[0]);
  close(screen[1]);
  ASSERT_GT(put, 0);
  EXPECT_NE(tooltest::read_until(screen[0], "INSERT MEMCART(S)").find("INSERT MEMCART(S)"),
            std::string::npos);
  // At the prompt the bench itself is let go, but not its link.
  ProgramRun waited;
  for (int tries = 0; tries < 500; ++tries) {
    waited = b.run("mcrig", {"serve", b.rig.string()}, "", {"MCLOCKWAIT=0"});
    if (waited.err.find("still driven by another program") != std::string::npos) break;
    usleep(10000);
  }
  EXPECT_NE(waited.status, 0);
  EXPECT_NE(waited.err.find("still driven by another program"), std::string::npos) << waited.err;
  close(keys[1]);  // the end of the keys is Escape
  EXPECT_EQ(tooltest::wait_status(put), 0);
  close(screen[0]);
  close(null);

  Served served(b);
  const ProgramRun second = b.run("mcrig", {"serve", b.rig.string()});
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.err.find("already offered by mcrig serve (process " +
                            std::to_string(served.pid()) + ") on " + served.path()),
            std::string::npos)
      << second.err;
}

TEST(SerialFaults, EveryProgramEndsWithItsResultAndTouchesNothingElse) {
  PackImage pack;
  pack.dir("MAIN", 0x90).rec(0x90, "main record").dir("DATA", 0x91);
  for (int i = 0; i < 120; ++i) pack.rec(0x91, "record " + std::to_string(i));
  pack.end();
  const std::string data = "first\tline\r\nsecond line\r\n";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* fault;
    int status;
    const char* shows;               // a line of the last screen
    std::vector<std::string> files;  // in work/ afterwards
  };
  std::vector<Case> cases;
  // No usable answer to the copier status: no copier, nothing touched.
  for (const char* program : {"mcdumps", "mcgets", "mcputs"}) {
    for (const char* fault : {"silent", "vanish=1", "short=1", "late=12000", "oversize"}) {
      cases.push_back({program, {"DATA"}, fault, 241, "ERROR: Copier not present", {"DATA.MCT"}});
    }
  }
  // The copier goes quiet in the middle of the job.
  cases.push_back({"mcdumps",
                   {"IMG"},
                   "vanish=8",
                   237,
                   "ERROR: Failed to read from pak",
                   {"DATA.MCT", "IMG.MCI"}});
  cases.push_back({"mcgets", {"DATA", "-s"}, "vanish=18", 237, nullptr, {"DATA.MCT"}});
  // A write that is not answered fails the packs it was for (mcput goes on
  // asking for the next batch).
  cases.push_back({"mcputs",
                   {"DATA", "-t"},
                   "vanish=34",
                   1,
                   "STATUS   FWRIT  FWRIT  -----  -----  -----  -----  -----  -----",
                   {"DATA.MCT"}});
  // A reply late but within the time-out is a reply.
  cases.push_back({"mcdumps", {"IMG", "-s"}, "late=300", 0, nullptr, {"DATA.MCT", "IMG.MCI"}});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.fault);
    BenchDir b;
    b.insert(0, pack, "eprom:8k");
    b.insert(1, pack, "eprom:8k");
    b.insert(2, pack, "eprom:8k");
    tooltest::spit(b.work / "DATA.MCT", data);
    const ProgramRun f = b.mcrig({"fault", b.rig.string(), c.fault});
    ASSERT_EQ(f.status, 0) << f.err;
    std::vector<Bytes> before;
    for (int slot = 0; slot <= 2; ++slot) before.push_back(pack_of(b, slot));

    const ProgramRun r = b.run(c.program, c.args, "  ");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.shows != nullptr) {
      bool shown = false;
      for (const auto& shot : snapshots(r.out)) {
        for (const std::string& row : shot) {
          shown = shown || row.find(c.shows) != std::string::npos;
        }
      }
      EXPECT_TRUE(shown) << r.out;
    }
    std::vector<std::string> names;
    for (const auto& file : files_of(b)) names.push_back(file.first);
    EXPECT_EQ(names, c.files);
    // mcgets writes DATA.MCT itself once it has begun extracting.
    if (std::string(c.program) != "mcgets" || c.status == 241) {
      EXPECT_EQ(slurp(b.work / "DATA.MCT"), data);
    }
    // mcput had written nothing when the copier went quiet.
    for (int slot = 0; slot <= 2; ++slot) {
      EXPECT_EQ(pack_of(b, slot), before[static_cast<std::size_t>(slot)]) << "slot " << slot;
    }
  }
}

}  // namespace

namespace {

TEST(SerialBreak, ABreakEndsTheRunAndLeavesTheCopierSafe) {
  // Against mcrig serve, in host time: writing 400 records takes seconds,
  // and the break comes well before the end.
  BenchDir b;
  b.insert(1, tooltest::fresh_pack(2), "eprom:16k");
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + " of many\r\n";
  tooltest::spit(b.work / "DATA.MCT", lines);
  ProgramRun r;
  {
    Served served(b);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const fs::path out = b.root / "break.out";
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = b.env();
    env.push_back("MCCOPIER=hw");
    env.push_back("MCCOM1=" + served.path());
    const pid_t pid = tooltest::start(tooltest::bin("mcputs"), {"DATA", "-b0"}, b.work, env, in[0],
                                      out_fd, out_fd);
    close(in[0]);
    close(out_fd);
    ASSERT_EQ(write(in[1], " ", 1), 1);
    close(in[1]);
    usleep(1000000);
    kill(pid, SIGINT);
    r.status = tooltest::wait_status(pid);
    r.out = slurp(out);
    // The copier carries out the power-off once it has sent what it was
    // sending when the break came; the bound only guards a broken run.
    for (int i = 0; i < 100; ++i) {
      if (b.mcrig({"show", b.rig.string()}).out.find("power state: 0 (off)") != std::string::npos) {
        break;
      }
      usleep(50000);
    }
  }
  EXPECT_EQ(r.status, 243) << r.out;
  EXPECT_NE(r.out.find("ERROR: Unexpected break in program"), std::string::npos) << r.out;
  const ProgramRun show = b.mcrig({"show", b.rig.string()});
  EXPECT_NE(show.out.find("power state: 0 (off)"), std::string::npos) << show.out;
}

}  // namespace
