// SPDX-License-Identifier: GPL-2.0-or-later
// A PortIo and Clock that record what the driver does, for tests of the
// exact register values. Behaviour is tested on the simulated bench.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/port_io.h"

namespace mc::test {

struct Access {
  char kind;  // 'o' out, 'i' in, 'u' wait_us, 'm' wait_ms
  std::uint16_t port;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};

class RecordingPort final : public PortIo, public Clock {
 public:
  std::vector<Access> log;
  std::map<std::uint16_t, std::uint8_t> input;  // what in() returns per port
  std::function<void(std::uint32_t)> on_wait_ms;
  std::uint32_t passes = 0;

  std::uint8_t in(std::uint16_t port) override {
    const auto it = input.find(port);
    const std::uint8_t v = it == input.end() ? 0 : it->second;
    log.push_back({'i', port, v});
    return v;
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    log.push_back({'o', port, value});
    // The setup registers and a port's control register read back what
    // was written.
    if (port == 0x94 || port == 0x102 || port == 0x3BE || port == 0x37A || port == 0x27A)
      input[port] = value;
  }
  std::uint64_t now_us() override { return 0; }
  void wait_ms(std::uint32_t n) override {
    log.push_back({'m', 0, n});
    if (on_wait_ms) on_wait_ms(n);
  }
  void wait_us(std::uint32_t n) override { log.push_back({'u', 0, n}); }
  std::uint32_t tick_passes() override { return passes; }

  // The values written to one port, in order.
  std::vector<std::uint8_t> outs(std::uint16_t port) const {
    std::vector<std::uint8_t> v;
    for (const Access& a : log)
      if (a.kind == 'o' && a.port == port) v.push_back(static_cast<std::uint8_t>(a.value));
    return v;
  }
  std::vector<std::uint32_t> waits_ms() const {
    std::vector<std::uint32_t> v;
    for (const Access& a : log)
      if (a.kind == 'm') v.push_back(a.value);
    return v;
  }
};

}  // namespace mc::test
