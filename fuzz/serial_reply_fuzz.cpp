// SPDX-License-Identifier: GPL-2.0-or-later
// The serial link's reading of a reply over any bytes the copier sends
// back, on a real pseudo-terminal in bench time: the exchange succeeds
// exactly when the bytes hold a whole frame of a length the buffer takes,
// and then gives that frame's bytes; it fails otherwise, within its
// time-outs; and whatever came, the next exchange is answered as if
// nothing had gone before (bytes behind a frame, or a frame cut short, do
// not leak into it).
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "link/serial/command_exchange.h"
#include "link/serial/testing/scripted_copier.h"

namespace {

using serialtest::Bytes;
using serialtest::ScriptedCopier;

struct LinkRig : serialtest::Rig {
  mc::CommandExchange link{dev};
  LinkRig() {
    FUZZ_CHECK(link.open('0') == 0);
    peer.collect();
  }
  int exchange(const Bytes& command) {
    std::copy(command.begin(), command.end(), link.command());
    return link.zz_xchg(static_cast<std::uint16_t>(command.size()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinkRig rig;
  const Bytes reply(data, data + size);
  rig.peer.on_frame = [&](const Bytes&) {
    if (!reply.empty()) rig.peer.send(reply);
  };
  const int rc = rig.exchange({mc::ZS_STAT});
  FUZZ_CHECK(rc == 0 || rc == 1);
  const std::size_t n = size >= 2 ? (std::size_t{data[0]} << 8) | data[1] : 0;
  const bool whole = size >= 2 && n >= 1 && n <= mc::CommandExchange::kBufferSize && size >= 2 + n;
  FUZZ_CHECK(rc == (whole ? 0 : 1));
  if (rc == 0) {
    FUZZ_CHECK(rig.link.reply_length() == n);
    FUZZ_CHECK(std::equal(data + 2, data + 2 + n, rig.link.reply()));
  }
  FUZZ_CHECK(rig.link.stray_completions() == 0);

  // The next exchange gets its own reply.
  rig.peer.wait_input(rig.clock.time() + 2000000);
  rig.peer.on_frame = [&](const Bytes&) {
    rig.peer.send(ScriptedCopier::reply(0x00, {0x10, 0x05}));
  };
  FUZZ_CHECK(rig.exchange({mc::ZS_STAT}) == 0);
  FUZZ_CHECK(rig.link.reply_length() == 3);
  FUZZ_CHECK(rig.link.reply()[0] == 0x00 && rig.link.reply()[1] == 0x10 &&
             rig.link.reply()[2] == 0x05);
  FUZZ_CHECK(rig.link.stray_completions() == 0);
  return 0;
}
