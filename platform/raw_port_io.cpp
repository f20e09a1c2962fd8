// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/raw_port_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Asks Linux for x86 ports and then transfers single bytes through them; a build for another
// processor gets stubs whose open fails. Callers claim a range to learn of a refusal, while in and
// out go through allowed and refuse silently. The two bitsets and iopl_ carry what was tried and
// granted between calls, and the destructor gives the grants back.
#define MC_RAW_PORTS 1
#else
#define MC_RAW_PORTS 0
#endif

namespace mc {

std::string RawPortIo::refusal(std::uint16_t port, int e) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(port));
  const std::string what = std::string("raw port access to port 0x") + hex;
  const std::string how = port >= 0x400 ? " (ports at 0x400 and above need iopl)" : "";
  if (e == EPERM || e == EACCES) {
    return what + " refused (" + std::strerror(e) + "): it needs root or CAP_SYS_RAWIO" + how;
  }
  return what + " is not possible here (" + std::strerror(e) +
         "): this system gives no direct port access at all, as in a container or some "
         "virtual machines";
}

#if MC_RAW_PORTS

std::unique_ptr<RawPortIo> RawPortIo::open(std::string& /*error*/) {
  return std::unique_ptr<RawPortIo>(new RawPortIo());
}

bool RawPortIo::claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) {
  const unsigned end = static_cast<unsigned>(first) + count;
  // Marked before the system is asked, so a refused port stays marked and allowed does not ask for
  // it again at each access.
  for (unsigned p = first; p < end && p < 0x10000; ++p) asked_.set(p);
  // One port past 0x3FF moves the whole range to iopl: 0x378 with count 8 ends at 0x380 and uses
  // ioperm, 0x3FC with count 8 ends at 0x404 and does not.
  if (end > 0x400) {
    if (!iopl_ && iopl(3) != 0) {
      error = refusal(first, errno);
      return false;
    }
    iopl_ = true;
  } else if (ioperm(first, count, 1) != 0) {
    error = refusal(first, errno);
    return false;
  }
  for (unsigned p = first; p < end && p < 0x10000; ++p) allowed_.set(p);
  return true;
}

RawPortIo::~RawPortIo() {
  if (iopl_) iopl(0);
  for (unsigned p = 0; p < 0x400; ++p) {
    if (allowed_.test(p)) ioperm(p, 1, 0);
  }
}

bool RawPortIo::allowed(std::uint16_t port) {
  if (allowed_.test(port) || iopl_) return true;
  // A port at 0x400 or above is not asked for here, so only an explicit claim raises the privilege
  // level.
  if (asked_.test(port) || port >= 0x400) return false;
  std::string ignored;
  return claim_ports(port, 1, ignored);
}

std::uint8_t RawPortIo::in(std::uint16_t port) {
  if (!allowed(port)) return 0xFF;
  return inb(port);
}

void RawPortIo::out(std::uint16_t port, std::uint8_t value) {
  if (!allowed(port)) return;
  outb(value, port);
}

#else

std::unique_ptr<RawPortIo> RawPortIo::open(std::string& error) {
  error = "raw port access needs an x86 processor; this build has none";
  return nullptr;
}

RawPortIo::~RawPortIo() = default;
bool RawPortIo::claim_ports(std::uint16_t, std::uint16_t, std::string& error) {
  error = "raw port access needs an x86 processor";
  return false;
}
bool RawPortIo::allowed(std::uint16_t) { return false; }
std::uint8_t RawPortIo::in(std::uint16_t /*port*/) { return 0xFF; }
void RawPortIo::out(std::uint16_t /*port*/, std::uint8_t /*value*/) {}

#endif

}  // namespace mc
