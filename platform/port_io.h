// Port input and output, as the PC's in/out instructions give them.
#pragma once

#include <cstdint>

namespace mc {

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual std::uint8_t in(std::uint16_t port) = 0;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
};

}  // namespace mc
