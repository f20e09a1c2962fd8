// SPDX-License-Identifier: GPL-2.0-or-later
// The programs against inputs and places a hostile user prepares: a line
// of more than 2 GiB, a FIFO that nobody writes, symbolic links planted in
// a shared directory, a file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/testing/tool_test.h"

namespace tooltest {
namespace {

// ---------------------------------------------------------- long lines

// A data file whose first line is longer than 2 GiB: a sparse file of
// zeros, then a line break and a short line.
void make_huge_line_file(const fs::path& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const off_t huge = off_t{2200} * 1024 * 1024;
  ASSERT_EQ(ftruncate(fd, huge), 0);
  ASSERT_EQ(pwrite(fd, "\r\nNEXT\r\n", 8, huge), 8);
  close(fd);
}

// The serial twin reads its data file with the same code: one run over the
// 2 GiB is enough.
TEST(HostileInputs, ALineOfMoreThan2GiBIsRefusedAsTooLong) {
  BenchDir b;
  b.insert_blank(1, "eprom:32k");
  make_huge_line_file(b.work / "BIG.MCT");
  const Bytes before = b.bytes(1);
  const ProgramRun r = b.run("mcput", {"BIG", "-s", "-w1"});
  EXPECT_EQ(r.status, 238) << r.err;  // failed to read from the data file
  EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
  EXPECT_EQ(b.bytes(1), before);
}

// ---------------------------------------------------------- FIFOs

// Waits until the process sleeps in a system call (an open or a read of a
// FIFO), as /proc shows it.
bool sleeps_in(pid_t pid, long syscall_number) {
  for (int i = 0; i < 2000; ++i) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::string call = slurp("/proc/" + std::to_string(pid) + "/syscall");
    const auto state = stat.find(") ");
    if (state != std::string::npos && stat[state + 2] == 'S' &&
        call.rfind(std::to_string(syscall_number) + " ", 0) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The exit status of a program that should end soon; one that is still
// there after seconds (a hang: nothing is measured) is killed, giving -1.
int status_or_kill(pid_t pid, int seconds = 10) {
  for (int i = 0; i < seconds * 100; ++i) {
    int ws = 0;
    if (waitpid(pid, &ws, WNOHANG) == pid) return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  wait_status(pid);
  return -1;
}

struct FifoCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string fifo;  // the input named by args, made a FIFO
  std::string keys;
  int signal_number;
  bool writer;  // a writer holds the FIFO open and writes nothing more
  int status;   // the break's exit status
};

TEST(HostileInputs, ABreakEndsAWaitForAFifo) {
  const FifoCase cases[] = {
      {"mcflash W waiting for a writer",
       "mcflash",
       {"W", "1", "IMG.MCI"},
       "IMG.MCI",
       "",
       SIGINT,
       false,
       1},
      {"mcflash W reading a stalled writer",
       "mcflash",
       {"W", "1", "IMG.MCI"},
       "IMG.MCI",
       "",
       SIGHUP,
       true,
       1},
      {"mcburns silent", "mcburns", {"IMG", "-s", "-w1"}, "IMG.MCI", "", SIGTERM, false, 243},
      {"mcburns at its prompts", "mcburns", {"IMG", "-w1"}, "IMG.MCI", " ", SIGINT, false, 243},
      {"mcput", "mcput", {"DATA", "-s", "-w1"}, "DATA.MCT", "", SIGTERM, false, 243},
      {"mcputs", "mcputs", {"DATA", "-s", "-w1"}, "DATA.MCT", "", SIGINT, true, 243},
  };
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    b.insert_blank(1, c.program == "mcflash" ? "flash:89b4" : "eprom:8k");
    const fs::path fifo = b.work / c.fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A writer that opens without waiting for the reader, and then stalls.
    int writer = -1;
    if (c.writer) {
      writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, "MC", 2), 2);
    }
    spit(b.root / "keys", c.keys);
    const int in = open((b.root / "keys").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open((b.root / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = start(bin(c.program), c.args, b.work, b.env(), in, out, out);
    ASSERT_GT(pid, 0);
    const bool waiting = sleeps_in(pid, c.writer ? 0 : 257);  // read, openat
    kill(pid, c.signal_number);
    const int status = status_or_kill(pid);
    close(in);
    close(out);
    if (writer >= 0) close(writer);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(status, c.status);
    const bool silent = std::find(c.args.begin(), c.args.end(), "-s") != c.args.end();
    if (!silent) {
      EXPECT_NE(slurp(b.root / "out").find("Unexpected break in program"), std::string::npos)
          << slurp(b.root / "out");
    }
    // Nobody holds the bench any more.
    const ProgramRun show =
        run_program(bin("mcrig"), {"show", b.rig.string()}, b.root, "", {"MCLOCKWAIT=0"}, b.root);
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
  }
}

// Feeds a FIFO from another thread once a reader opens it: the bytes, then
// the end. Gives up when stop is set (a program that never opened it).
class FifoWriter {
 public:
  FifoWriter(const fs::path& fifo, std::string bytes)
      : thread_([this, fifo, bytes] {
          int fd = -1;
          while (fd < 0 && !stop_) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          if (fd < 0) return;
          fcntl(fd, F_SETFL, 0);
          std::size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
          close(fd);
        }) {}
  ~FifoWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct FedCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string fifo;
  std::function<void(const BenchDir&)> setup;
  std::string fed;  // what a writer feeds the FIFO
  std::function<void(const BenchDir&, const std::string& read)> check;  // after a good end
};

// Each input a program reads is opened once: a FIFO gives its bytes to the
// first open, and a second one would wait for a writer that never comes.
// Appending to a FIFO never waits for a writer either.
TEST(HostileInputs, AFifoIsOpenedOnceAndItsBytesArrive) {
  const Bytes image = fresh_pack().bytes;
  std::string image_text(image.begin(), image.end());
  const Bytes mci = image_file(image, static_cast<std::uint32_t>(image.size()));
  const std::string mci_text(mci.begin(), mci.end());
  const auto target = [](const BenchDir& b) { b.insert(1, fresh_pack()); };
  const auto blank = [](const BenchDir& b) { b.insert_blank(1); };
  const auto holds = [](const std::string& what) {
    return [what](const BenchDir& b, const std::string&) {
      const Bytes pack = b.bytes(1);
      EXPECT_NE(std::string(pack.begin(), pack.end()).find(what), std::string::npos);
    };
  };
  const auto starts_with = [image_text](const BenchDir& b, const std::string&) {
    const Bytes pack = b.bytes(1);
    EXPECT_EQ(std::string(pack.begin(), pack.end()).substr(0, image_text.size()), image_text);
  };
  const auto source = [](const BenchDir& b) {
    PackImage p;
    p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, "A\tB").end();
    b.insert(1, p);
  };
  const auto got = [](const BenchDir&, const std::string& read) { EXPECT_EQ(read, "A\tB\r\n"); };
  const FedCase cases[] = {
      {"mcput",
       "mcput",
       {"DATA", "-s", "-w1"},
       "DATA.MCT",
       target,
       "FED;LINE\r\n",
       holds("FED;LINE")},
      {"mcputs",
       "mcputs",
       {"DATA", "-s", "-w1"},
       "DATA.MCT",
       target,
       "FED;LINE\r\n",
       holds("FED;LINE")},
      {"mcput in sequence",
       "mcput",
       {"DATA", "-s", "-w1", "-m"},
       "DATA.MCT",
       target,
       "FED;LINE\r\n",
       holds("FED;LINE")},
      {"mcburns", "mcburns", {"IMG", "-s", "-w1"}, "IMG.MCI", blank, mci_text, starts_with},
      {"mcflash W",
       "mcflash",
       {"W", "1", "IMG.MCI"},
       "IMG.MCI",
       [](const BenchDir& b) { b.insert_blank(1, "flash:89b4x2"); },
       mci_text,
       holds("\x81MAIN    \x90")},
      {"mcget appending", "mcget", {"DATA", "-s", "-a", "-w1"}, "DATA.MCT", source, "", got},
      {"mcgets appending", "mcgets", {"DATA", "-s", "-a", "-w1"}, "DATA.MCT", source, "", got},
  };
  for (const FedCase& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    c.setup(b);
    const fs::path fifo = b.work / c.fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // An output FIFO has its reader from the start; what reaches it is
    // read once the program has ended.
    const int reader = c.fed.empty() ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    int status = -1;
    {
      std::optional<FifoWriter> writer;
      if (!c.fed.empty()) writer.emplace(fifo, c.fed);
      const int out =
          open((b.root / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const pid_t pid = start(bin(c.program), c.args, b.work, b.env(), -1, out, out);
      ASSERT_GT(pid, 0);
      // -1: it hung, and was killed (mcflash's erase is slow under the
      // sanitizers).
      status = status_or_kill(pid, 60);
      close(out);
    }
    std::string read;
    if (reader >= 0) {
      char buf[4096];
      for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) read.append(buf, n);
      close(reader);
    }
    EXPECT_EQ(status, 0) << slurp(b.root / "out");
    if (status == 0) c.check(b, read);
    EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
  }
}

// The signals of a fault, sent by another process while mcput waits at its
// prompt, are breaks: the run ends 243 with its log and no record file.
TEST(HostileInputs, AFaultSignalSentFromOutsideIsABreak) {
  for (const int sig : {SIGABRT, SIGSYS, SIGTRAP, SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(strsignal(sig));
    BenchDir b;
    b.insert(1, fresh_pack());
    spit(b.work / "DATA.MCT", std::string("A;B\r\n"));
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    const int out = open((b.root / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid =
        start(bin("mcput"), {"DATA", "-w1", "-lLOG"}, b.work, b.env(), keys[0], out, out);
    ASSERT_GT(pid, 0);
    close(keys[0]);
    // At the first prompt, waiting for a key that never comes.
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
      waiting = slurp(b.root / "out").find("PRESS ANY KEY") != std::string::npos;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, sig);
    const int status = status_or_kill(pid);
    close(keys[1]);
    close(out);
    EXPECT_EQ(status, 243) << slurp(b.root / "out");
    EXPECT_NE(slurp(b.root / "out").find("Unexpected break in program"), std::string::npos);
    EXPECT_TRUE(fs::exists(b.work / "LOG.MPL"));
    EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
    EXPECT_TRUE(b.switched_off());
  }
}

// ---------------------------------------------------------- planted links

// A directory like /tmp: sticky, world-writable; inside it a link that
// another user planted to a file of the victim's.
struct SharedDir {
  explicit SharedDir(const BenchDir& b) : dir(b.root / "shared"), victim(b.root / "precious.txt") {
    fs::create_directories(dir);
    chmod(dir.c_str(), 01777);
    spit(victim, "precious\n");
  }
  // name -> victim, owned by uid.
  void plant(const std::string& name, uid_t uid) const {
    const fs::path link = dir / name;
    fs::create_symlink(victim, link);
    EXPECT_EQ(lchown(link.c_str(), uid, uid), 0);
  }
  fs::path dir, victim;
};

struct PlantedCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string link;
  std::vector<std::string> env;
};

TEST(HostileInputs, AWriteNeverFollowsALinkPlantedInASharedDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const uid_t other = 4242;
  const PlantedCase cases[] = {
      {"mcget log", "mcget", {"PHONES", "-s", "-e", "-lLOG"}, "LOG.MGL", {}},
      {"mcget text file", "mcget", {"PHONES", "-s", "-e"}, "PHONES.MCT", {}},
      {"mcget text file, appending", "mcget", {"PHONES", "-s", "-e", "-a"}, "PHONES.MCT", {}},
      {"mcdump image", "mcdump", {"MASTER", "-s"}, "MASTER.MCI", {}},
      {"mcdumps log", "mcdumps", {"MASTER", "-s", "-lLOG"}, "LOG.MDL", {}},
  };
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    ASSERT_EQ(b.mcrig({"demo", (b.root / "demo").string()}).status, 0);
    fs::remove_all(b.rig);
    fs::rename(b.root / "demo", b.rig);
    SharedDir shared(b);
    shared.plant(c.link, other);
    std::vector<std::string> env = b.env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    const ProgramRun r = run_program(bin(c.program), c.args, shared.dir, "", env, b.root);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(slurp(shared.victim), "precious\n");
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  }
}

// A link planted as a directory on the way: shared/sub -> victim/, made by
// another user. Every write path walks through it: the programs' output
// files, logs, images and traces, mcrig's files and benches, the default
// bench's home and a drive's directory.
struct OnTheWayCase {
  const char* name;
  std::function<ProgramRun(const BenchDir& b, const fs::path& shared)> run;
};

TEST(HostileInputs, ALinkPlantedOnTheWayIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const auto in_shared = [](const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& more = {}) {
    return [=](const BenchDir& b, const fs::path& shared) {
      std::vector<std::string> env = b.env();
      env.insert(env.end(), more.begin(), more.end());
      return run_program(bin(program), args, shared, "", env, b.root);
    };
  };
  const OnTheWayCase cases[] = {
      {"mcget text file", in_shared("mcget", {"sub/phones", "-s", "-e"})},
      {"mcgets text file, appending", in_shared("mcgets", {"SUB\\PHONES", "-s", "-e", "-a"})},
      {"mcget log", in_shared("mcget", {"PHONES", "-s", "-e", "-lSUB/LOG"})},
      {"mcdump image", in_shared("mcdump", {"sub/m", "-s"})},
      {"mcdumps log", in_shared("mcdumps", {"MASTER", "-s", "-lSUB/LOG"})},
      {"mcflash output", in_shared("mcflash", {"R", "1", "SUB/OUT.BIN"})},
      {"mcput log", in_shared("mcput", {"DATA", "-s", "-e", "-lSUB/LOG"})},
      {"drive D", in_shared("mcget", {"D:PHONES", "-s", "-e"}, {"MCDRIVE_D=sub"})},
      {"parallel trace", in_shared("mcdump", {"MASTER", "-s"}, {"MCTRACE=sub/trace"})},
      {"serial trace", in_shared("mcdumps", {"MASTER", "-s"}, {"MCTRACE=sub/trace"})},
      {"the default bench's home",
       [](const BenchDir& b, const fs::path& shared) {
         return run_program(bin("mcget"), {"PHONES", "-s", "-e"}, b.work, "",
                            {"MCCOPIER=", "XDG_DATA_HOME=" + (shared / "sub").string()}, b.root);
       }},
      {"mcrig read",
       [](const BenchDir& b, const fs::path& shared) {
         return b.mcrig({"read", b.rig.string(), "1", (shared / "sub" / "x").string()});
       }},
      {"mcrig init",
       [](const BenchDir& b, const fs::path& shared) {
         return b.mcrig({"init", (shared / "sub" / "bench").string()});
       }},
      {"mcrig demo",
       [](const BenchDir& b, const fs::path& shared) {
         return b.mcrig({"demo", (shared / "sub" / "bench").string()});
       }},
      {"a bench through the link",
       [](const BenchDir& b, const fs::path& shared) {
         return run_program(bin("mcget"), {"PHONES", "-s", "-e"}, b.work, "",
                            {"MCCOPIER=sim:" + (shared / "sub" / "rig").string()}, b.root);
       }},
  };
  for (const OnTheWayCase& c : cases) {
    SCOPED_TRACE(c.name);
    BenchDir b;
    ASSERT_EQ(b.mcrig({"demo", (b.root / "demo").string()}).status, 0);
    fs::remove_all(b.rig);
    fs::rename(b.root / "demo", b.rig);
    SharedDir shared(b);
    const fs::path victim = b.root / "victim";
    fs::create_directories(victim);
    for (const char* name :
         {"PHONES.MCT", "LOG.MGL", "LOG.MDL", "LOG.MPL", "M.MCI", "OUT.BIN", "x", "trace"}) {
      spit(victim / name, "precious\n");
    }
    fs::copy(b.rig, victim / "rig", fs::copy_options::recursive);  // a bench of the victim's
    spit(shared.dir / "DATA.MCT", "A\tB\r\n");
    fs::create_symlink(victim, shared.dir / "sub");
    ASSERT_EQ(lchown((shared.dir / "sub").c_str(), 4242, 4242), 0);
    const auto before = snapshot(victim);
    const ProgramRun r = c.run(b, shared.dir);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_EQ(snapshot(victim), before) << r.err;
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.out << r.err;
  }
}

TEST(HostileInputs, ALinkOfTheUsersOwnIsStillFollowed) {
  BenchDir b;
  ASSERT_EQ(b.mcrig({"demo", (b.root / "demo").string()}).status, 0);
  fs::remove_all(b.rig);
  fs::rename(b.root / "demo", b.rig);
  SharedDir shared(b);
  shared.plant("LOG.MDL", geteuid());
  const ProgramRun r =
      run_program(bin("mcdump"), {"MASTER", "-s", "-lLOG"}, shared.dir, "", b.env(), b.root);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(shared.victim), "precious\n");  // the log went where the link points
  EXPECT_TRUE(fs::is_symlink(shared.dir / "LOG.MDL"));
}

TEST(HostileInputs, ATraceIsNeverWrittenThroughALink) {
  for (const char* program : {"mcdump", "mcdumps"}) {
    SCOPED_TRACE(program);
    BenchDir b;
    ASSERT_EQ(b.mcrig({"demo", (b.root / "demo").string()}).status, 0);
    fs::remove_all(b.rig);
    fs::rename(b.root / "demo", b.rig);
    SharedDir shared(b);
    shared.plant("trace", geteuid());  // even the user's own link
    const ProgramRun r =
        b.run(program, {"MASTER", "-s"}, "", {"MCTRACE=" + (shared.dir / "trace").string()});
    EXPECT_EQ(slurp(shared.victim), "precious\n");
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  }
}

TEST(HostileInputs, McrigReadRefusesAPlantedLink) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  BenchDir b;
  b.insert_blank(1, "eprom:8k");
  SharedDir shared(b);
  shared.plant("out.bin", 4242);
  const ProgramRun r = b.mcrig({"read", b.rig.string(), "1", (shared.dir / "out.bin").string()});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(slurp(shared.victim), "precious\n");
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
}

// ---------------------------------------------------------- file-size limit

// Runs program under a file-size limit of limit bytes.
ProgramRun run_limited(const BenchDir& b, const std::string& program,
                       const std::vector<std::string>& args, std::size_t limit) {
  std::vector<std::string> a{"--fsize=" + std::to_string(limit), bin(program)};
  a.insert(a.end(), args.begin(), args.end());
  return run_program("/usr/bin/prlimit", a, b.work, "", b.env(), b.root);
}

bool temporaries_in(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") return true;
  }
  return false;
}

TEST(HostileInputs, McrigBeyondTheFileSizeLimitFailsCleanly) {
  BenchDir b;
  b.insert_blank(1, "eprom:32k");
  spit(b.work / "out.bin", "old");
  const ProgramRun read =
      run_limited(b, "mcrig", {"read", b.rig.string(), "1", (b.work / "out.bin").string()}, 8192);
  EXPECT_EQ(read.status, 1) << read.err;  // an error, not death by SIGXFSZ
  EXPECT_NE(read.err.find("out.bin"), std::string::npos) << read.err;
  EXPECT_EQ(slurp(b.work / "out.bin"), "old");
  EXPECT_FALSE(temporaries_in(b.work));

  const ProgramRun insert =
      run_limited(b, "mcrig", {"insert", b.rig.string(), "7", "eprom:32k"}, 8192);
  EXPECT_EQ(insert.status, 1) << insert.err;
  EXPECT_FALSE(temporaries_in(b.rig));
  EXPECT_TRUE(b.packs(7, 7)[0].empty());  // slot 7 stays empty
}

TEST(HostileInputs, ARecordFileThatCannotBeWrittenEndsWithAListedStatus) {
  for (const char* program : {"mcput", "mcputs"}) {
    SCOPED_TRACE(program);
    BenchDir b;
    b.insert_blank(1, "eprom:32k");
    std::string data;
    for (int i = 0; i < 400; ++i)
      data += "a line of the data file, number " + std::to_string(i) + "\r\n";
    spit(b.work / "DATA.MCT", data);
    const ProgramRun r = run_limited(b, program, {"DATA", "-s", "-w1"}, 4096);
    EXPECT_EQ(r.status, 239) << r.err;
    const std::string page = slurp(fs::path(MC_SOURCE_DIR) / "man" / (std::string(program) + ".1"));
    EXPECT_NE(page.find("\n.B 239\n"), std::string::npos) << "the page lists 239";
    EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
  }
}

}  // namespace
}  // namespace tooltest
