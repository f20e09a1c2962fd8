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

const RawPortIo::Range RawPortIo::kRanges[5] = {
    {0x3BC, 3}, {0x378, 3}, {0x278, 3}, {0x94, 1}, {0x102, 1},
};

#if MC_RAW_PORTS

std::unique_ptr<RawPortIo> RawPortIo::open(std::string& error) {
  std::unique_ptr<RawPortIo> io(new RawPortIo());
  for (const Range& r : kRanges) {
    if (ioperm(r.first, r.count, 1) != 0) {
      const int e = errno;
      char port[8];
      std::snprintf(port, sizeof port, "%X", static_cast<unsigned>(r.first));
      error = std::string("raw port access to port 0x") + port + " refused (" + std::strerror(e) +
              "): it needs root or CAP_SYS_RAWIO";
      return nullptr;  // the destructor gives back what was opened
    }
    for (std::uint16_t p = r.first; p < r.first + r.count; ++p) io->allowed_.set(p);
  }
  return io;
}

RawPortIo::~RawPortIo() {
  for (const Range& r : kRanges) {
    if (allowed_.test(r.first)) ioperm(r.first, r.count, 0);
  }
}

std::uint8_t RawPortIo::in(std::uint16_t port) {
  if (port >= allowed_.size() || !allowed_.test(port)) return 0xFF;
  return inb(port);
}

void RawPortIo::out(std::uint16_t port, std::uint8_t value) {
  if (port >= allowed_.size() || !allowed_.test(port)) return;
  outb(value, port);
}

#else

std::unique_ptr<RawPortIo> RawPortIo::open(std::string& error) {
  error = "raw port access needs an x86 processor; this build has none";
  return nullptr;
}

RawPortIo::~RawPortIo() = default;

std::uint8_t RawPortIo::in(std::uint16_t /*port*/) { return 0xFF; }

void RawPortIo::out(std::uint16_t /*port*/, std::uint8_t /*value*/) {}

#endif

}  // namespace mc
