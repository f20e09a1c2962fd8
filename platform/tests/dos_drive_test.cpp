// SPDX-License-Identifier: GPL-2.0-or-later
// DOS drives and names on the host: drive roots, the current directory,
// and full names mapped back to host paths.
#include "platform/dos_drive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

namespace mc {
namespace {

// Checks how DOS drive letters and names map to host paths, against a scratch tree built anew for
// each test. The tree holds mixed-case names, so upper-case DOS names match only when case is
// ignored. Drive D is pointed at the tree through the environment, while C and Q start unset;
// tests then change these variables or the current directory, both process-wide, and the fixture
// puts the directory back before it deletes the tree.
class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    char p[] = "/tmp/mcdrive-XXXXXX";
    ASSERT_NE(mkdtemp(p), nullptr);
    char real[PATH_MAX];
    // The current directory is reported with symbolic links resolved, so root_ must be resolved
    // too or the comparisons fail where /tmp is a link.
    ASSERT_NE(realpath(p, real), nullptr);
    root_ = real;
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    unsetenv("MCDRIVE_C");
    setenv("MCDRIVE_D", root_.c_str(), 1);
    unsetenv("MCDRIVE_Q");
    std::filesystem::create_directories(root_ + "/Data/sub");
    std::ofstream(root_ + "/Data/File.Mct") << "x";
  }
  void TearDown() override {
    // Leaves the tree first, since a test may have made a directory inside it current.
    if (chdir(old_) != 0) ADD_FAILURE();
    unsetenv("MCDRIVE_C");
    unsetenv("MCDRIVE_D");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  char old_[PATH_MAX] = {};
};

TEST_F(Drives, RootsOfTheDriveLetters) {
  EXPECT_EQ(dos::drive_root('C'), "/");
  EXPECT_EQ(dos::drive_root('c'), "/");
  EXPECT_EQ(dos::drive_root('D'), root_);
  EXPECT_EQ(dos::drive_root('Q'), "");
  EXPECT_EQ(dos::drive_root('1'), "");
  setenv("MCDRIVE_C", root_.c_str(), 1);
  EXPECT_EQ(dos::drive_root('C'), root_);
}

TEST_F(Drives, TheCurrentDirectoryIsTheHostsOnDriveC) {
  ASSERT_EQ(chdir((root_ + "/Data/sub").c_str()), 0);
  std::string want = "\\";
  // The leading slash is dropped because want already starts with a backslash: /tmp/x gives
  // \TMP\X\DATA\SUB\.
  for (char c : root_.substr(1) + "/Data/sub/") want += c == '/' ? '\\' : std::toupper(c);
  const dos::Location here = dos::current_location();
  EXPECT_EQ(here.drive, 'C');
  EXPECT_EQ(here.dir, want);
  EXPECT_EQ(dos::current_dir('C'), want);
  EXPECT_EQ(dos::current_dir('D'), "\\");

  setenv("MCDRIVE_C", (root_ + "/Data").c_str(), 1);
  EXPECT_EQ(dos::current_location().dir, "\\SUB\\");
  // The same root spelled with "..": it has to be resolved before it can match the current
  // directory.
  setenv("MCDRIVE_C", (root_ + "/Data/sub/..").c_str(), 1);
  EXPECT_EQ(dos::current_location().dir, "\\SUB\\");
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(dos::current_location().dir, "\\") << "outside the drive: its root";
}

TEST_F(Drives, FullNamesMapToHostPaths) {
  struct Case {
    const char* name;
    int rc;
    std::string host;  // below root_
  };
  // A missing last component still succeeds and keeps the case given (NEW.MCT); a missing or
  // non-directory parent gives -139, and a name without a usable drive -138.
  const Case cases[] = {
      {"D:\\DATA\\FILE.MCT", 0, "/Data/File.Mct"},
      {"D:\\data\\file.mct", 0, "/Data/File.Mct"},
      {"D:/DATA/SUB/NEW.MCT", 0, "/Data/sub/NEW.MCT"},
      {"D:\\DATA\\NEW.", 0, "/Data/NEW"},
      {"D:\\DATA\\\\FILE.MCT", 0, "/Data/File.Mct"},
      {"D:\\..\\..\\DATA\\FILE.MCT", 0, "/Data/File.Mct"},
      {"D:\\DATA\\SUB\\..\\.\\FILE.MCT", 0, "/Data/File.Mct"},
      {"D:\\DATA\\", 0, "/Data"},
      {"D:\\NONE\\FILE.MCT", -139, ""},
      {"D:\\DATA\\FILE.MCT\\X", -139, ""},
      {"Q:\\FILE.MCT", -138, ""},
      {"FILE.MCT", -138, ""},
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(dos::host_path(c.name, host), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(host, root_ + c.host) << c.name;
    }
  }
  setenv("MCDRIVE_D", (root_ + "/missing").c_str(), 1);
  std::string host;
  EXPECT_EQ(dos::host_path("D:\\FILE.MCT", host), -138) << "a drive whose directory is gone";
}

// A directory that cannot be listed for want of a descriptor is not a
// directory that does not exist: the lookup says what it lacked.
TEST_F(Drives, NoDescriptorLeftIsNotAMissingDirectory) {
  // The lowered limit stays in the child, so later tests keep their descriptors.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No descriptor above those open now can be had.
    int top = dup(0);
    if (top < 0) _exit(90);
    close(top);
    // dup returned the lowest free number: with 0 to 4 open, top is 5, and a limit of 5 permits
    // only 0 to 4.
    rlimit few{static_cast<rlim_t>(top), static_cast<rlim_t>(top)};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(91);
    std::string host;
    // DATA and FILE.MCT are found only by listing (they differ in case).
    const int in_path = dos::host_path("D:\\DATA\\SUB\\X.MCT", host);
    const int last = dos::host_path("D:\\DATA\\FILE.MCT", host);
    // _exit skips the fixture's cleanup, which would delete the tree under the parent.
    _exit(in_path == -146 && last == -146 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace mc
