// SPDX-License-Identifier: GPL-2.0-or-later
// A small tool for the guest of the virtual machine tests, beside the
// suite's programs:
//   port_probe regs BASE     prints the port's data, status and control
//                            registers (BASE, BASE+1, BASE+2) in hex
//   port_probe hold DEVICE   claims DEVICE (/dev/parportN) exclusively,
//                            prints "held", and keeps it until a signal
// Built statically, so that it needs nothing in the guest.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile std::sig_atomic_t stop = 0;

void on_signal(int /*sig*/) { stop = 1; }

int regs(const char* base_text) {
  const unsigned long base = std::strtoul(base_text, nullptr, 0);
  if (base == 0 || base > 0x3FC) {
    std::fprintf(stderr, "port_probe: base %s is not a port below 0x400\n", base_text);
    return 2;
  }
  if (ioperm(base, 3, 1) != 0) {
    std::fprintf(stderr, "port_probe: ioperm: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%02x %02x %02x\n", inb(static_cast<unsigned short>(base)),
              inb(static_cast<unsigned short>(base + 1)),
              inb(static_cast<unsigned short>(base + 2)));
  return 0;
}

int hold(const char* device) {
  const int fd = ::open(device, O_RDWR);
  if (fd < 0) {
    std::fprintf(stderr, "port_probe: %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
    std::fprintf(stderr, "port_probe: claim %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::printf("held\n");
  std::fflush(stdout);
  while (stop == 0) pause();
  ::ioctl(fd, PPRELEASE);
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "regs") == 0) return regs(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
  std::fprintf(stderr, "usage: port_probe regs BASE | port_probe hold DEVICE\n");
  return 2;
}
