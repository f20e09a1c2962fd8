// SPDX-License-Identifier: GPL-2.0-or-later
// The bench's serial controller over any bytes from the line: every
// request it takes is answered by one well-formed reply (its length bytes
// counting what follows, no longer than a frame, a status byte that is 0
// or a result code less 80); a request it cannot take is answered with
// 0x98 alone and changes nothing; and a request it says changed nothing
// left every pack, the internal RAM and the display as they were (the
// serial copier saves the bench on that word).
#include <array>

#include "fuzz/fuzz_target.h"
#include "sim/bench.h"
#include "sim/serial_controller.h"

namespace {

using mc::fuzz::Bytes;
using mc::sim::Bench;

constexpr std::uint8_t kBadRequest = 0x98;

struct Contents {
  std::array<Bytes, 10> bytes;
  std::array<std::string, 2> display;
  bool operator==(const Contents&) const = default;
};

Contents contents(const Bench& b) {
  Contents c;
  for (int slot = 0; slot <= Bench::kInternalRam; ++slot) {
    if (slot == Bench::kInternalRam || b.occupied(slot)) c.bytes[slot] = b.bytes(slot);
  }
  c.display = b.display();
  return c;
}

Bytes header_pack(std::uint8_t flags, std::uint8_t units) {
  Bytes p = {flags, units, 0x21, 3,   5,   0x0C, 0x1E, 0x2D, 0,    0,    9,   0x81,
             'M',   'A',   'I',  'N', ' ', ' ',  ' ',  ' ',  0x90, 0xFF, 0xFF};
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bench bench;
  auto put = [&](int slot, const char* kind, Bytes image) {
    mc::sim::PackOptions o;
    o.image = std::move(image);
    bench.insert(slot, mc::sim::PackKind::parse(kind), o);
  };
  put(0, "eprom:8k:paged", header_pack(0x5E, 1));
  put(1, "ram:8k:paged", header_pack(0x5C, 1));
  put(2, "eprom:16k:linear", {});
  put(3, "ram:8k:linear", {});
  mc::sim::SerialController controller(bench, bench.bus());

  for (std::size_t i = 0; i < size; ++i) {
    controller.receive(data[i]);
    if (!controller.has_request()) continue;
    const auto request = controller.request();
    FUZZ_CHECK(request.size() <= mc::sim::SerialController::kFrameMax);
    FUZZ_CHECK(request.size() >= 2);
    const std::size_t n = (std::size_t{request[0]} << 8) | request[1];
    const bool too_long = n + 2 > mc::sim::SerialController::kFrameMax;
    // Taken whole, or (too long to keep) passed over.
    FUZZ_CHECK(request.size() == (too_long ? 2 : n + 2));
    // A copy or a check of more than 64 KiB (four times the largest pack
    // here) only runs on around the packs, for host seconds under the
    // sanitizers; such requests are left out.
    if (!too_long && n >= 4) {
      const std::uint8_t code = request[2];
      const std::size_t at = code == 0x07 ? 3 : (code == 0x08 || code == 0x0A) ? 4 : 0;
      if (at != 0 && request.size() >= at + 3) {
        const std::uint32_t count = (std::uint32_t{request[at]} << 16) |
                                    (std::uint32_t{request[at + 1]} << 8) | request[at + 2];
        if (count > 0x10000) return 0;
      }
    }
    const Contents before = contents(bench);
    const auto outcome = controller.carry_out();
    FUZZ_CHECK(!controller.has_request());
    const auto reply = outcome.reply;
    FUZZ_CHECK(reply.size() >= 3 && reply.size() <= mc::sim::SerialController::kFrameMax);
    FUZZ_CHECK(((std::size_t{reply[0]} << 8) | reply[1]) == reply.size() - 2);
    const std::uint8_t status = reply[2];
    const int code = static_cast<std::int8_t>(status) + 80;
    FUZZ_CHECK(status == 0 || (code >= -28 && code <= -1));
    if (n == 0 || too_long) FUZZ_CHECK(status == kBadRequest);
    if (status == kBadRequest) FUZZ_CHECK(reply.size() == 3 && !outcome.changed);
    if (!outcome.changed) FUZZ_CHECK(contents(bench) == before);
  }
  return 0;
}
