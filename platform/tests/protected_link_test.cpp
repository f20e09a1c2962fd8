// SPDX-License-Identifier: GPL-2.0-or-later
// The protected-links rule on every component of a path: links planted by
// another user in a sticky world-writable directory are refused wherever
// they stand (on the way, at the end, behind a link that was allowed);
// the user's own links, the directory owner's and links in directories
// that are not shared are followed as open(2) follows them.
#include "platform/protected_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 4242;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch tree: shared/ (sticky, world-writable, like /tmp), private/ (a
// plain directory) and victim/ holding the file a planted link aims at.
class Tree {
 public:
  Tree() {
    char tmpl[] = "/tmp/mc-plinkXXXXXX";
    root = ::mkdtemp(tmpl);
    shared = root / "shared";
    priv = root / "private";
    victim = root / "victim";
    fs::create_directories(shared);
    fs::create_directories(priv);
    fs::create_directories(victim);
    ::chmod(root.c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    std::ofstream(victim / "file") << "precious\n";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A link at where, naming target, owned by uid.
  void link(const fs::path& where, const fs::path& target, uid_t uid) const {
    fs::create_symlink(target, where);
    EXPECT_EQ(::lchown(where.c_str(), uid, uid), 0);
  }
  fs::path root, shared, priv, victim;
};

struct Case {
  const char* name;
  std::function<void(const Tree&)> plant;
  std::function<fs::path(const Tree&)> path;  // what is opened for writing
  int flags;                                  // beside O_WRONLY | O_CREAT | O_TRUNC
  bool refused;                               // EACCES, with a reason
  int error;                                  // otherwise: 0 (opened) or the errno
};

TEST(ProtectedLinks, EveryLinkOnThePathIsJudged) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {"another's link as the file",
       [](const Tree& t) { t.link(t.shared / "out", t.victim / "file", kOther); },
       [](const Tree& t) { return t.shared / "out"; }, 0, true, 0},
      {"another's link as a directory on the way",
       [](const Tree& t) { t.link(t.shared / "sub", t.victim, kOther); },
       [](const Tree& t) { return t.shared / "sub" / "file"; }, 0, true, 0},
      {"a new file behind another's link on the way",
       [](const Tree& t) { t.link(t.shared / "sub", t.victim, kOther); },
       [](const Tree& t) { return t.shared / "sub" / "new"; }, O_EXCL, true, 0},
      {"another's link reached through the user's own",
       [&](const Tree& t) {
         t.link(t.shared / "sub", t.victim, kOther);
         t.link(t.priv / "mine", t.shared / "sub", me);
       },
       [](const Tree& t) { return t.priv / "mine" / "file"; }, 0, true, 0},
      {"another's link named by a relative link",
       [&](const Tree& t) {
         t.link(t.shared / "sub", t.victim, kOther);
         t.link(t.priv / "rel", "../shared/sub", me);
       },
       [](const Tree& t) { return t.priv / "rel" / "file"; }, 0, true, 0},
      {"the user's own link in the shared directory",
       [&](const Tree& t) { t.link(t.shared / "sub", t.victim, me); },
       [](const Tree& t) { return t.shared / "sub" / "file"; }, 0, false, 0},
      {"another's link in a directory that is not shared",
       [](const Tree& t) { t.link(t.priv / "sub", t.victim, kOther); },
       [](const Tree& t) { return t.priv / "sub" / "file"; }, 0, false, 0},
      {"the shared directory's owner's link",
       [](const Tree& t) {
         EXPECT_EQ(::chown(t.shared.c_str(), kOther, kOther), 0);
         t.link(t.shared / "sub", t.victim, kOther);
       },
       [](const Tree& t) { return t.shared / "sub" / "file"; }, 0, false, 0},
      {"the user's own link as the file, never followed at the end",
       [&](const Tree& t) { t.link(t.priv / "out", t.victim / "file", me); },
       [](const Tree& t) { return t.priv / "out"; }, O_NOFOLLOW, false, ELOOP},
      {"the user's own link as a file made anew",
       [&](const Tree& t) { t.link(t.priv / "out", t.victim / "new", me); },
       [](const Tree& t) { return t.priv / "out"; }, O_EXCL, false, EEXIST},
      {"a dangling link on the way",
       [&](const Tree& t) { t.link(t.priv / "gone", t.root / "nowhere", me); },
       [](const Tree& t) { return t.priv / "gone" / "file"; }, 0, false, ENOENT},
      {"a file where a directory must be", [](const Tree&) {},
       [](const Tree& t) { return t.victim / "file" / "x"; }, 0, false, ENOTDIR},
      {"a loop of links",
       [&](const Tree& t) {
         t.link(t.priv / "a", t.priv / "b", me);
         t.link(t.priv / "b", t.priv / "a", me);
       },
       [](const Tree& t) { return t.priv / "a" / "file"; }, 0, false, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    c.plant(t);
    const std::string path = c.path(t).string();
    std::string why;
    EXPECT_EQ(mc::refused_link(path, why), c.refused) << why;
    errno = 0;
    const int fd =
        mc::open_unplanted(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | c.flags, 0644, why);
    const int err = errno;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "new\n", 4), 4);
      ::close(fd);
    }
    if (c.refused) {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(err, EACCES);
      EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
      EXPECT_EQ(slurp(t.victim / "file"), "precious\n");
      EXPECT_FALSE(fs::exists(t.victim / "new"));
    } else if (c.error != 0) {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(err, c.error);
      EXPECT_TRUE(why.empty()) << why;
    } else {
      EXPECT_GE(fd, 0) << std::strerror(err);
      EXPECT_EQ(slurp(t.victim / "file"), "new\n");  // the link was followed
    }
  }
}

// A relative path starts where the process stands, however deep that is.
TEST(ProtectedLinks, RelativePathsWalkFromTheCurrentDirectory) {
  Tree t;
  const fs::path back = fs::current_path();
  fs::current_path(t.victim);
  std::string why;
  const int fd = mc::open_unplanted("./new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644, why);
  fs::current_path(back);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(t.victim / "new"));
}

}  // namespace
