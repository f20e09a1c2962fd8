// SPDX-License-Identifier: GPL-2.0-or-later
// The serial builds' runtime devices: the serial unit "TTY:" (COM1 as
// TTY:0, COM2 as TTY:1) and the timer "TIM:".
//
// Request model: a program opens a device by name and gets a handle; each
// request carries a function number, its arguments, a status word and a
// semaphore. A request the device takes is either completed at once or
// left pending (status word -143 until the device stores the final
// status); either way its semaphore is signalled once when it completes.
// A request the device refuses at once (start returns its code) signals
// nothing.
//
// There are no interrupts here: the work of the units' interrupt handlers
// (taking received bytes, feeding the transmitter, watching the modem
// lines) and of the timer's tick handler runs whenever the program waits
// on a semaphore, and before each request. Every wait goes through the
// TtyLine, so on a simulated bench it costs bench time and on a real line
// host time; the unit never blocks on its file descriptor itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/tty_host.h"
#include "platform/tty_line.h"

namespace mc {

// Status words of the runtime's devices.
enum : std::int16_t {
  S_DONE = 0,
  S_BADARG = -2,       // invalid arguments
  S_NOSERVICE = -4,    // service not supported
  S_READFAIL = -132,   // read from file failed
  S_BADNAME = -135,    // invalid file name
  S_LOCKED = -137,     // file locked
  S_NODEVICE = -138,   // device does not exist
  S_TOOLARGE = -140,   // record too large
  S_BADOP = -142,      // invalid i/o operation requested
  S_PENDING = -143,    // i/o operation pending
  S_CANCELLED = -145,  // i/o cancelled
  S_NOROOM = -146,     // no room for i/o control block
  S_LINEFAIL = -150,   // line failure
};

// Function numbers.
enum : std::uint16_t {
  F_READ = 1,
  F_WRITE = 2,
  F_CLOSE = 3,
  F_CANCEL = 4,
  F_RESET = 6,
  F_SETTINGS = 8,
  F_GETSETTINGS = 9,
  F_COUNT = 10,
  F_LINES = 12,
  F_CAPS = 13,
  F_START = 1,  // "TIM:"
};

// A counting semaphore: completions add to it, a wait takes one.
struct Semaphore {
  std::uint32_t count = 0;
};

struct IoRequest {
  std::uint16_t function = 0;
  // Read and write: the buffer. Settings: the 12-byte record. Lines: the
  // 2-byte record. Capabilities: two 16-bit words.
  void* buffer = nullptr;
  // Read: the length asked, then the count delivered. Write: the length.
  // Count: the bytes waiting. Timer start: tenths of a second.
  std::int32_t length = 0;
  std::int16_t status = 0;
  Semaphore* sem = nullptr;
};

// The settings record of functions 8 and 9.
inline constexpr std::size_t kSettingsSize = 12;
// Handshake flags (settings byte 4).
enum : std::uint8_t {
  HS_OBEY_XON = 0x01,
  HS_SEND_XON = 0x02,
  HS_NO_HANDSHAKE = 0x04,  // ignore CTS, never drop RTS
  HS_DSR = 0x08,
  HS_DSR_FAIL = 0x10,
  HS_DCD = 0x20,
  HS_DCD_FAIL = 0x40,
};

class SerialDevices {
 public:
  // The receive ring: 300 places, one kept free.
  static constexpr std::size_t kRingPlaces = 300;
  // Flow control: the sender is stopped when more than kFlowStop bytes
  // wait, and let go again below kFlowGo.
  static constexpr std::size_t kFlowStop = 239;
  static constexpr std::size_t kFlowGo = 60;
  // Timer ticks: 18.2 a second.
  static constexpr std::uint64_t kTickNum = 10000000;  // us x 182 per tick
  static constexpr std::uint64_t kTickDen = 182;
  static constexpr int kHandleTimer = 16;  // timer handles count from here

