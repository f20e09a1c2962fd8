// SPDX-License-Identifier: GPL-2.0-or-later
// mcrig: creates and inspects a simulated copier bench kept in a directory.
// The commands are in rig.h; the program around them owns what is the
// process's: its standard descriptors, --version, the file-size signal,
// and serve, which runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/standard_fds.h"
#include "rig/rig.h"
#include "sim/bench.h"
#include "sim/serial_copier.h"

namespace {

using mc::sim::Bench;

// After each command of the serial copier: what it changed is written,
// and the bench is let go for others until the next command.
void let_go(Bench& bench) { bench.release(); }

// The copier's serial controller on a pseudo-terminal until SIGINT or
// SIGTERM; prints the terminal's path first.
void serve(const std::string& dir, std::ostream& out) {
  // The signals are held before any thread starts, so that every thread
  // holds them and they come only through stop_fd.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) {
    throw std::runtime_error("cannot hold SIGINT and SIGTERM");
  }
  struct StopFd {
    int fd;
    ~StopFd() { ::close(fd); }
  } const stop_fd{::signalfd(-1, &stop, SFD_CLOEXEC)};
  if (stop_fd.fd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  auto bench = Bench::open(dir);
  bench->release();  // held only while a command is carried out
  const char* trace = std::getenv("MCTRACE");
  auto copier = mc::sim::SerialCopier::open(*bench, trace ? trace : "");
  // The packs as they are now, swapped or not since the last command.
  copier->on_command([&] { bench->take(); }, [&](bool) { let_go(*bench); });
  // The bench is this terminal's until serve ends: a program that would
  // drive it over another link meanwhile is refused.
  bench->claim_serving(copier->path());
  out << copier->path() << std::endl;
  copier->serve(stop_fd.fd);
  let_go(*bench);
}

}  // namespace

int main(int argc, char** argv) {
  mc::open_closed_standard_fds();
  // --version alone, before any command is read; --help alone is the
  // usage text of the commands.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "mcrig " << MC_SUITE_VERSION << " (MEMCART copier suite " << MC_SUITE_VERSION
              << ")\n";
    return 0;
  }
  // A file beyond the file-size limit is a failed write with its message
  // and no temporary left behind, not a sudden end.
  ::signal(SIGXFSZ, SIG_IGN);
  mc::rig::Invocation how;
  if (argc > 0) how.program = argv[0];
  how.serve = serve;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return mc::rig::run(args, std::cout, std::cerr, how);
}
