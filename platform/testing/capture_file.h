// SPDX-License-Identifier: GPL-2.0-or-later
// A temporary file that a device under test writes into, read back whole.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace mc {

struct CaptureFile {
  char path[32] = "/tmp/mccapture-XXXXXX";
  int fd = mkstemp(path);
  CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() {
    close(fd);
    unlink(path);
  }
  std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }
};

}  // namespace mc
