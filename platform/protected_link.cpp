// SPDX-License-Identifier: GPL-2.0-or-later
// The protected-links rule, applied by the process itself.
#include "platform/protected_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mc {

namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool refused_link(const std::string& path, std::string& why) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  struct stat dir {};
  if (::stat(parent_of(path).c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid) return false;
  why =
      "it is a symbolic link in a sticky world-writable directory, owned by neither you nor the "
      "directory's owner: not followed";
  return true;
}

int open_unplanted(const std::string& path, int flags, unsigned mode, std::string& why) {
  why.clear();
  // The link is looked at only when the open without following it fails
  // (a link, or a kernel that refuses the open in a shared directory on
  // its own), and a link that passes the rule cannot be swapped by a third
  // user afterwards: the sticky bit keeps others from removing it.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW, mode);
  if (fd >= 0) return fd;
  const int err = errno;
  if (refused_link(path, why)) {
    errno = EACCES;
    return -1;
  }
  if (err != ELOOP) {
    errno = err;
    return -1;
  }
  return ::open(path.c_str(), flags, mode);
}

}  // namespace mc