  // com: the host devices of COM1 and COM2.
  SerialDevices(Clock& clock, TtyLine& line, std::array<std::string, 2> com, TtyHost& host);
  ~SerialDevices();  // stops the UART of every open unit
  SerialDevices(const SerialDevices&) = delete;
  SerialDevices& operator=(const SerialDevices&) = delete;

  // Opens "TTY:n" or "TIM:": a handle, or a negative status.
  int open(const char* name);
  // Starts a request: 0 when taken (r.status then -143 or final), or the
  // negative status of a refusal (also in r.status).
  int start(int handle, IoRequest& r);
  // Starts on the runtime's own semaphore and waits: the final status.
  std::int16_t iow(int handle, IoRequest& r);
  // Until sem has a count, running the devices meanwhile; takes one. A
  // break ends the wait (BreakSignal) after every pending request has been
  // completed as cancelled.
  void wait(Semaphore& sem);

  // What the host said when a unit could not be opened or set.
  const std::string& host_error() const { return host_error_; }
  // The unit the link opened last and its host device ("COM1 /dev/ttyS0");
  // "" before any.
  std::string device_name() const;
  // The lines the PC drives, and the bytes waiting, of an open unit.
  bool rts(int unit) const { return units_[static_cast<std::size_t>(unit)].rts; }
  bool dtr(int unit) const { return units_[static_cast<std::size_t>(unit)].dtr; }
  std::size_t waiting(int unit) const { return units_[static_cast<std::size_t>(unit)].count; }
  Clock& clock() { return clock_; }

 private:
  struct Unit {
    bool open = false;
    int fd = -1;
    std::array<std::uint8_t, kSettingsSize> settings{};
    std::uint8_t lcr = 0;
    std::uint16_t divisor = 0;
    ModemLines lines;
    bool xoff = false;     // a received XOFF blocks sending
    bool stopped = false;  // the sender was told to stop
    bool rts = false, dtr = false;
    bool gone = false;  // the device reported an error
    int flow_char = -1;
    IoRequest* rd = nullptr;
    std::int32_t rd_count = 0;
    IoRequest* wr = nullptr;
    std::int32_t wr_pos = 0;
    std::array<std::uint8_t, kRingPlaces> ring{};
    std::size_t head = 0, tail = 0, count = 0;
    int mark = 0;  // where the line-error marking stands
  };
  struct Timer {
    bool open = false;
    IoRequest* req = nullptr;
    std::uint64_t delta = 0;
    Timer* next = nullptr;
  };

  int open_unit(int n);
  int unit_request(Unit& u, IoRequest& r);
  // The checks of a read or a write (length at least `least`, none
  // pending, the line as required): 0 when slot takes r, pending.
  int take(Unit& u, IoRequest*& slot, IoRequest& r, std::int32_t least);
  int timer_request(Timer& t, IoRequest& r);
  bool program(Unit& u);
  void stop(Unit& u);
  void reset(Unit& u);
  void close_unit(Unit& u);
  void abandon();
  bool line_ok(const Unit& u, const std::uint8_t* settings) const;
  bool blocked(const Unit& u) const;

  void service();
  // arriving: time passes, so every byte the device holds has come in.
  void receive(Unit& u, bool arriving);
  void receive_byte(Unit& u, std::uint8_t c, bool error);
  void deliver(Unit& u);
  void transmit(Unit& u);
  void modem(Unit& u);
  void send_flow(Unit& u, std::uint8_t c);
  void set_rts(Unit& u, bool on);
  void ticks();
  void idle();

  static void complete(IoRequest*& r, std::int16_t status);
  std::uint64_t tick_now();
  std::uint64_t tick_time(std::uint64_t tick) const;

  Clock& clock_;
  TtyLine& line_;
  std::array<std::string, 2> com_;
  int last_unit_ = -1;  // the unit asked for last
  TtyHost& host_;
  std::string host_error_;
  std::array<Unit, 2> units_{};
  std::vector<std::unique_ptr<Timer>> timers_;
  Timer* due_ = nullptr;  // the delta list, soonest first
  std::uint64_t tick_ = 0;
  Semaphore own_;
};

}  // namespace mc
