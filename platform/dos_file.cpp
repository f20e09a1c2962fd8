// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS file layer over host files.
#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/break.h"
#include "platform/protected_link.h"

namespace mc {

namespace dos {

namespace {
int g_last_os_error = 0;
}

int last_os_error() { return g_last_os_error; }

int map_errno(int err, int fallback) {
  switch (err) {
    case EEXIST:
      return E_EXISTS;
    case ENOENT:
      return E_NOFILE;
    case ENOTDIR:
      return E_NODIR;
    case EACCES:
    case EPERM:
    case EISDIR:
      return E_ACCESS;
    case EROFS:
      return E_RDONLY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return E_FULL;
    case ENAMETOOLONG:
      return E_NAME;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return E_NOFCB;
    case ETXTBSY:
    case EWOULDBLOCK:
      return E_LOCKED;
    case ENXIO:
    case ENODEV:
      return E_NODEV;
    default:
      break;
  }
  if (fallback == E_OS) g_last_os_error = err;
  return fallback;
}

}  // namespace dos

using namespace dos;

DosFile* DosFile::open(const std::string& host_path, std::uint16_t mode, int& error) {
  const std::uint16_t action = mode & MODE_ACTION;
  const std::uint16_t kind = mode & MODE_KIND;
  if (action > ACT_APPEND) {
    error = E_BADOP;
    return nullptr;
  }
  if (kind != KIND_RAW && kind != KIND_TEXT) {
    error = E_ARGS;
    return nullptr;
  }
  int flags = O_CLOEXEC;
  const bool creates = action == ACT_NEW || action == ACT_CREATE;
  flags |= ((mode & MODE_WRITE) != 0 || creates) ? O_RDWR : O_RDONLY;
  if (action == ACT_NEW) flags |= O_CREAT | O_EXCL;
  if (action == ACT_CREATE) flags |= O_CREAT | O_TRUNC;

  // A file opened for writing may be reached through a link that someone
  // else planted in a shared directory, on the way or at its end: such a
  // link is refused.
  const bool planted_matters = (flags & O_ACCMODE) != O_RDONLY;
  const unsigned perms = (mode & MODE_PRIVATE) != 0 ? 0600 : 0666;
  int fd;
  std::string why;
  // Opening a FIFO waits for its other end: a break ends that wait.
  do {
    fd = planted_matters ? open_unplanted(host_path, flags, perms, why)
                         : ::open(host_path.c_str(), flags, perms);
    if (fd < 0 && errno == EINTR) check_break();
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (!why.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, host_path.c_str(),
                   why.c_str());
    }
    error = map_errno(errno, E_OS);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = E_ACCESS;
    return nullptr;
  }
  // A FIFO or a terminal has no end to go to: what is written follows
  // what was there anyway.
  if (action == ACT_APPEND && ::lseek(fd, 0, SEEK_END) < 0 && errno != ESPIPE) {
    error = map_errno(errno, E_OS);
    ::close(fd);
    return nullptr;
  }
  auto* f = new (std::nothrow) DosFile(fd, mode);
  if (f == nullptr) {
    ::close(fd);
    error = E_NOFCB;
    return nullptr;
  }
  error = 0;
  return f;
}

DosFile::~DosFile() { close(); }

int DosFile::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return map_errno(errno, E_WRITE);
  return 0;
}

