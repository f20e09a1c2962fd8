// SPDX-License-Identifier: GPL-2.0-or-later
// mcrig's commands carried out in this process (rig.h) against the built
// program: the same exit status, the same output and error byte for byte,
// the same bench files; a held bench waited for with the notice on the
// error stream given; threads at work on benches of their own at once.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rig/rig.h"
#include "rig/tests/rig_process.h"
#include "sim/bench.h"
#include "sim/testing/bench_files.h"

namespace {

using namespace benchfiles;

using rigtest::RigRun;

const std::string kProgram = rigtest::kMcrig;

// The built program.
RigRun process(const std::vector<std::string>& args) { return rigtest::mcrig(args); }

// The same command line in this process.
RigRun in_process(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  RigRun r;
  r.status = mc::rig::run(args, out, err, {kProgram, {}});
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each command line, "DIR" and "TMP" standing for a bench and a directory
// beside it, is carried out on two benches made alike, by the program on
// one and in this process on the other, one after the other, each seeing
// what the ones before it left.
TEST(McrigInProcess, GivesWhatTheProgramGivesAndLeavesTheSameBench) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--help"},
      {"insert", "--help"},
      {"fault", "--help"},
      {"bogus", "DIR"},
      {""},
      {"--bogus"},
      {"init"},
      {"init", "DIR"},
      {"init", "TMP/new", "--number", "0x123", "--type", "0", "--port", "ecp:0x300,0x700"},
      {"show", "TMP/new"},
      {"init", "TMP/bad", "--number", "4096"},
      {"init", "TMP/bad", "--port", "nope"},
      {"show", "DIR"},
      {"show", "TMP/none"},
      {"insert", "DIR", "9", "eprom:8k"},
      {"insert", "DIR", "x", "eprom:8k"},
      {"insert", "DIR", "1", "eprom:8k"},
      {"insert", "DIR", "7", "nope:8k"},
      {"insert", "DIR", "7", "eprom:8k", "--weak", "x"},
      {"insert", "DIR", "7", "eprom:8k", "--weak", "0x2000=5"},
      {"insert", "DIR", "7", "eprom:8k", "--erase-pulses", "2"},
      {"insert", "DIR", "7", "eprom:8k", "--image", "TMP/none"},
      {"insert", "DIR", "7", "eprom:8k", "--image", "TMP"},
      {"insert", "DIR", "7", "eprom:8k", "--weak", "0x10=5", "--dead", "0x20"},
      {"insert", "DIR", "6", "flash:89b4x2", "--erase-pulses", "3", "--program-us", "4=99"},
      {"show", "DIR"},
      {"read", "DIR", "5", "TMP/out"},
      {"read", "DIR", "8", "TMP/out"},
      {"read", "DIR", "7", "TMP/out"},
      {"read", "DIR", "9", "TMP/ram"},
      {"read", "DIR", "10", "TMP/out"},
      {"remove", "DIR", "5"},
      {"remove", "DIR", "7"},
      {"fault", "DIR"},
      {"fault", "DIR", "bogus"},
      {"fault", "DIR", "late=300", "--clear"},
      {"fault", "DIR", "late=300", "vanish=34"},
      {"show", "DIR"},
      {"fault", "DIR", "--clear"},
      {"serve"},
      {"demo", "DIR"},
      {"demo", "TMP/demo"},
      {"show", "TMP/demo"},
  };
  TempDir a, b;
  ASSERT_EQ(process({"demo", a / "rig"}).status, 0);
  ASSERT_EQ(process({"demo", b / "rig"}).status, 0);
  for (const auto& line : lines) {
    std::vector<std::string> in_a, in_b;
    std::string shown;
    for (const std::string& arg : line) {
      const std::string one = replaced(replaced(arg, "DIR", a / "rig"), "TMP", a.path);
      in_a.push_back(one);
      in_b.push_back(replaced(one, a.path, b.path));
      shown += " " + arg;
    }
    SCOPED_TRACE("mcrig" + shown);
    const RigRun p = process(in_a);
    const RigRun q = in_process(in_b);
    EXPECT_EQ(q.status, p.status);
    EXPECT_EQ(replaced(q.out, b.path, a.path), p.out);
    EXPECT_EQ(replaced(q.err, b.path, a.path), p.err);
    EXPECT_EQ(snapshot(b / "rig"), snapshot(a / "rig"));
    for (const char* file : {"out", "ram"}) {
      EXPECT_EQ(read_text(b / file), read_text(a / file)) << file;
    }
  }
  // The table reaches each kind of end.
  EXPECT_EQ(in_process({"show", b / "rig"}).status, 0);
  EXPECT_EQ(in_process({"show", b / "none"}).status, 1);
  EXPECT_EQ(in_process({"bogus"}).status, 2);
  EXPECT_NE(in_process({}).status, 0);
}

