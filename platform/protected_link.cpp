// SPDX-License-Identifier: GPL-2.0-or-later
// The protected-links rule, applied by the process itself to every link a
// path walks through. The walk holds each directory it has reached open
// and opens the next component relative to it without following links, so
// what is looked at is what is followed: a link is read only after the
// rule let it pass, and nothing on the way can be swapped in between.
#include "platform/protected_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mc {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// A descriptor closed when it goes out of use.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int err = errno;
      ::close(fd_);
      errno = err;
    }
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The components of path, last first (so that the next is at the back); a
// trailing slash asks for a directory: a final ".".
void push_components(const std::string& path, std::vector<std::string>& rest) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) {
    parts.push_back(part);
  } else if (!path.empty() && !parts.empty()) {
    parts.push_back(".");
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
}

// Whether the link (opened by fd, without following it) in the directory
// dir may be followed by this process.
bool link_allowed(int dir, int link) {
  struct stat d {
  }, l{};
  if (::fstat(dir, &d) != 0 || ::fstat(link, &l) != 0) return true;
  const bool shared = (d.st_mode & S_ISVTX) != 0 && (d.st_mode & S_IWOTH) != 0;
  return !shared || l.st_uid == ::geteuid() || l.st_uid == d.st_uid;
}

std::string refusal(const std::string& link, bool last) {
  const std::string rule =
      "a symbolic link in a sticky world-writable directory, owned by neither you nor the "
      "directory's owner: not followed";
  if (last) return "it is " + rule;
  return link + " on the way is " + rule;
}

// The text of the link opened by fd; false when it cannot be read.
bool read_link(int fd, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (buf.size() > 65536) {
      errno = ENAMETOOLONG;
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

// Walks path. check_only: nothing is opened at its end (-1 always; true in
// refused when a link was refused). Otherwise the last component is opened
// with flags and mode: its descriptor, or -1 with errno (EACCES and why
// for a refused link).
int walk(const std::string& path, int flags, unsigned mode, bool check_only, std::string& why,
         bool& refused) {
  refused = false;
  why.clear();
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const bool no_follow_last = (flags & O_NOFOLLOW) != 0;
  std::vector<std::string> rest;
  push_components(path, rest);
  Fd dir(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  // The path as walked so far, for the words of a refusal.
  std::string shown = path[0] == '/' ? "" : ".";
  bool followed_last = false;  // the path's own last component was a link
  int links = 0;
  if (rest.empty()) rest.push_back(".");  // "/" itself
  while (!rest.empty()) {
    const std::string name = rest.back();
    rest.pop_back();
    const bool last = rest.empty();
    const std::string here = shown == "/" ? "/" + name : shown + "/" + name;
    int open_error = 0;
    if (last && !check_only) {
      const int fd = ::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      // O_CREAT | O_EXCL meets a link with EEXIST: never followed.
      if (fd >= 0 || (errno != ELOOP && errno != EACCES)) return fd;
      // A link gives ELOOP (or, in a shared directory, the kernel's own
      // refusal): looked at below.
      open_error = errno;
    }
    Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -1;
    if (open_error != 0 && (!S_ISLNK(st.st_mode) || (no_follow_last && !followed_last))) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : open_error;
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      if (last && check_only && no_follow_last && !followed_last) return -1;
      if (!link_allowed(dir.get(), next.get())) {
        refused = true;
        why = refusal(here, last && !followed_last && links == 0);
        errno = EACCES;
        return -1;
      }
      if (++links > kMaxLinks) {
        errno = ELOOP;
        return -1;
      }
      std::string target;
      if (!read_link(next.get(), target)) return -1;
      if (target.empty()) {
        errno = ENOENT;
        return -1;
      }
      if (last) followed_last = true;
      push_components(target, rest);
      if (target[0] == '/') {
        dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) return -1;
        shown = "";
      }
      if (rest.empty()) rest.push_back(".");
      continue;
    }
    if (last) return -1;  // check_only: a file or directory at the end
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    dir.reset(next.release());
    shown = here;
  }
  return -1;
}

}  // namespace

bool refused_link(const std::string& path, std::string& why) {
  bool refused = false;
  walk(path, 0, 0, /*check_only=*/true, why, refused);
  return refused;
}

int open_unplanted(const std::string& path, int flags, unsigned mode, std::string& why) {
  bool refused = false;
  return walk(path, flags, mode, /*check_only=*/false, why, refused);
}

}  // namespace mc
