// SPDX-License-Identifier: GPL-2.0-or-later
// mcimage: pack images without a copier (the commands are in mcimage.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/standard_fds.h"
#include "tools/mcimage/mcimage.h"

int main(int argc, char** argv) {
  mc::open_closed_standard_fds();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = mc::image::run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