// An error stream that tells when a whole line has come.
class Lines : public std::streambuf {
 public:
  std::string wait_for_line() {
    std::unique_lock<std::mutex> lock(mutex_);
    said_.wait(lock, [this] { return text_.find('\n') != std::string::npos; });
    return text_;
  }
  std::string text() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const std::lock_guard<std::mutex> lock(mutex_);
    text_ += traits_type::to_char_type(c);
    said_.notify_all();
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable said_;
  std::string text_;
};

// Sets an environment variable for the length of a test.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const std::string& n, const std::string& value) : name(n) {
    ::setenv(n.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// A bench this process holds is another holder to a command carried out
// here: it waits, says so on its own error stream, and runs once the
// bench is let go; with no time to wait it gives up at once.
TEST(McrigInProcess, ABenchHeldHereIsWaitedForWithTheNoticeOnItsErrorStream) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(in_process({"init", dir}).status, 0);
  auto held = mc::sim::Bench::open(dir);
  {
    const ScopedEnv no_wait("MCLOCKWAIT", "0");
    const RigRun r = in_process({"insert", dir, "6", "ram:8k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mcrig: " + dir +
                         ": the simulated bench is still in use by another program after 0 s "
                         "(MCLOCKWAIT); try again when it is free\n");
  }
  const ScopedEnv wait("MCLOCKWAIT", "60");
  Lines err;
  std::ostream err_stream(&err);
  std::ostringstream out;
  auto insert = std::async(std::launch::async, [&] {
    return mc::rig::run({"insert", dir, "6", "ram:8k"}, out, err_stream);
  });
  const std::string notice = "mcrig: the simulated bench " + dir +
                             " is in use by another program; waiting up to 60 s for it\n";
  EXPECT_EQ(err.wait_for_line(), notice);
  EXPECT_FALSE(fs::exists(dir + "/slot6.json")) << "nothing done while it waits";
  held.reset();
  EXPECT_EQ(insert.get(), 0);
  EXPECT_EQ(err.text(), notice);
  EXPECT_TRUE(fs::exists(dir + "/slot6.json"));
}

// Threads at work at once, each on a bench of its own, get what one
// alone gets.
TEST(McrigInProcess, ThreadsOnBenchesOfTheirOwnRunAtOnce) {
  TempDir tmp;
  auto work = [&](int n) {
    const std::string dir = tmp / ("rig" + std::to_string(n)),
                      file = tmp / ("out" + std::to_string(n));
    std::string said;
    for (int round = 0; round < 5; ++round) {
      for (const std::vector<std::string>& line :
           std::vector<std::vector<std::string>>{{"demo", dir},
                                                 {"insert", dir, "7", "ram:8k"},
                                                 {"fault", dir, "late=300"},
                                                 {"read", dir, "7", file},
                                                 {"remove", dir, "7"},
                                                 {"show", dir}}) {
        const RigRun r = in_process(line);
        said += std::to_string(r.status) + replaced(r.out, dir, "DIR") + r.err;
      }
      fs::remove_all(dir);
    }
    return said;
  };
  const std::string alone = work(0);
  EXPECT_NE(alone.find("slot 7: empty"), std::string::npos) << alone;
  std::vector<std::future<std::string>> runs;
  for (int n = 1; n <= 4; ++n) runs.push_back(std::async(std::launch::async, work, n));
  for (auto& run : runs) EXPECT_EQ(run.get(), alone);
}

}  // namespace
