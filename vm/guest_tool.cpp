// SPDX-License-Identifier: GPL-2.0-or-later
// A small tool for the guest of the virtual machine tests, beside the
// suite's programs:
//   guest_tool regs BASE     prints the port's data, status and control
//                            registers (BASE, BASE+1, BASE+2) in hex
//   guest_tool claim DEVICE  claims DEVICE (/dev/parportN) and lets it go:
//                            the kernel puts its own control register
//                            value at every claim, as the suite's
//                            programs' claims find it
//   guest_tool hold DEVICE [shared]
//                            claims DEVICE (/dev/parportN), exclusively
//                            unless shared, prints "held", and keeps it
//                            until SIGINT or SIGTERM
//   guest_tool after SECONDS SIGNAL COMMAND...
//                            runs COMMAND and sends it SIGNAL (INT or
//                            TERM) after SECONDS (a fraction too); ends
//                            with its exit status, or 128 + the signal
//                            that ended it, as a shell reports it
// Built statically, so that it needs nothing in the guest.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

volatile std::sig_atomic_t stop = 0;

void on_signal(int /*sig*/) { stop = 1; }

int regs(const char* base_text) {
  const unsigned long base = std::strtoul(base_text, nullptr, 0);
  if (base == 0 || base > 0x3FC) {
    std::fprintf(stderr, "guest_tool: base %s is not a port below 0x400\n", base_text);
    return 2;
  }
  if (ioperm(base, 3, 1) != 0) {
    std::fprintf(stderr, "guest_tool: ioperm: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%02x %02x %02x\n", inb(static_cast<unsigned short>(base)),
              inb(static_cast<unsigned short>(base + 1)),
              inb(static_cast<unsigned short>(base + 2)));
  return 0;
}

int claim(const char* device) {
  const int fd = ::open(device, O_RDWR);
  if (fd < 0 || ::ioctl(fd, PPCLAIM) != 0 || ::ioctl(fd, PPRELEASE) != 0) {
    std::fprintf(stderr, "guest_tool: claim %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  ::close(fd);
  return 0;
}

int hold(const char* device, bool shared) {
  const int fd = ::open(device, O_RDWR);
  if (fd < 0) {
    std::fprintf(stderr, "guest_tool: %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  if ((!shared && ::ioctl(fd, PPEXCL) != 0) || ::ioctl(fd, PPCLAIM) != 0) {
    std::fprintf(stderr, "guest_tool: claim %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  // The signals are blocked but while waiting for them, so that none
  // comes between the test and the wait.
  sigset_t ends, old;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  sigprocmask(SIG_BLOCK, &ends, &old);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::printf("held\n");
  std::fflush(stdout);
  while (stop == 0) sigsuspend(&old);
  ::ioctl(fd, PPRELEASE);
  ::close(fd);
  return 0;
}

int after(const char* seconds_text, const char* signal_text, char** command) {
  const double seconds = std::strtod(seconds_text, nullptr);
  const int sig = std::strcmp(signal_text, "INT") == 0    ? SIGINT
                  : std::strcmp(signal_text, "TERM") == 0 ? SIGTERM
                                                          : 0;
  if (sig == 0 || !(seconds >= 0)) {
    std::fprintf(stderr, "guest_tool: after %s %s: no such delay or signal\n", seconds_text,
                 signal_text);
    return 2;
  }
  // SIGCHLD is blocked and waited for, so that a command that ends
  // before its moment is not waited out.
  sigset_t chld, old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old);
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    // The command gets the signals as a program started from a terminal.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execvp(command[0], command);
    std::fprintf(stderr, "guest_tool: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  int got = -1;
  while ((got = sigtimedwait(&chld, nullptr, &wait)) < 0 && errno == EINTR) {
  }
  if (got != SIGCHLD) kill(child, sig);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "regs") == 0) return regs(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "claim") == 0) return claim(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], false);
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0 && std::strcmp(argv[3], "shared") == 0)
    return hold(argv[2], true);
  if (argc >= 5 && std::strcmp(argv[1], "after") == 0) return after(argv[2], argv[3], argv + 4);
  std::fprintf(
      stderr,
      "usage: guest_tool regs BASE | guest_tool claim DEVICE | guest_tool hold DEVICE [shared] | "
      "guest_tool after SECONDS INT|TERM COMMAND...\n");
  return 2;
}
