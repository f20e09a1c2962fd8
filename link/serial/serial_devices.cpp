// SPDX-License-Identifier: GPL-2.0-or-later
// The serial unit and the timer device. The receive, transmit and modem
// paths are what the UART's interrupt handler does; service() runs them,
// and the timer's tick handler, whenever the program waits or starts a
// request. Nothing on the per-byte paths allocates or calls the system.
#include "link/serial/serial_devices.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/break.h"

namespace mc {

namespace {

struct Rate {
  std::uint32_t tenths;  // bit/s x 10
  std::uint16_t divisor;
};

// Rate codes 1 to 16; the divisor is 115200 / rate, as the UART takes it.
constexpr std::array<Rate, 16> kRates = {{
    {500, 2304},
    {750, 1536},
    {1100, 1047},
    {1345, 860},
    {1500, 768},
    {3000, 384},
    {6000, 192},
    {12000, 96},
    {18000, 64},
    {20000, 58},
    {24000, 48},
    {36000, 32},
    {48000, 24},
    {72000, 16},
    {96000, 12},
    {192000, 6},
}};

constexpr std::array<std::uint8_t, kSettingsSize> kDefaults = {15,   15,   3, 0, 0, 0,
                                                               0x11, 0x13, 0, 0, 0, 0};

// Line control parity bits by parity kind 1 (even) to 4 (space).
constexpr std::array<std::uint8_t, 5> kParityBits = {0x00, 0x18, 0x08, 0x28, 0x38};

// How long closing waits for the transmitter to empty.
constexpr std::uint64_t kDrainUs = 2000000;

std::uint32_t settings_mask(const std::array<std::uint8_t, kSettingsSize>& s) {
  return (static_cast<std::uint32_t>(s[8]) << 24) | (static_cast<std::uint32_t>(s[9]) << 16) |
         (static_cast<std::uint32_t>(s[10]) << 8) | s[11];
}

TtyMode mode_of(const std::array<std::uint8_t, kSettingsSize>& s) {
  TtyMode m;
  m.rate_tenths = kRates[static_cast<std::size_t>(s[0] - 1)].tenths;
  m.data_bits = 5 + (s[2] & 0x03);
  m.two_stop = (s[2] & 0x10) != 0;
  if ((s[2] & 0x20) != 0) {
    switch (s[3]) {
      case 1:
        m.parity = TtyMode::Parity::even;
        break;
      case 2:
        m.parity = TtyMode::Parity::odd;
        break;
      case 3:
        m.parity = TtyMode::Parity::mark;
        break;
      case 4:
        m.parity = TtyMode::Parity::space;
        break;
      default:
        break;
    }
  }
  return m;
}

}  // namespace

SerialDevices::SerialDevices(Clock& clock, TtyLine& line, std::array<std::string, 2> com,
                             TtyHost& host)
    : clock_(clock), line_(line), com_(std::move(com)), host_(host) {
  tick_ = tick_now();
}

SerialDevices::~SerialDevices() {
  for (Unit& u : units_) {
    if (!u.open) continue;
    stop(u);
    host_.close(u.fd);
  }
}

// ---------------------------------------------------------------- opening

int SerialDevices::open(const char* name) {
  if (std::strncmp(name, "TIM:", 4) == 0 && name[4] == '\0') {
    for (std::size_t i = 0; i < timers_.size(); ++i) {
      if (!timers_[i]->open) {
        *timers_[i] = Timer{};
        timers_[i]->open = true;
        return kHandleTimer + static_cast<int>(i);
      }
    }
    timers_.push_back(std::make_unique<Timer>());
    timers_.back()->open = true;
    return kHandleTimer + static_cast<int>(timers_.size() - 1);
  }
  if (std::strncmp(name, "TTY:", 4) == 0) {
    if (std::strlen(name) != 5 || name[4] < '0' || name[4] > '9') return S_BADNAME;
    const int n = name[4] - '0';
    if (n >= static_cast<int>(units_.size())) return S_NODEVICE;
    return open_unit(n);
  }
  return S_NODEVICE;
}

std::string SerialDevices::device_name() const {
  if (last_unit_ < 0) return "";
  return "COM" + std::to_string(last_unit_ + 1) + " " + com_[static_cast<std::size_t>(last_unit_)];
}

int SerialDevices::open_unit(int n) {
  last_unit_ = n;
  Unit& u = units_[static_cast<std::size_t>(n)];
  if (u.open) return S_LOCKED;
  const std::string& path = com_[static_cast<std::size_t>(n)];
  if (path.empty()) {
    host_error_ = "COM" + std::to_string(n + 1) + " has no device";
    return S_NODEVICE;
  }
  const int fd = host_.open(path.c_str(), host_error_);
  if (fd < 0) return S_NODEVICE;
  u = Unit{};
  u.fd = fd;
  u.settings = kDefaults;
  if (!program(u)) {
    host_.close(fd);
    u = Unit{};
    return S_NODEVICE;
  }
  u.open = true;
  u.dtr = true;
  host_.set_dtr(fd, true);
  reset(u);
  return n;
}

bool SerialDevices::program(Unit& u) {
  const auto& s = u.settings;
  u.divisor = kRates[static_cast<std::size_t>(s[0] - 1)].divisor;
  u.lcr = static_cast<std::uint8_t>(s[2] & 0x03);
  if ((s[2] & 0x10) != 0) u.lcr |= 0x04;
  if ((s[2] & 0x20) != 0 && s[3] < kParityBits.size()) u.lcr |= kParityBits[s[3]];
  if (!host_.set_mode(u.fd, mode_of(s), host_error_)) return false;
  u.lines = host_.lines(u.fd);
  return true;
}

void SerialDevices::stop(Unit& u) {
  if (!u.gone) line_.wait_sent(u.fd, clock_.now_us() + kDrainUs);
}

void SerialDevices::reset(Unit& u) {
  // What has come in so far is thrown away with the ring.
  std::array<std::uint8_t, 256> chunk{};
  while (!u.gone && host_.read(u.fd, chunk.data(), chunk.size()) > 0) {
  }
  u.head = u.tail = u.count = 0;
  u.mark = 0;
  u.xoff = false;
  u.stopped = false;
  set_rts(u, true);
  u.lines = host_.lines(u.fd);
  if ((u.settings[4] & HS_SEND_XON) != 0) send_flow(u, u.settings[6]);
}

void SerialDevices::close_unit(Unit& u) {
  complete(u.rd, S_CANCELLED);
  complete(u.wr, S_CANCELLED);
  u.dtr = false;
  host_.set_dtr(u.fd, false);
  set_rts(u, false);
  stop(u);
  host_.close(u.fd);
  u = Unit{};
}

// --------------------------------------------------------------- requests

int SerialDevices::start(int handle, IoRequest& r) {
  service();
  int rc = S_BADOP;
  if (handle >= 0 && handle < static_cast<int>(units_.size()) &&
      units_[static_cast<std::size_t>(handle)].open) {
    rc = unit_request(units_[static_cast<std::size_t>(handle)], r);
  } else if (handle >= kHandleTimer && handle - kHandleTimer < static_cast<int>(timers_.size()) &&
             timers_[static_cast<std::size_t>(handle - kHandleTimer)]->open) {
    rc = timer_request(*timers_[static_cast<std::size_t>(handle - kHandleTimer)], r);
  }
  if (rc != 0) r.status = static_cast<std::int16_t>(rc);
  return rc;
}

std::int16_t SerialDevices::iow(int handle, IoRequest& r) {
  r.sem = &own_;
  if (start(handle, r) != 0) return r.status;
  wait(own_);
  return r.status;
}

void SerialDevices::wait(Semaphore& sem) {
  for (;;) {
    service();
    if (sem.count > 0) {
      --sem.count;
      return;
    }
    if (g_break_signal != 0) {
      // The waiting caller unwinds: none of its requests may stay behind.
      abandon();
      check_break();
    }
    idle();
  }
}

void SerialDevices::abandon() {
  for (Unit& u : units_) {
    // A read broken off keeps the count of what it took, so that its
    // caller can take the rest of a frame later.
    if (u.rd != nullptr) u.rd->length = u.rd_count;
    complete(u.rd, S_CANCELLED);
    complete(u.wr, S_CANCELLED);
  }
  while (due_ != nullptr) {
    Timer* t = due_;
    due_ = t->next;
    t->next = nullptr;
    complete(t->req, S_CANCELLED);
  }
  // The caller that waited for a request of its own unwinds and never
  // takes that completion: left behind, it would end the next iow at once,
  // before its request is done (the power-off after a break among them).
  own_.count = 0;
}

bool SerialDevices::line_ok(const Unit& u, const std::uint8_t* settings) const {
  const std::uint8_t hs = settings[4];
  if ((hs & (HS_DSR | HS_DSR_FAIL)) == (HS_DSR | HS_DSR_FAIL) && !u.lines.dsr) return false;
  if ((hs & (HS_DCD | HS_DCD_FAIL)) == (HS_DCD | HS_DCD_FAIL) && !u.lines.dcd) return false;
  return true;
}

bool SerialDevices::blocked(const Unit& u) const {
  const std::uint8_t hs = u.settings[4];
  if ((hs & HS_NO_HANDSHAKE) == 0 && !u.lines.cts) return true;
  if ((hs & HS_DSR) != 0 && !u.lines.dsr) return true;
  if ((hs & HS_DCD) != 0 && !u.lines.dcd) return true;
  return u.xoff;
}

int SerialDevices::take(Unit& u, IoRequest*& slot, IoRequest& r, std::int32_t least) {
  if (r.length < least) return S_BADARG;
  if (slot != nullptr) return S_PENDING;
  if (u.gone || !line_ok(u, u.settings.data())) return S_LINEFAIL;
  r.status = S_PENDING;
  slot = &r;
  return 0;
}

int SerialDevices::unit_request(Unit& u, IoRequest& r) {
  switch (r.function) {
    case F_READ:
      if (const int rc = take(u, u.rd, r, 1); rc != 0) return rc;
      u.rd_count = 0;
      deliver(u);
      return 0;
    case F_WRITE:
      if (const int rc = take(u, u.wr, r, 0); rc != 0) return rc;
      u.wr_pos = 0;
      transmit(u);
      return 0;
    case F_CLOSE:
      close_unit(u);
      break;
    case F_CANCEL:
      // A read cancelled gives back the count it delivered, as one that
      // completes does.
      if (u.rd != nullptr) u.rd->length = u.rd_count;
      complete(u.rd, S_CANCELLED);
      complete(u.wr, S_CANCELLED);
      break;
    case F_RESET:
      reset(u);
      break;
    case F_SETTINGS: {
      const auto* s = static_cast<const std::uint8_t*>(r.buffer);
      if (!line_ok(u, s)) return S_LINEFAIL;
      if (s[0] != s[1] || s[0] < 1 || s[0] > kRates.size()) return S_NOSERVICE;
      const auto before = u.settings;
      std::memcpy(u.settings.data(), s, kSettingsSize);
      stop(u);
      if (!program(u)) {
        // The device cannot take the new line: it keeps the old one.
        u.settings = before;
        std::string ignored;
        host_.set_mode(u.fd, mode_of(before), ignored);
        return S_NOSERVICE;
      }
      reset(u);
      break;
    }
    case F_GETSETTINGS:
      std::memcpy(r.buffer, u.settings.data(), kSettingsSize);
      break;
    case F_COUNT:
      if (u.rd != nullptr) return S_PENDING;
      r.length = static_cast<std::int32_t>(u.count);
      break;
    case F_LINES: {
      auto* rec = static_cast<std::uint8_t*>(r.buffer);
      if (rec[1] != 0) {
        u.dtr = rec[1] == 1;
        host_.set_dtr(u.fd, u.dtr);
      }
      u.lines = host_.lines(u.fd);
      rec[0] = static_cast<std::uint8_t>((u.lines.cts ? 1 : 0) | (u.lines.dsr ? 2 : 0) |
                                         (u.lines.dcd ? 4 : 0));
      break;
    }
    case F_CAPS: {
      auto* words = static_cast<std::uint16_t*>(r.buffer);
      words[0] = 0xFFFF;
      words[1] = 0xFBFF;
      break;
    }
    default:
      return S_BADOP;
  }
  IoRequest* done = &r;
  complete(done, S_DONE);
  return 0;
}

int SerialDevices::timer_request(Timer& t, IoRequest& r) {
  switch (r.function) {
    case F_START: {
      if (t.req != nullptr) return S_PENDING;
      ticks();
      const std::uint64_t v = static_cast<std::uint32_t>(r.length);
      std::uint64_t left = v * 91u / 50u + 1u;
      r.status = S_PENDING;
      t.req = &r;
      // Into the delta list: each entry counts from the one before.
      Timer** at = &due_;
      while (*at != nullptr && (*at)->delta <= left) {
        left -= (*at)->delta;
        at = &(*at)->next;
      }
      t.delta = left;
      t.next = *at;
      if (t.next != nullptr) t.next->delta -= left;
      *at = &t;
      return 0;
    }
    case F_CANCEL:
    case F_CLOSE:
      if (t.req != nullptr) {
        for (Timer** at = &due_; *at != nullptr; at = &(*at)->next) {
          if (*at != &t) continue;
          *at = t.next;
          if (t.next != nullptr) t.next->delta += t.delta;
          break;
        }
        t.next = nullptr;
        complete(t.req, S_CANCELLED);
      }
      if (r.function == F_CLOSE) t.open = false;
      break;
    default:
      return S_BADOP;
  }
  IoRequest* done = &r;
  complete(done, S_DONE);
  return 0;
}

void SerialDevices::complete(IoRequest*& r, std::int16_t status) {
  if (r == nullptr) return;
  r->status = status;
  if (r->sem != nullptr) ++r->sem->count;
  r = nullptr;
}

// --------------------------------------------------------- interrupt work

void SerialDevices::service() {
  for (Unit& u : units_) {
    if (!u.open || u.gone) continue;
    modem(u);
    receive(u, false);
    transmit(u);
  }
  ticks();
}

void SerialDevices::receive(Unit& u, bool arriving) {
  std::array<std::uint8_t, 2048> chunk{};  // a whole reply frame, as a rule
  for (;;) {
    // A UART hands over each byte as it comes; the host may have a whole
    // reply at once. What the ring and a waiting read cannot take yet
    // stays with the device, as if still on the line, until time passes.
    std::size_t room = chunk.size();
    if (!arriving) {
      room = std::min(
          room, kRingPlaces - 1 - u.count +
                    (u.rd != nullptr ? static_cast<std::size_t>(u.rd->length - u.rd_count) : 0));
      if (room == 0) return;
    }
    const long n = host_.read(u.fd, chunk.data(), room);
    if (n < 0) {
      u.gone = true;
      complete(u.rd, S_READFAIL);
      complete(u.wr, S_LINEFAIL);
      return;
    }
    if (n == 0) return;
    for (long i = 0; i < n; ++i) {
      const std::uint8_t c = chunk[static_cast<std::size_t>(i)];
      // The kernel marks a received 0xFF as 0xFF 0xFF and a character
      // with a line error as 0xFF 0x00 c.
      switch (u.mark) {
        case 0:
          if (c == 0xFF) {
            u.mark = 1;
          } else {
            receive_byte(u, c, false);
          }
          break;
        case 1:
          u.mark = 0;
          if (c == 0x00) {
            u.mark = 2;
          } else {
            receive_byte(u, 0xFF, false);
            if (c != 0xFF) receive_byte(u, c, false);
          }
          break;
        default:
          u.mark = 0;
          receive_byte(u, c, true);
          break;
      }
    }
  }
}

void SerialDevices::receive_byte(Unit& u, std::uint8_t c, bool error) {
  if (error) {
    if (u.rd != nullptr) {
      u.rd->length = u.rd_count;
      complete(u.rd, S_READFAIL);
    }
    return;
  }
  const std::uint8_t hs = u.settings[4];
  if ((hs & HS_OBEY_XON) != 0) {
    if (c == u.settings[6]) {
      u.xoff = false;
      return;
    }
    if (c == u.settings[7]) {
      u.xoff = true;
      return;
    }
  }
  if (u.count > kFlowStop && !u.stopped) {
    u.stopped = true;
    if ((hs & HS_NO_HANDSHAKE) == 0) set_rts(u, false);
    if ((hs & HS_SEND_XON) != 0) send_flow(u, u.settings[7]);
  }
  if (u.count == kRingPlaces - 1) {
    // Full: the byte is lost.
    if (u.rd != nullptr) {
      u.rd->length = u.rd_count;
      complete(u.rd, S_READFAIL);
    }
    return;
  }
  u.ring[u.tail] = c;
  u.tail = (u.tail + 1) % kRingPlaces;
  ++u.count;
  deliver(u);
}

void SerialDevices::deliver(Unit& u) {
  const std::uint8_t hs = u.settings[4];
  const std::uint32_t mask = settings_mask(u.settings);
  while (u.rd != nullptr && u.count > 0) {
    const std::uint8_t c = u.ring[u.head];
    u.head = (u.head + 1) % kRingPlaces;
    --u.count;
    static_cast<std::uint8_t*>(u.rd->buffer)[u.rd_count++] = c;
    if (u.count < kFlowGo && u.stopped) {
      u.stopped = false;
      if ((hs & HS_NO_HANDSHAKE) == 0) set_rts(u, true);
      if ((hs & HS_SEND_XON) != 0) send_flow(u, u.settings[6]);
    }
    const bool terminator = c < 32 && ((mask >> c) & 1u) != 0;
    if (terminator || u.rd_count == u.rd->length) {
      const std::int16_t status = !terminator && mask != 0 ? static_cast<std::int16_t>(S_TOOLARGE)
                                                           : static_cast<std::int16_t>(u.rd_count);
      u.rd->length = u.rd_count;
      complete(u.rd, status);
    }
  }
}

void SerialDevices::transmit(Unit& u) {
  if (u.gone) return;
  if (u.flow_char >= 0) {
    const auto b = static_cast<std::uint8_t>(u.flow_char);
    const long w = host_.write(u.fd, &b, 1);
    if (w == 1) u.flow_char = -1;
    if (w != 1) return;
  }
  if (u.wr == nullptr) return;
  if (!blocked(u) && u.wr_pos < u.wr->length) {
    const auto* buf = static_cast<const std::uint8_t*>(u.wr->buffer);
    const long w =
        host_.write(u.fd, buf + u.wr_pos, static_cast<std::size_t>(u.wr->length - u.wr_pos));
    if (w < 0) {
      u.gone = true;
      complete(u.wr, S_LINEFAIL);
      complete(u.rd, S_READFAIL);
      return;
    }
    u.wr_pos += static_cast<std::int32_t>(w);
  }
  // Done once the last byte has left the PC.
  if (u.wr_pos == u.wr->length && line_.wait_sent(u.fd, clock_.now_us())) complete(u.wr, S_DONE);
}

void SerialDevices::modem(Unit& u) {
  const ModemLines now = host_.lines(u.fd);
  if (now.cts == u.lines.cts && now.dsr == u.lines.dsr && now.dcd == u.lines.dcd) return;
  u.lines = now;
  if (!line_ok(u, u.settings.data())) {
    complete(u.rd, S_LINEFAIL);
    complete(u.wr, S_LINEFAIL);
  }
}

void SerialDevices::send_flow(Unit& u, std::uint8_t c) {
  u.flow_char = c;
  transmit(u);
}

void SerialDevices::set_rts(Unit& u, bool on) {
  u.rts = on;
  host_.set_rts(u.fd, on);
}

std::uint64_t SerialDevices::tick_now() { return clock_.now_us() * kTickDen / kTickNum; }

std::uint64_t SerialDevices::tick_time(std::uint64_t tick) const {
  return (tick * kTickNum + kTickDen - 1) / kTickDen;
}

void SerialDevices::ticks() {
  const std::uint64_t now = tick_now();
  std::uint64_t n = now > tick_ ? now - tick_ : 0;
  tick_ = std::max(tick_, now);
  while (due_ != nullptr && n > 0) {
    const std::uint64_t step = std::min(due_->delta, n);
    due_->delta -= step;
    n -= step;
    while (due_ != nullptr && due_->delta == 0) {
      Timer* t = due_;
      due_ = t->next;
      t->next = nullptr;
      complete(t->req, S_DONE);
    }
  }
}

void SerialDevices::idle() {
  const std::uint64_t now = clock_.now_us();
  // Never longer than the line allows without looking at the modem lines.
  std::uint64_t deadline = now + line_.lines_look_us();
  if (due_ != nullptr) deadline = std::min(deadline, tick_time(tick_ + due_->delta));
  Unit* listen = nullptr;
  for (Unit& u : units_) {
    if (!u.open || u.gone) continue;
    if (u.wr != nullptr && !blocked(u)) {
      // Written to the device, or waiting for room there.
      line_.wait_sent(u.fd, deadline);
      return;
    }
    if (listen == nullptr || u.rd != nullptr) listen = &u;
  }
  // Bytes that come while the ring is full and no read waits are lost.
  if (listen != nullptr && listen->rd == nullptr && listen->count == kRingPlaces - 1) {
    receive(*listen, true);
  }
  if (listen != nullptr) {
    line_.wait_input(listen->fd, deadline);
  } else if (deadline > now) {
    const std::uint64_t us = deadline - now;
    if (us >= 1000) {
      clock_.wait_ms(static_cast<std::uint32_t>(us / 1000));
    } else {
      clock_.wait_us(static_cast<std::uint32_t>(us));
    }
  }
}

}  // namespace mc
