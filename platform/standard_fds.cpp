// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/standard_fds.h"

#include <fcntl.h>

namespace mc {

void open_closed_standard_fds() {
  // Going up from 0, every lower descriptor is open, so the lowest free
  // one that open takes is fd itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace mc
