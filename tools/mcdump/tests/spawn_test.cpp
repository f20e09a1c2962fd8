// SPDX-License-Identifier: GPL-2.0-or-later
// Program start: the command tail split into arguments, the search order
// (the program's own directory, then absolute PATH entries, never the
// current directory) and every outcome.
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace fs = std::filesystem;

namespace {

using tooltest::slurp;

// A temporary directory, the environment variables a test sets, and the
// working directory, all put back afterwards.
class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/mcspawnXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    for (const char* name : {"PATH", "DEDAD_STUB_LOG", "DEDAD_STUB_EXIT", "DEDAD_STUB_SIGNAL"}) {
      const char* v = std::getenv(name);
      // Copied into a string at once, since a later setenv may invalidate the pointer getenv gave;
      // the loop therefore also runs before the first setenv below.
      saved_.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    setenv("DEDAD_STUB_LOG", (dir_ / "args").c_str(), 1);
  }
  void TearDown() override {
    // Leave the temporary directory before it is deleted: a test may have made it the working
    // directory.
    fs::current_path(old_cwd_);
    for (const auto& s : saved_) {
      if (s.set) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A shell script that exits with code, in directory d.
  fs::path script(const fs::path& d, const std::string& name, int code, bool executable = true) {
    fs::create_directories(d);
    const fs::path p = d / name;
    // The unnamed stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when a test starts it.
    std::ofstream(p) << "#!/bin/sh\nexit " << code << "\n";
    chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }

  // A variable that was absent has set false and is removed again on restore, which differs from
  // putting back an empty value.
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  fs::path dir_, old_cwd_;
  std::vector<Saved> saved_;
};

// Runs of spaces and tabs count as one separator and give no empty words, at the ends or between
// words.
TEST(SplitCommandTail, WordsBetweenBlanks) {
  const struct {
    const char* tail;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"PAK1 -a -lRUN -o", {"PAK1", "-a", "-lRUN", "-o"}},
      {"  A\t\tB  C ", {"A", "B", "C"}},
      {"\"A B\" C;D", {"\"A", "B\"", "C;D"}},  // no quoting, nothing interpreted
  };
  for (const auto& c : cases) EXPECT_EQ(mc::split_command_tail(c.tail), c.words) << c.tail;
}

TEST_F(SpawnTest, FindsTheProgramInItsOwnDirectoryAndPassesTheTail) {
  setenv("PATH", "/nonexistent", 1);
  // The stand-in dedad sits beside this test program.
  EXPECT_EQ(mc::find_program("dedad"), std::string(MC_TEST_BIN_DIR) + "/dedad");
  setenv("DEDAD_STUB_EXIT", "0", 1);
  // The stub logs one argument per line, so an unchanged "$HOME;x" shows that no shell expanded or
  // split the tail.
  const mc::SpawnResult r = mc::spawn_wait("dedad", " PAK1 -a  -lRUN $HOME;x -o");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(slurp(dir_ / "args"), "PAK1\n-a\n-lRUN\n$HOME;x\n-o\n");
}

TEST_F(SpawnTest, OutcomesOfTheChild) {
  setenv("DEDAD_STUB_EXIT", "42", 1);
  EXPECT_EQ(mc::spawn_wait("dedad", "X").code, 42);
  // 255 is the highest exit status a child can report, and must not be taken for an error of the
  // start itself.
  setenv("DEDAD_STUB_EXIT", "255", 1);
  EXPECT_EQ(mc::spawn_wait("dedad", "X").code, 255);
  // The exit variable still holds 255 here, yet the signal must decide the outcome.
  setenv("DEDAD_STUB_SIGNAL", "9", 1);
  const mc::SpawnResult killed = mc::spawn_wait("dedad", "X");
  EXPECT_EQ(killed.code, mc::SPAWN_OS_ERROR);
  EXPECT_EQ(killed.signal, SIGKILL);
}

TEST_F(SpawnTest, SearchesAbsolutePathEntriesInOrder) {
  script(dir_ / "a", "mcprobe", 3);
  script(dir_ / "b", "mcprobe", 4);
  // Both directories hold the program, so exit code 3 rather than 4 proves that the first match
  // wins, even after a missing directory and an empty entry.
  setenv("PATH", ("/nonexistent::" + (dir_ / "a").string() + ":" + (dir_ / "b").string()).c_str(),
         1);
  EXPECT_EQ(mc::find_program("mcprobe"), (dir_ / "a" / "mcprobe").string());
  EXPECT_EQ(mc::spawn_wait("mcprobe", "").code, 3);
}

TEST_F(SpawnTest, NeverRunsAProgramFromTheCurrentDirectory) {
  script(dir_, "mcprobe", 5);
  fs::current_path(dir_);
  // By POSIX convention an empty entry, as a leading or trailing colon makes, means the current
  // directory, just as "." does.
  for (const char* path : {"/nonexistent", "/nonexistent:", ":/nonexistent", ".", "./"}) {
    setenv("PATH", path, 1);
    EXPECT_EQ(mc::find_program("mcprobe"), "") << path;
    EXPECT_EQ(mc::spawn_wait("mcprobe", "").code, mc::SPAWN_NOT_FOUND) << path;
  }
}

TEST_F(SpawnTest, MissingAndUnstartablePrograms) {
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(mc::spawn_wait("mcnosuchprogram", "A").code, mc::SPAWN_NOT_FOUND);
  EXPECT_EQ(mc::spawn_wait("", "A").code, mc::SPAWN_NOT_FOUND);
  // Without execute permission the search gives no path, but the start reports a failure rather
  // than a program not found.
  script(dir_, "mcplain", 0, false);
  EXPECT_EQ(mc::find_program("mcplain"), "");
  EXPECT_EQ(mc::spawn_wait("mcplain", "").code, mc::SPAWN_FAILED);
  // An executable file that is no program the system can start.
  const fs::path junk = dir_ / "mcjunk";
  // The execute bit lets the search accept this file; having neither a "#!" line nor a binary
  // header, it fails only when started.
  std::ofstream(junk) << "\x01\x02\x03 not a program";
  chmod(junk.c_str(), 0755);
  EXPECT_EQ(mc::spawn_wait("mcjunk", "").code, mc::SPAWN_FAILED);
}

}  // namespace