namespace {

// Writes every byte of the pieces; 0 or a runtime error.
int write_all(int fd, iovec* iov, int n) {
  while (n > 0) {
    const ssize_t w = ::writev(fd, iov, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return map_errno(errno, E_WRITE);
    }
    auto left = static_cast<std::size_t>(w);
    while (n > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

int DosFile::write(const void* buffer, int count) {
  if (fd_ < 0) return E_BADOP;
  if ((mode_ & MODE_WRITE) == 0) return E_RDONLY;
  if (count < 0) return E_ARGS;
  static const char kLineEnd[] = "\r\n";
  iovec iov[2] = {{const_cast<void*>(buffer), static_cast<std::size_t>(count)},
                  {const_cast<char*>(kLineEnd), 2}};
  const bool text = (mode_ & MODE_KIND) == KIND_TEXT;
  if (count > (text ? kTextLineMax : kRawWriteMax)) return E_RECORD;
  // A write goes where the reads have got to, not where the read-ahead has.
  // (A pipe has no position: what was read ahead of it stays to be read.)
  if (at_ < have_) {
    if (::lseek(fd_, -static_cast<off_t>(have_ - at_), SEEK_CUR) >= 0) {
      at_ = have_ = 0;
      eof_ = false;
    } else if (errno != ESPIPE) {
      return map_errno(errno, E_WRITE);
    }
  }
  return write_all(fd_, iov, text ? 2 : 1);
}

int DosFile::fill() {
  at_ = 0;
  have_ = 0;
  while (true) {
    const ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) {
      check_break();
      continue;
    }
    if (n < 0) return map_errno(errno, E_READ);
    if (n == 0) eof_ = true;
    have_ = static_cast<int>(n);
    return 0;
  }
}

int DosFile::read(void* buffer, int count) {
  if (fd_ < 0) return E_BADOP;
  if (count < 0) return E_ARGS;
  auto* out = static_cast<char*>(buffer);
  if ((mode_ & MODE_KIND) == KIND_RAW) {
    // What was read ahead first; a read as long as the buffer or longer
    // goes to the file directly.
    int got = 0;
    while (got < count) {
      if (at_ < have_) {
        const int take = std::min(count - got, have_ - at_);
        std::memcpy(out + got, buf_ + at_, static_cast<std::size_t>(take));
        at_ += take;
        got += take;
        continue;
      }
      if (count - got >= static_cast<int>(sizeof buf_)) {
        const ssize_t n = ::read(fd_, out + got, static_cast<std::size_t>(count - got));
        if (n < 0 && errno == EINTR) {
          check_break();
          continue;
        }
        if (n < 0) return map_errno(errno, E_READ);
        if (n == 0) break;
        got += static_cast<int>(n);
        continue;
      }
      if (const int rc = fill(); rc != 0) return rc;
      if (have_ == 0) break;
    }
    // A raw file ends only for this read: it may grow.
    eof_ = false;
    if (got == 0 && count > 0) return E_EOF;
    return got;
  }

  // One line: CR dropped, LF ends it, Ctrl-Z ends the file. A line longer
  // than the buffer is read to its end (of any length: nothing is counted
  // past the buffer) and refused.
  int len = 0;
  bool any = false;
  bool too_long = false;
  while (true) {
    if (at_ == have_) {
      if (eof_) break;
      check_break();
      if (const int rc = fill(); rc != 0) return rc;
      if (have_ == 0) break;
    }
    if (too_long) {
      // Only the line's end matters now.
      const char* from = buf_ + at_;
      const auto left = static_cast<std::size_t>(have_ - at_);
      const void* lf = std::memchr(from, '\n', left);
      const void* eof = std::memchr(from, 26, left);
      const char* end = static_cast<const char*>(lf != nullptr ? lf : eof);
      if (lf != nullptr && eof != nullptr && eof < lf) end = static_cast<const char*>(eof);
      if (end == nullptr) {
        at_ = have_;
        continue;
      }
      at_ = static_cast<int>(end - buf_);
    }
    const char c = buf_[at_++];
    if (c == 26) {
      eof_ = true;
      at_ = have_ = 0;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    if (len < count) {
      out[len++] = c;
    } else if (stop_long_) {
      return E_RECORD;
    } else {
      too_long = true;
    }
  }
  if (!any) return E_EOF;
  if (too_long) return E_RECORD;
  return len;
}

bool DosFile::seekable() const { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_CUR) >= 0; }

int DosFile::seek(std::int32_t position, int how) {
  if (fd_ < 0) return E_BADOP;
  int whence;
  off_t offset = position;
  switch (how) {
    case 1:
      whence = SEEK_SET;
      break;
    case 2:
      whence = SEEK_END;
      break;
    case 3:
      whence = SEEK_CUR;
      // What was read ahead of a text file is not yet consumed.
      offset -= have_ - at_;
      break;
    case 6:
      whence = SEEK_SET;
      offset = 0;
      break;
    default:
      return E_ARGS;
  }
  if (::lseek(fd_, offset, whence) < 0) return map_errno(errno, E_ARGS);
  at_ = have_ = 0;
  eof_ = false;
  return 0;
}

}  // namespace mc
