// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/raw_port_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define MC_RAW_PORTS 1
#else
#define MC_RAW_PORTS 0
#endif

namespace mc {

// Lockdown is tested first because it gives the same EPERM or EACCES as a missing privilege, and
// advice to become root would not help there.
std::string RawPortIo::refusal(std::uint16_t port, int e, const std::string& lockdown) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(port));
  const std::string what = std::string("raw port access to port 0x") + hex;
  if ((e == EPERM || e == EACCES) && !lockdown.empty()) {
    return what + " refused (" + std::strerror(e) + "): the kernel is locked down [" + lockdown +
           "] (as under Secure Boot), which refuses port access to root as well; the copier "
           "needs a kernel booted without lockdown";
  }
  if (e == EPERM || e == EACCES) {
    return what + " refused (" + std::strerror(e) + "): it needs root or CAP_SYS_RAWIO";
  }
  return what + " is not possible here (" + std::strerror(e) +
         "): this system gives no direct port access at all, as in a container or some "
         "virtual machines";
}

#if MC_RAW_PORTS

// Asks the kernel for nothing, so error stays untouched: a refusal shows only in claim_ports() or
// at a port's first access.
std::unique_ptr<RawPortIo> RawPortIo::open(std::string& /*error*/, HostFiles files) {
  return std::unique_ptr<RawPortIo>(new RawPortIo(std::move(files)));
}

bool RawPortIo::claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) {
  // Wider than 16 bits so that the end does not wrap: first 0xFFFF with count 1 gives 0x10000, not
  // 0.
  const unsigned end = static_cast<unsigned>(first) + count;
  // Marked before the kernel answers, so that a refused port is remembered and allowed() does not
  // call ioperm again at every access.
  for (unsigned p = first; p < end && p < 0x10000; ++p) asked_.set(p);
  if (ioperm(first, count, 1) != 0) {
    // Saved before lockdown() reads files, which may change errno.
    const int e = errno;
    error = refusal(first, e, files_.lockdown());
    return false;
  }
  for (unsigned p = first; p < end && p < 0x10000; ++p) allowed_.set(p);
  return true;
}

RawPortIo::~RawPortIo() {
  for (unsigned p = 0; p < 0x10000; ++p) {
    if (allowed_.test(p)) ioperm(p, 1, 0);
  }
}

// An unclaimed port is asked for once, at its first access. The reason for a refusal is dropped
// here; a later claim_ports() still asks the kernel again.
bool RawPortIo::allowed(std::uint16_t port) {
  if (allowed_.test(port)) return true;
  if (asked_.test(port)) return false;
  std::string ignored;
  return claim_ports(port, 1, ignored);
}

std::uint8_t RawPortIo::in(std::uint16_t port) {
  if (!allowed(port)) return 0xFF;
  return inb(port);
}

void RawPortIo::out(std::uint16_t port, std::uint8_t value) {
  if (!allowed(port)) return;
  // outb takes the value before the port, the reverse of out().
  outb(value, port);
}

#else

std::unique_ptr<RawPortIo> RawPortIo::open(std::string& error, HostFiles /*files*/) {
  error = "raw port access needs an x86 processor; this build has none";
  return nullptr;
}

RawPortIo::~RawPortIo() = default;
bool RawPortIo::claim_ports(std::uint16_t, std::uint16_t, std::string& error) {
  error = "raw port access needs an x86 processor";
  return false;
}
bool RawPortIo::allowed(std::uint16_t) { return false; }
// The same value a refused port reads as on x86.
std::uint8_t RawPortIo::in(std::uint16_t /*port*/) { return 0xFF; }
void RawPortIo::out(std::uint16_t /*port*/, std::uint8_t /*value*/) {}

#endif

}  // namespace mc
