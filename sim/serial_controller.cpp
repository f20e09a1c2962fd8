// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller: the line (request and reply frames),
// the dispatch of each command, and the commands of the copier itself:
// power off, status, display.
#include "sim/serial_controller.h"

#include <algorithm>
#include <string>

#include "sim/faults.h"
#include "sim/serial_controller_parts.h"

namespace mc::sim {

using namespace controller;

// Plays the copier's end of a serial line, one request at a time. receive collects a frame, a
// two-byte big-endian length and that many bytes; carry_out then runs it, applies the bench's
// faults and frames the reply. command picks the action by the first byte after the length, and
// the handlers put their data behind a status byte that is filled in once they return. Selections
// and addresses are kept between requests, so commands build on earlier ones.
SerialController::SerialController(Bench& bench, CopierBus& bus) : bench_(bench), bus_(bus) {}

void SerialController::receive(std::uint8_t byte) {
  if (ready_) return;  // the copier takes nothing while a request waits
  if (skip_ > 0) {
    if (--skip_ == 0) ready_ = true;
    return;
  }
  in_[in_size_++] = byte;
  if (in_size_ < 2) return;
  const std::size_t n = (static_cast<std::size_t>(in_[0]) << 8) | in_[1];
  if (in_size_ == 2) {
    // An empty frame is complete at once and is answered with kBadRequest, as it has no command
    // byte.
    if (n == 0) {
      ready_ = true;
    } else if (n + 2 > kFrameMax) {
      // Only the length of such a frame is kept. Its n bytes are counted off without being stored,
      // so the next frame starts in step.
      too_long_ = true;
      skip_ = n;
    }
    return;
  }
  if (in_size_ == n + 2) ready_ = true;
}

std::span<const std::uint8_t> SerialController::request() const { return {in_.data(), in_size_}; }

SerialController::Outcome SerialController::carry_out() {
  Outcome out;
  if (!ready_) return out;
  if (bench_.socket_changes() != socket_changes_) {
    socket_changes_ = bench_.socket_changes();
    lines_slot_ = -1;  // a pack put in since starts at 0
  }
  const auto& faults = bench_.copier_faults();
  const CopierFault* vanish = find_fault(faults, "vanish");
  // answered_ grows only with replies, so vanish=3 answers while it is 0, 1 and 2. From then on
  // requests are dropped without being carried out.
  const bool gone = find_fault(faults, "silent") != nullptr ||
                    (vanish != nullptr && answered_ >= vanish->args[0]);
  if (!gone) {
    // Leaves room for the length, which is known only at the end.
    reply_size_ = 2;
    put(0);  // the status, set below
    const std::size_t n = in_size_ >= 2 ? in_size_ - 2 : 0;
    const std::uint8_t status =
        too_long_ || n == 0 ? kBadRequest : command({in_.data() + 2, n}, out.changed);
    reply_[2] = status;
    // Drops any data a handler had put before it failed, leaving the status alone.
    if (status == kBadRequest) reply_size_ = 3;
    std::size_t announced = reply_size_ - 2;
    std::size_t sent = announced;
    if (find_fault(faults, "oversize") != nullptr) {
      // Clears what earlier replies left in the buffer before it is sent as padding.
      std::fill(reply_.begin() + static_cast<std::ptrdiff_t>(reply_size_), reply_.end(), 0);
      announced = sent = kOversize;
    }
    if (const CopierFault* f = find_fault(faults, "short")) {
      // Only the bytes sent shrink, not the length announced: with short=2 a reply of 5 announces
      // 5 and sends 3. At worst the two length bytes remain.
      sent = f->args[0] >= sent ? 0 : sent - f->args[0];
    }
    reply_[0] = static_cast<std::uint8_t>(announced >> 8);
    reply_[1] = static_cast<std::uint8_t>(announced);
    // The reply points into reply_, so it has to be used before the next request is carried out.
    out.reply = {reply_.data(), 2 + sent};
    if (const CopierFault* f = find_fault(faults, "late")) out.delay_ms = f->args[0];
    ++answered_;
  }
  // Done for unanswered requests too; otherwise receive would go on refusing bytes.
  in_size_ = 0;
  too_long_ = false;
  ready_ = false;
  return out;
}

// Needs at least the code byte, which carry_out ensures. A case checks the full length of its
// request before it touches any state, and a mismatch breaks out to kBadRequest. changed is set
// before the handlers run, so it stays set even if they fail.
std::uint8_t SerialController::command(std::span<const std::uint8_t> a, bool& changed) {
  const std::uint8_t code = a[0];
  const std::size_t n = a.size();
  switch (code) {
    case kPoff:
      if (n == 1) return poff();
      break;
    case kRtyp:
      if (n == 2) {
        read_type_ = a[1];
        return kGood;
      }
      break;
    case kWsel:
      if (n == 2) {
        write_request_ = a[1];
        write_ram_ = a[1] == 0;
        targets_ = {};
        // A value of 0 selects the RAM and is valid at once; any other leaves the selection unset
        // here.
        has_write_selection_ = write_ram_;
        compare_failed_ = 0;
        if (!write_ram_) {
          power(1, false);
          leds_ = a[1];
          device_write(kLedLatch, leds_);
          select(a[1]);
        }
        return kGood;
      }
      break;
    case kWlon:
      if (n == 2) return wlon(a[1]);
      break;
    case kSize:
      if (n == 2) {
        changed = true;
        return size(a[1]);
      }
      break;
    case kWadd:
      if (n == 4) {
        write_address_ = be24(&a[1]);
        compare_failed_ = 0;
        return kGood;
      }
      break;
    case kPcpy:
      if (n == 4) {
        changed = true;
        return pcpy(be24(&a[1]));
      }
      break;
    case kVpak:
      if (n == 5 && a[1] <= 1) return vpak(a[1], be24(&a[2]));
      break;
    case kWrit:
      // The count is held to kBlockMax and must match the frame exactly: 16 data bytes make n 20.
      if (n >= 4 && be24(&a[1]) <= kBlockMax && n == 4 + be24(&a[1])) {
        changed = true;
        return writ(a.subspan(4));
      }
      break;
    case kVdat:
      // With a[1] at 0 the data follow the count; with 1 there are always two bytes after it,
      // hence n == 7.
      if (n >= 5 && a[1] == 0 && be24(&a[2]) <= kBlockMax && n == 5 + be24(&a[2])) {
        return vdat(0, be24(&a[2]), a.subspan(5));
      }
      if (n == 7 && a[1] == 1) return vdat(1, be24(&a[2]), a.subspan(5));
      break;
    case kRsel:
      if (n == 2 && a[1] <= 9) return rsel(a[1]);
      break;
    case kRadd:
      if (n == 4) {
        read_address_ = be24(&a[1]);
        return kGood;
      }
      break;
    case kRead:
      if (n == 4 && be24(&a[1]) <= kBlockMax) return read(be24(&a[1]));
      break;
    case kDisp:
      // 33 is just enough for a 0x0C and the 32 characters of the display.
      if (n >= 2 && static_cast<std::size_t>(a[1]) + 2 == n && a[1] <= 33) {
        disp(a.subspan(2));
        changed = true;
        return kGood;
      }
      break;
    case kStat:
      if (n == 1) return stat();
      break;
    default:
      break;
  }
  return kBadRequest;
}

// ---- the copier ---------------------------------------------------------------

std::uint8_t SerialController::poff() {
  power(0, false);
  leds_ = 0;
  device_write(kLedLatch, 0);
  select(0);
  read_slot_ = -1;
  has_write_selection_ = false;
  write_ram_ = false;
  targets_ = {};
  return kGood;
}

std::uint8_t SerialController::stat() {
  const BenchConfig& c = bench_.config();
  const std::uint16_t word =
      static_cast<std::uint16_t>(((c.type & 0x0F) << 12) | (c.number & 0x0FFF));
  put(0x10);  // the controller answers
  put(0x00);
  put(static_cast<std::uint8_t>(word >> 8));
  put(static_cast<std::uint8_t>(word));
  return kGood;
}

void SerialController::disp(std::span<const std::uint8_t> text) {
  std::array<std::string, 2> lines = bench_.display();
  // A reference to the member, so the next request goes on where this text ends.
  std::size_t& at = display_at_;
  // Characters fill the first line, then the second; 0x0C clears first.
  for (std::uint8_t c : text) {
    if (c == 0x0C) {
      lines = {std::string(16, ' '), std::string(16, ' ')};
      at = 0;
      continue;
    }
    // Wraps only when another character comes, so a full display stays as it is until then.
    if (at >= 32) at = 0;
    // Position 17 is the second character of the second line. Both lines must already be 16
    // characters long.
    lines[at / 16][at % 16] = static_cast<char>(c);
    ++at;
  }
  bench_.set_display(lines);
}

}  // namespace mc::sim
