// Port input and output on real x86 hardware under Linux, through the
// I/O permission bitmap (ioperm). Only the ports the suite drives are
// opened: the three parallel port bases with their control registers and
// the PS/2 system board setup ports. Opening needs root or CAP_SYS_RAWIO.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/port_io.h"

namespace mc {

class RawPortIo final : public PortIo {
 public:
  // The port access, or null with a message in error saying what is
  // missing (the privilege, or an x86 processor).
  static std::unique_ptr<RawPortIo> open(std::string& error);
  ~RawPortIo() override;

  // A port the process was not given reads 0xFF and ignores writes.
  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;

  // The ranges opened: first port and count.
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
  };
  static const Range kRanges[5];

 private:
  RawPortIo() = default;
  std::bitset<0x400> allowed_;
};

}  // namespace mc
