// SPDX-License-Identifier: GPL-2.0-or-later
// The copier's parallel front end and its latches.
//
// The front end sees the control register's pins (value XOR 0x1B gives the
// pin levels of strobe, auto-feed, initialise and select-in in bits 0-3;
// register bit 4 and the direction bit 5 are taken as written) and the PC's
// byte on the data register, and reacts the way the copier's logic does:
//
// - Strobe is the address clock: every level change steps the counters of
//   the packs that receive the address lines.
// - Select-in high with initialise low marks a bus write from the PC; each
//   fall of auto-feed in it is one write strobe of the byte on the data
//   lines. Register bit 4 set: the control latch takes the byte. Bit 4
//   clear: the selected device takes it. A write strobe lasts while
//   auto-feed stays low; that time is the programming pulse of an EPROM.
// - Select-in low with initialise and auto-feed low asks the copier to
//   answer on the data lines: with register bit 4 set the selected device's
//   byte, with bit 4 clear the copier status byte. The PC reads it when its
//   port is set to input (bit 5).
//
// Which packs receive the address lines (clock, master reset, PGM) and the
// data strobes: a slot while its select line is active, the master socket
// while the master slot enable (power latch bit 4) is on, the internal RAM
// while device 6 is selected. A device read of device 4 answers the slot in
// the read-slot field only while that slot is selected (an unselected or
// empty socket leaves the lines low: 0x00), device 5 the master only while
// enabled. Packs have no supply in power state 0: they read 0x00 and take
// no writes. The internal RAM belongs to the copier and is always powered.
//
// PGM: a paged pack (and the internal RAM) advances its page when the line
// goes from idle to enabled (latch bit 1 from 1 to 0), so one "invert,
// write, invert back, write" pulse is one page from either level. Linear
// packs count every address bit on the clock and ignore PGM, so setting the
// line idle for a read-back and enabling it again never moves the address.
//
// Master reset (latch bit 0) holds the counters of every pack that receives
// it at 0; a pack selected while it is held is reset too. A write strobe to
// pack data while it is held loads the segment register instead of data.
//
// Faults (mcrig fault), as the copier and its packs show them. Accesses
// are the PC's port accesses and the serial controller's bus cycles,
// counted from the moment the faults were set (a program that opens or
// takes the bench sets them from bench.json when they changed):
// - flip: a dirty contact; every read of the byte gives it XOR the mask.
// - stuck: a cell that reads its value whatever is written or programmed.
// - noise: each device read flips one bit with the given chance, from a
//   generator seeded by the fault, so a run is the same every time.
// - unplug: from the Nth access on, the copier sees nothing the PC does
//   and drives nothing: reads of the data lines and the status give 0.
// - pull: from the Nth access on, the socket is empty to the copier; the
//   pack keeps what it held at that moment (the bench still has it).
// - vpp: the programming supply reaches its level later than the settling
//   table says; pulses (and flash commands) before then do nothing. The
//   copier cannot tell, so it refuses nothing: only the read-back shows it.
// - break: at the Nth access the operator presses Ctrl-C: the process that
//   drives the bench gets SIGINT, once.
#include "sim/bench.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

#include "platform/pc_timer.h"
#include "sim/sim_pack.h"
#include "sim/vcd.h"
#include "sim/virtual_clock.h"

namespace mc::sim {

namespace {

// Settling wait of the supply in ms: row = old power state, column = new.
constexpr std::uint32_t kSettleMs[4][4] = {
    {0, 150, 150, 150}, {80, 0, 5, 10}, {80, 5, 0, 10}, {180, 70, 70, 0}};

constexpr std::size_t kMaxRefused = 1000;

bool is_legacy_data_port(std::uint16_t port) {
  return port == 0x3BC || port == 0x378 || port == 0x278;
}
bool is_legacy_control_port(std::uint16_t port) {
  return port == 0x3BE || port == 0x37A || port == 0x27A;
}
bool is_setup_port(std::uint16_t port) { return port == 0x94 || port == 0x102; }

// Pin levels from a control register value.
bool strobe_pin(std::uint8_t r) { return (r & 0x01) == 0; }
bool autofd_pin(std::uint8_t r) { return (r & 0x02) == 0; }
bool init_pin(std::uint8_t r) { return (r & 0x04) != 0; }
bool selin_pin(std::uint8_t r) { return (r & 0x08) == 0; }
bool bit4(std::uint8_t r) { return (r & 0x10) != 0; }
bool dir_in(std::uint8_t r) { return (r & 0x20) != 0; }

bool write_strobe(std::uint8_t r) { return selin_pin(r) && !init_pin(r) && !autofd_pin(r); }
bool answer_asked(std::uint8_t r) { return !selin_pin(r) && !init_pin(r) && !autofd_pin(r); }

std::uint8_t reverse4(std::uint8_t v) {
  return static_cast<std::uint8_t>(((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) |
                                   ((v & 8) >> 3));
}

}  // namespace

// Records are kept while they fit the room reserved for them at the start,
// so that recording never allocates on the way of a byte; the trace's
// counters give the totals.
namespace {
template <class T>
void keep(std::vector<T>& records, const T& record) {
  if (records.size() < records.capacity()) records.push_back(record);
}
}  // namespace

// The faults of a bench in the form the port's paths consult: fixed when
// the faults are set, so a byte's way through them allocates nothing.
struct ActiveFaults {
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  struct Cell {
    int slot;
    std::uint32_t address;
    std::uint8_t value;  // flip: the mask; stuck: what the cell reads
  };
  std::uint64_t accesses = 0;
  std::uint64_t unplug_at = kNever;
  std::uint64_t break_at = kNever;
  std::array<std::uint64_t, 9> pull_at{};  // by socket
  std::uint32_t noise_ppm = 0;
  std::uint64_t noise_state = 0;
  std::uint64_t vpp_late_us = 0;
  std::vector<Cell> flips, stucks;

  explicit ActiveFaults(const std::vector<CopierFault>& faults = {}) {
    pull_at.fill(kNever);
    for (const CopierFault& f : faults) {
      const auto arg = [&](std::size_t i, std::uint32_t otherwise) {
        return i < f.args.size() ? f.args[i] : otherwise;
      };
      if (f.name == "flip") {
        flips.push_back(
            {static_cast<int>(arg(0, 0)), arg(1, 0), static_cast<std::uint8_t>(arg(2, 0x01))});
      } else if (f.name == "stuck") {
        stucks.push_back(
            {static_cast<int>(arg(0, 0)), arg(1, 0), static_cast<std::uint8_t>(arg(2, 0))});
      } else if (f.name == "noise") {
        noise_ppm = arg(0, 0);
        noise_state = arg(1, 1);
      } else if (f.name == "unplug") {
        unplug_at = arg(0, 0);
      } else if (f.name == "break") {
        break_at = arg(0, 0);
      } else if (f.name == "pull") {
        const std::uint32_t slot = arg(0, 0);
        if (slot < pull_at.size())
          pull_at[slot] = std::min<std::uint64_t>(pull_at[slot], arg(1, 0));
      } else if (f.name == "vpp") {
        vpp_late_us = std::uint64_t{arg(0, 0)} * 1000u;
      }
    }
  }

  bool unplugged() const { return accesses >= unplug_at; }
  // One more access; the one a break is set for sends it.
  void count() {
    if (accesses++ == break_at) ::kill(::getpid(), SIGINT);
  }
  bool pulled(int slot) const { return accesses >= pull_at[static_cast<std::size_t>(slot)]; }

  const Cell* stuck_cell(int slot, std::uint32_t address) const {
    for (const Cell& c : stucks) {
      if (c.slot == slot && c.address == address) return &c;
    }
    return nullptr;
  }

  // What a read of the byte the pack drives gives.
  std::uint8_t read(int slot, std::uint32_t address, std::uint8_t value, bool cell) const {
    if (const Cell* c = stuck_cell(slot, address); c != nullptr && cell) value = c->value;
    for (const Cell& c : flips) {
      if (c.slot == slot && c.address == address) value ^= c.value;
    }
    return value;
  }

  // The bit a device read loses to noise (0 for none).
  std::uint8_t noise() {
    if (noise_ppm == 0) return 0;
    // splitmix64: a new state per read, the same sequence for a seed.
    noise_state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = noise_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    if (z % 1000000u >= noise_ppm) return 0;
    return static_cast<std::uint8_t>(1u << ((z >> 32) & 7));
  }
};

struct Bench::Impl final : CopierBus {
  explicit Impl(const BenchConfig& c) : config(c), ram(SimPack::internal_ram()) {
    written.fill(0xFF);
    display = {std::string(16, ' '), std::string(16, ' ')};
    trace.segment_loads.reserve(4096);
    trace.banks.reserve(1024);
    trace.pulses.reserve(16384);
    trace.power_changes.reserve(1024);
    trace.refused.reserve(kMaxRefused + 1);
    trace.ecr_writes.reserve(1024);
    clock.set_loop_units(config.loop);
    ecr_found = config.ecr;
    control = control_found = config.control;
    ecp_reverse = dir_in(control) && ecr_mode() == 1;
  }

  // The port chip's registers: an ECP card at its own base, the others at
  // every legacy base, none at all without a card.
  bool ecp_chip() const { return config.port.kind == PortChip::Kind::ecp; }
  bool legacy_chip() const {
    return config.port.kind != PortChip::Kind::ecp && config.port.kind != PortChip::Kind::none;
  }
  bool is_data_port(std::uint16_t port) const {
    return ecp_chip() ? port == config.port.base : legacy_chip() && is_legacy_data_port(port);
  }
  bool is_status_port(std::uint16_t port) const {
    return is_data_port(static_cast<std::uint16_t>(port - 1));
  }
  bool is_control_port(std::uint16_t port) const {
    return ecp_chip() ? port == config.port.base + 2
                      : legacy_chip() && is_legacy_control_port(port);
  }
  bool is_ecr(std::uint16_t port) const { return ecp_chip() && port == config.port.ecp + 2; }
  // The card's registers the copier's driver has no business writing: the
  // EPP address and data registers, and the ECP block's FIFO and
  // configuration register.
  const char* foreign_register(std::uint16_t port) const {
    if (!ecp_chip()) return nullptr;
    const unsigned b = config.port.base, e = config.port.ecp;
    if (port == b + 3) return "EPP address";
    if (port >= b + 4 && port <= b + 7) return "EPP data";
    if (port == e) return "ECP FIFO";
    if (port == e + 1) return "ECP configuration";
    return nullptr;
  }
  int ecr_mode() const { return config.ecr >> 5; }
  static bool fifo_mode(int mode) { return mode == 2 || mode == 3 || mode == 6; }
  // Whether the PC's drivers are on the data lines: always on an SPP and
  // a half-PS/2 port, with the direction bit at output on a PS/2 port, on
  // an ECP card unless its direction (changed only in modes 001 and 100)
  // is at input in a mode that reverses (001, 011, 100).
  bool pc_drives() const {
    switch (config.port.kind) {
      case PortChip::Kind::ps2:
        return !dir_in(control);
      case PortChip::Kind::ecp: {
        const int m = ecr_mode();
        return !(ecp_reverse && (m == 1 || m == 3 || m == 4));
      }
      default:
        return true;
    }
  }
  // The level on the data lines: the copier's byte while it answers on
  // lines the PC released (or on a half-PS/2 port, whose weaker drivers
  // it overpowers), else the PC's byte while it drives them, else the
  // pull-ups (or, with the copier unplugged by a fault, its receivers'
  // low level).
  std::uint8_t line_level() const {
    if (answering && (!pc_drives() || config.port.kind == PortChip::Kind::halfps2)) return answer;
    if (pc_drives()) return pc_data;
    if (active.unplugged()) return 0x00;
    return 0xFF;
  }
  // What a read of the data register gives: an SPP port reads back its
  // latch; the others read the lines.
  std::uint8_t data_read() const {
    return config.port.kind == PortChip::Kind::spp ? pc_data : line_level();
  }

  void ecr_written(std::uint8_t value) {
    const int from = ecr_mode(), to = value >> 5;
    keep(trace.ecr_writes, value);
    if ((value & 0x03) != 0) {
      refuse(-1, "write of 0x%02X to the extended control register sets its read-only bits 1-0",
             value);
    }
    if (from > 1 && to > 1 && from != to) {
      refuse(-1, "extended control register taken from mode %d to mode %d, not through mode 0 or 1",
             from, to);
    }
    if (fifo_mode(from) && to != from && fifo > 0) {
      refuse(-1, "extended control register left mode %d with %d bytes in its FIFO", from, fifo);
    }
    if (to != from) fifo = 0;  // a mode change resets the FIFO
    config.ecr = static_cast<std::uint8_t>(value & 0xFC);
  }

  std::uint8_t ecr_read() const {
    return static_cast<std::uint8_t>(config.ecr | (fifo == 0 ? 0x01 : 0x00) |
                                     (fifo >= kFifoSize ? 0x02 : 0x00));
  }

  static constexpr int kFifoSize = 16;
  BenchConfig config;
  std::uint8_t ecr_found = 0x15;      // the ECR as the run found it
  std::uint8_t control_found = 0x3D;  // the control register as the run found it
  bool ecp_reverse = false;           // the ECP card's direction: input
  int fifo = 0;                       // bytes in the ECP card's FIFO
  bool fight_noted = false;           // a fight on the lines was recorded this run
  std::string directory;
  VirtualClock clock;
  mc::PcTimer timer;  // the PC's counter 0
  Trace trace;
  std::array<std::unique_ptr<SimPack>, 9> sockets;
  SimPack ram;
  std::array<std::string, 2> display;
  std::array<std::uint8_t, 0x10000> written{};
  std::unique_ptr<VcdWriter> vcd;
  std::vector<CopierFault> faults;
  ActiveFaults active;
  std::uint64_t socket_changes = 0;

  // The port.
  std::uint8_t pc_data = 0xFF;  // the PC's byte in the data register
  std::uint8_t control = 0x3D;  // control register
  bool answering = false;       // the copier drives the data lines
  std::uint8_t answer = 0x00;
  std::uint8_t answer_noise = 0;  // the bit this read loses to noise

  // The copier.
  std::uint8_t latch = 0x02;  // control latch
  std::uint8_t power = 0x00;  // power latch
  std::uint8_t leds = 0x00;
  std::uint8_t selects = 0xFF;
  std::uint64_t settled_at = 0;  // bench time at which the supply has settled
  std::uint64_t vpp_at = 0;      // ... and, with the vpp fault, really has
  std::uint64_t power_counted_to = 0;

  // The write strobe in progress.
  struct Target {
    SimPack* pack;
    int slot;
    std::uint32_t address;
  };
  bool strobing = false;
  bool strobe_is_data = false;  // pack data outside master reset
  std::uint8_t strobe_value = 0;
  std::uint8_t strobe_device = 0;
  std::uint64_t strobe_start = 0;
  const char* strobe_refusal = nullptr;  // why EPROM targets take nothing
  bool strobe_programs = false;          // power state 3 and PGM enabled
  bool strobe_powerless = false;         // the supply is late: the pulse does nothing
  std::array<Target, 9> eprom_targets{};
  int eprom_count = 0;

  std::uint64_t now() const { return clock.time(); }
  int device() const { return latch >> 5; }
  int read_slot_field() const { return (latch >> 2) & 7; }
  bool reset_held() const { return (latch & 1) != 0; }
  bool pgm_enabled() const { return (latch & 2) == 0; }
  int power_state() const { return power & 3; }
  bool master_enabled() const { return (power & 0x10) != 0; }
  bool slot_selected(int slot) const { return ((selects >> (slot - 1)) & 1) == 0; }

  static std::string slot_name(int slot) {
    if (slot == 0) return "master";
    if (slot == Bench::kInternalRam) return "internal RAM";
    return "slot " + std::to_string(slot);
  }

  // Notes a write that changed nothing. The first kMaxRefused are kept;
  // a slot of -1 names none.
  void refuse(int slot, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (trace.refused.size() > kMaxRefused) return;
    if (trace.refused.size() == kMaxRefused) {
      trace.refused.emplace_back("(further refusals not kept)");
      return;
    }
    char text[160];
    int used = 0;
    if (slot == 0) {
      used = std::snprintf(text, sizeof text, "master: ");
    } else if (slot >= 1 && slot <= 8) {
      used = std::snprintf(text, sizeof text, "slot %d: ", slot);
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - static_cast<std::size_t>(used), format, args);
    va_end(args);
    trace.refused.emplace_back(text);
  }

  // Every pack that receives the address lines.
  template <class F>
  void for_each_receiver(F f) {
    for (int slot = 1; slot <= 8; ++slot) {
      if (present(slot) && slot_selected(slot)) f(*sockets[slot], slot);
    }
    if (present(0) && master_enabled()) f(*sockets[0], 0);
    if (device() == 6) f(ram, Bench::kInternalRam);
  }

  // A pack in the socket, as far as the copier can tell.
  bool present(int slot) const {
    return sockets[static_cast<std::size_t>(slot)] != nullptr && !active.pulled(slot);
  }

  void hold_reset() {
    if (!reset_held()) return;
    for_each_receiver([](SimPack& p, int) { p.reset_counter(); });
  }

  void account_power() {
    const std::uint64_t t = now();
    trace.power_time_us[static_cast<std::size_t>(power_state())] += t - power_counted_to;
    power_counted_to = t;
  }

  // ---- The port ----

  void out(std::uint16_t port, std::uint8_t value) {
    ++trace.port_accesses;
    const bool unplugged = active.unplugged() || !config.cable;
    active.count();
    written[port] = value;
    if (is_data_port(port)) {
      if (ecp_chip() && ecr_mode() == 3) {
        if (fifo < kFifoSize) ++fifo;  // the address FIFO, not the lines
      } else if (!(ecp_chip() && config.epp_timeout)) {
        pc_data = value;
        note_fight();
      }
      show_lines();
    } else if (is_control_port(port)) {
      if (ecp_chip() && (ecr_mode() == 1 || ecr_mode() == 4)) ecp_reverse = dir_in(value);
      config.control = value;
      if (unplugged) {
        control = value;  // the PC's register; no copier sees it
        answering = false;
      } else {
        control_written(value);
      }
      show_lines();
    } else if (is_status_port(port)) {
      if (ecp_chip() && (value & 0x01) != 0) config.epp_timeout = false;
    } else if (is_ecr(port)) {
      ecr_written(value);
    } else if (const char* what = foreign_register(port); what != nullptr) {
      if (ecp_chip() && port == config.port.ecp && fifo_mode(ecr_mode()) && fifo < kFifoSize)
        ++fifo;
      refuse(-1, "write of 0x%02X to 0x%X, the port card's %s register", value,
             static_cast<unsigned>(port), what);
    } else if (PcTimer::is_port(port)) {
      ++trace.timer_accesses;
      timer.out(port, value, clock.time_ns());
    }
    clock.advance(1);
  }

  std::uint8_t in(std::uint16_t port) {
    ++trace.port_accesses;
    active.count();
    std::uint8_t value = 0xFF;
    if (is_data_port(port)) {
      value = data_read();
    } else if (is_status_port(port)) {
      // The copier leaves the status lines alone; bit 0 is the ECP card's
      // EPP time-out.
      value = static_cast<std::uint8_t>(0x7E | (ecp_chip() && config.epp_timeout ? 0x01 : 0x00));
    } else if (is_control_port(port)) {
      value = control;
    } else if (is_setup_port(port)) {
      value = written[port];
    } else if (is_ecr(port)) {
      value = ecr_read();
    } else if (PcTimer::is_port(port)) {
      ++trace.timer_accesses;
      value = timer.in(port, clock.time_ns());
    }
    clock.advance(1);
    return value;
  }

  // A fight on the data lines: the copier answers while the PC drives
  // them. Recorded once a run.
  void note_fight() {
    if (!answering || !pc_drives() || fight_noted) return;
    fight_noted = true;
    refuse(-1,
           "the PC drove the data lines against the copier's answer (control register 0x%02X, "
           "data 0x%02X)",
           control, pc_data);
  }

  PortLines lines() const {
    PortLines l;
    l.d = line_level();
    l.strobe = strobe_pin(control);
    l.autofd = autofd_pin(control);
    l.init = init_pin(control);
    l.selin = selin_pin(control);
    l.bit4 = bit4(control);
    l.dir = dir_in(control);
    return l;
  }

  void show_lines() {
    if (vcd) vcd->update(now(), lines());
  }

  void control_written(std::uint8_t r) {
    const std::uint8_t old = control;
    control = r;
    if (strobe_pin(old) != strobe_pin(r)) clock_edge();
    const bool was_strobing = write_strobe(old);
    const bool is_strobing = write_strobe(r);
    if (was_strobing && !is_strobing) end_strobe();
    if (!was_strobing && is_strobing) begin_strobe(bit4(r), pc_data);
    if (answer_asked(r)) {
      if (!answering) {
        if (bit4(r)) {
          ++trace.device_reads;
          answer_noise = active.noise();
        } else {
          ++trace.status_reads;
          answer_noise = 0;
        }
      }
      answering = true;
      answer = bit4(r) ? static_cast<std::uint8_t>(device_byte() ^ answer_noise) : status_byte();
      note_fight();
    } else {
      answering = false;
    }
  }

  void clock_edge() {
    ++trace.clock_edges;
    if (reset_held()) return;  // counters held at 0
    for_each_receiver([](SimPack& p, int) { p.clock_step(); });
  }

  // ---- Answers ----

  std::uint8_t status_byte() const {
    const std::uint16_t raw = static_cast<std::uint16_t>(
        (reverse4(static_cast<std::uint8_t>(config.type & 0xF)) << 12) | (config.number & 0xFFF));
    // The status routine reads the high byte with the clock line low.
    return strobe_pin(control) ? static_cast<std::uint8_t>(raw & 0xFF)
                               : static_cast<std::uint8_t>(raw >> 8);
  }

  std::uint8_t device_byte() const {
    switch (device()) {
      case 4: {
        const int slot = read_slot_field() + 1;
        if (power_state() == 0 || !present(slot) || !slot_selected(slot)) return 0x00;
        return pack_byte(*sockets[static_cast<std::size_t>(slot)], slot);
      }
      case 5:
        if (power_state() == 0 || !present(0) || !master_enabled()) return 0x00;
        return pack_byte(*sockets[0], 0);
      case 6:
        return pack_byte(ram, Bench::kInternalRam);
      default:
        return 0x00;
    }
  }

  // The byte a pack drives, through its socket's faults. Under master
  // reset a RAM or flash pack answers its kind, not a cell.
  std::uint8_t pack_byte(const SimPack& pack, int slot) const {
    const bool held = reset_held();
    const bool cell = !held || &pack == &ram || pack.programmed_by_pulses();
    return active.read(slot, pack.address(), pack.read(held), cell);
  }

  bool stuck(int slot, std::uint32_t address) const {
    return active.stuck_cell(slot, address) != nullptr;
  }

  // ---- Write strobes ----

  void begin_strobe(bool to_control_latch, std::uint8_t value) {
    strobing = true;
    strobe_is_data = false;
    eprom_count = 0;
    strobe_value = value;
    strobe_start = now();
    if (to_control_latch) {
      ++trace.control_loads;
      load_latch(strobe_value);
      return;
    }
    ++trace.device_writes;
    strobe_device = static_cast<std::uint8_t>(device());
    switch (strobe_device) {
      case 1:
        set_power_latch(strobe_value);
        break;
      case 2:
        leds = strobe_value;
        break;
      case 3:
        selects = strobe_value;
        hold_reset();
        break;
      case 4:
      case 5:
      case 6:
        pack_data_write();
        break;
      default:
        refuse(-1, "write of 0x%02X to device %d: no device there", strobe_value, strobe_device);
        break;
    }
  }

  void load_latch(std::uint8_t value) {
    const std::uint8_t old = latch;
    latch = value;
    if ((old & 1) == 0 && (value & 1) != 0) ++trace.master_resets;
    if (device() == 6) {
      ram.set_bank(static_cast<std::uint32_t>(read_slot_field()));
      // A load that keeps device 6 and changes at most the read-slot
      // field sets the bank.
      if ((old >> 5) == 6 && ((old ^ value) & 0xE3) == 0) {
        keep(trace.banks, static_cast<std::uint8_t>(read_slot_field()));
      }
    }
    if ((old & 2) != 0 && (value & 2) == 0) {
      ++trace.page_pulses;
      if (!reset_held()) for_each_receiver([](SimPack& p, int) { p.page_step(); });
    }
    hold_reset();
  }

  void set_power_latch(std::uint8_t value) {
    const int from = power_state();
    const int to = value & 3;
    const bool enable_was = master_enabled();
    if (from != to) account_power();
    power = value & 0x13;
    if (from != to) {
      ++trace.power_transitions[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
      keep(trace.power_changes, PowerChange{now(), from, to});
      settled_at = now() + kSettleMs[from][to] * 1000u;
      vpp_at = to == 3 ? settled_at + active.vpp_late_us : settled_at;
      if (from == 3) {
        for (auto& socket : sockets) {
          if (socket) socket->flash_voltage_off(now());
        }
      }
    }
    if (master_enabled() && !enable_was) hold_reset();
  }

  // Why a pulse does not program an EPROM, or null when it may.
  const char* programming_refusal() const {
    if (power_state() != 3) return "no programming voltage";
    if (now() < settled_at) return "programming voltage not settled";
    if (!pgm_enabled()) return "programming line idle";
    return nullptr;
  }

  void pack_data_write() {
    const std::uint8_t value = strobe_value;
    if (reset_held()) {
      // Under master reset the byte is a segment number.
      if (strobe_device == 6) return;
      // It reaches the packs of the device written, as a data byte would.
      ++trace.segment_load_count;
      keep(trace.segment_loads, value);
      if (strobe_device == 5) {
        if (present(0) && master_enabled()) sockets[0]->load_segment(value);
        return;
      }
      for (int slot = 1; slot <= 8; ++slot) {
        if (present(slot) && slot_selected(slot)) sockets[slot]->load_segment(value);
      }
      return;
    }
    if (strobe_device == 6) {
      if (!stuck(Bench::kInternalRam, ram.address())) ram.store(value);
      return;
    }
    strobe_is_data = true;
    strobe_programs = power_state() == 3 && pgm_enabled();
    strobe_refusal = programming_refusal();
    strobe_powerless = strobe_refusal == nullptr && now() < vpp_at;
    if (strobe_device == 5) {
      if (!master_enabled()) {
        refuse(0, "write of 0x%02X while the master socket is not enabled", value);
      } else {
        data_write_to(0, value);
      }
      return;
    }
    if (selects == 0xFF) refuse(-1, "write of 0x%02X to pack data with no slot selected", value);
    for (int slot = 1; slot <= 8; ++slot) {
      if (slot_selected(slot)) data_write_to(slot, value);
    }
  }

  void data_write_to(int slot, std::uint8_t value) {
    SimPack* pack = sockets[static_cast<std::size_t>(slot)].get();
    if (pack != nullptr && active.pulled(slot)) return;  // it left mid-run: nobody's fault here
    if (pack == nullptr) {
      refuse(slot, "write of 0x%02X to an empty socket", value);
      return;
    }
    if (power_state() == 0) {
      refuse(slot, "write of 0x%02X with the packs switched off", value);
      return;
    }
    if (pack->is_ram()) {
      if (!stuck(slot, pack->address())) pack->store(value);
    } else if (pack->is_flash()) {
      flash_write(*pack, slot, value);
    } else {
      eprom_targets[static_cast<std::size_t>(eprom_count++)] = {pack, slot, pack->address()};
    }
  }

  void flash_write(SimPack& pack, int slot, std::uint8_t value) {
    if (power_state() != 3 || now() < settled_at) {
      refuse(slot, "flash command 0x%02X without settled programming voltage", value);
      return;
    }
    if (now() < vpp_at) return;  // the supply is late: the chip sees nothing
    switch (pack.flash_write(value, now())) {
      case FlashWrite::accepted:
        break;
      case FlashWrite::program_pulse:
        ++trace.flash_program_pulses;
        break;
      case FlashWrite::erase_pulse:
        ++trace.flash_erase_pulses;
        break;
      case FlashWrite::no_chip:
        refuse(slot, "write of 0x%02X at 0x%05X where no chip is fitted", value, pack.address());
        break;
      case FlashWrite::unknown_command:
        refuse(slot, "unknown flash command 0x%02X", value);
        break;
    }
  }

  void end_strobe() {
    strobing = false;
    if (!strobe_is_data || eprom_count == 0) return;
    const std::uint64_t length = now() - strobe_start;
    const std::uint32_t length_us =
        length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
    if (strobe_programs) {
      const std::uint8_t slots =
          strobe_device == 4 ? static_cast<std::uint8_t>(~selects & 0xFF) : std::uint8_t{0};
      ++trace.pulse_count;
      trace.pulse_time_us += length_us;
      keep(trace.pulses, Pulse{strobe_start, length_us, slots, strobe_value});
    }
    for (int i = 0; i < eprom_count; ++i) {
      const Target& t = eprom_targets[static_cast<std::size_t>(i)];
      if (strobe_refusal != nullptr) {
        refuse(t.slot, "write of 0x%02X at 0x%05X: %s", strobe_value, t.address, strobe_refusal);
        continue;
      }
      // A late supply, a pack pulled during the pulse, a stuck cell: the
      // pulse reaches no cell, and the copier cannot tell.
      if (strobe_powerless || active.pulled(t.slot) || stuck(t.slot, t.address)) continue;
      const ProgramResult r = t.pack->program(t.address, strobe_value, length_us);
      if (r.dead) {
        refuse(t.slot, "0x%05X never programs", t.address);
      } else if (r.stuck_bits) {
        refuse(t.slot, "0x%05X holds 0 bits that 0x%02X asks to be 1", t.address, strobe_value);
      }
    }
  }

  // ---- The copier's own bus (CopierBus) ----

  void load_control(std::uint8_t value) override {
    active.count();
    ++trace.control_loads;
    load_latch(value);
    clock.advance(1);
  }

  void write(std::uint8_t value, std::uint32_t hold_us) override {
    active.count();
    begin_strobe(false, value);
    clock.advance(hold_us == 0 ? 1 : hold_us);
    end_strobe();
  }

  std::uint8_t read() override {
    active.count();
    ++trace.device_reads;
    const std::uint8_t value = static_cast<std::uint8_t>(device_byte() ^ active.noise());
    clock.advance(1);
    return value;
  }

  void clock_step() override {
    active.count();
    clock_edge();
    clock.advance(1);
  }

  void wait_settled() override {
    if (now() < settled_at) clock.advance(settled_at - now());
  }

  SimPack* pack_at(int slot) {
    if (slot == Bench::kInternalRam) return &ram;
    if (slot < 0 || slot > 8) throw BenchError("no socket " + std::to_string(slot));
    return sockets[static_cast<std::size_t>(slot)].get();
  }
  const SimPack* pack_at(int slot) const { return const_cast<Impl*>(this)->pack_at(slot); }
};

Bench::Bench(const BenchConfig& config) {
  if (config.number > 4095) {
    throw BenchError("copier number " + std::to_string(config.number) + " is not in 0-4095");
  }
  if (config.type > 15) {
    throw BenchError("copier type " + std::to_string(config.type) + " is not in 0-15");
  }
  impl_ = std::make_unique<Impl>(config);
}

Bench::~Bench() {
  if (impl_ && impl_->vcd) impl_->vcd->finish(impl_->now());
}

void Bench::insert(int slot, const PackKind& kind, const PackOptions& options) {
  if (slot < 0 || slot > 8) throw BenchError("no socket " + std::to_string(slot));
  auto& socket = impl_->sockets[static_cast<std::size_t>(slot)];
  if (socket) throw BenchError(Impl::slot_name(slot) + " already holds a pack");
  socket = std::make_unique<SimPack>(kind, options);
  ++impl_->socket_changes;
}

void Bench::remove(int slot) {
  if (slot < 0 || slot > 8) throw BenchError("no socket " + std::to_string(slot));
  auto& socket = impl_->sockets[static_cast<std::size_t>(slot)];
  if (!socket) throw BenchError(Impl::slot_name(slot) + " is empty");
  socket.reset();
  ++impl_->socket_changes;
}

bool Bench::occupied(int slot) const {
  return slot >= 0 && slot <= 8 && impl_->sockets[static_cast<std::size_t>(slot)] != nullptr;
}

std::optional<PackKind> Bench::kind(int slot) const {
  if (!occupied(slot)) return std::nullopt;
  return impl_->sockets[static_cast<std::size_t>(slot)]->kind();
}

std::vector<std::uint8_t> Bench::bytes(int slot) const {
  const SimPack* pack = impl_->pack_at(slot);
  return pack ? pack->data() : std::vector<std::uint8_t>{};
}

void Bench::set_bytes(int slot, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  SimPack* pack = impl_->pack_at(slot);
  if (pack == nullptr) throw BenchError(Impl::slot_name(slot) + " is empty");
  pack->set_bytes(address, data);
}

PackOptions Bench::faults(int slot) const {
  const SimPack* pack = impl_->pack_at(slot);
  return pack && slot != Bench::kInternalRam ? pack->faults() : PackOptions{};
}

std::array<std::string, 2> Bench::display() const { return impl_->display; }

void Bench::set_display(const std::array<std::string, 2>& lines) {
  for (std::size_t i = 0; i < 2; ++i) {
    std::string line = lines[i].substr(0, 16);
    line.resize(16, ' ');
    impl_->display[i] = line;
  }
}

const std::string& Bench::directory() const { return impl_->directory; }
void Bench::set_directory(const std::string& dir) { impl_->directory = dir; }

void Bench::end_run() {
  Impl& b = *impl_;
  if (b.ecp_chip() && (b.config.ecr & 0xFC) != (b.ecr_found & 0xFC)) {
    b.refuse(
        -1,
        "the parallel port's extended control register was left at 0x%02X; the run found 0x%02X",
        b.config.ecr, b.ecr_found);
  }
  if (b.config.port.kind != PortChip::Kind::none && b.config.control != b.control_found) {
    b.refuse(-1, "the parallel port's control register was left at 0x%02X; the run found 0x%02X",
             b.config.control, b.control_found);
  }
  b.ecr_found = b.config.ecr;
  b.control_found = b.config.control;
  b.fight_noted = false;
}

std::uint8_t Bench::ecr() const { return impl_->ecr_read(); }
std::uint8_t Bench::kept_control() const { return impl_->control_found; }
// A bench kept in its directory holds no bytes in its FIFO.
std::uint8_t Bench::kept_ecr() const {
  return static_cast<std::uint8_t>((impl_->ecr_found & 0xFC) | 0x01);
}

std::string Bench::port_list() const {
  const PortChip& chip = impl_->config.port;
  char line[48];
  std::string list;
  const auto range = [&](unsigned first, unsigned count, int number) {
    std::snprintf(line, sizeof line, "  %04x-%04x : parport%d\n", first, first + count - 1, number);
    list += line;
  };
  switch (chip.kind) {
    case PortChip::Kind::none:
      return "";
    case PortChip::Kind::ecp: {
      // Sorted by address, as the kernel lists them.
      const unsigned ranges[3][2] = {{chip.base, 3}, {chip.base + 3u, 5}, {chip.ecp, 3}};
      unsigned order[3] = {0, 1, 2};
      std::sort(std::begin(order), std::end(order),
                [&](unsigned a, unsigned b) { return ranges[a][0] < ranges[b][0]; });
      for (unsigned i : order) range(ranges[i][0], ranges[i][1], 0);
      return list;
    }
    default:
      // The kernel probes 0x3BC, 0x378 and 0x278 in that order.
      range(0x278, 3, 2);
      range(0x378, 3, 1);
      range(0x3BC, 3, 0);
      return list;
  }
}

PortChip PortChip::parse(const std::string& text) {
  PortChip c;
  if (text == "ps2") return c;
  if (text == "spp" || text == "halfps2" || text == "none") {
    c.kind = text == "spp" ? Kind::spp : text == "halfps2" ? Kind::halfps2 : Kind::none;
    return c;
  }
  const auto hex = [&](const std::string& t, std::uint16_t& v) {
    if (t.size() < 3 || t.size() > 6 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(t.c_str() + 2, &end, 16);
    if (*end != '\0' || n == 0 || n > 0xFFF8) return false;
    v = static_cast<std::uint16_t>(n);
    return true;
  };
  if (text == "ecp") {  // a card's usual place
    c.kind = Kind::ecp;
    c.base = 0xDC00;
    c.ecp = 0xD880;
    return c;
  }
  const std::size_t comma = text.find(',');
  if (text.rfind("ecp:", 0) == 0 && comma != std::string::npos &&
      hex(text.substr(4, comma - 4), c.base) && hex(text.substr(comma + 1), c.ecp)) {
    c.kind = Kind::ecp;
    if (c.ecp + 2u >= c.base && c.ecp <= c.base + 7u) {
      char why[160];
      std::snprintf(why, sizeof why,
                    "port chip %s: the ECP block 0x%X-0x%X overlaps the card's registers "
                    "0x%X-0x%X (its base, status, control and EPP registers)",
                    text.c_str(), static_cast<unsigned>(c.ecp), c.ecp + 2u,
                    static_cast<unsigned>(c.base), c.base + 7u);
      throw BenchError(why);
    }
    return c;
  }
  throw BenchError("port chip " + text +
                   " is not spp, ps2, halfps2, none or ecp:BASE,ECPBASE (hexadecimal, 0x)");
}

std::string PortChip::text() const {
  switch (kind) {
    case Kind::spp:
      return "spp";
    case Kind::ps2:
      return "ps2";
    case Kind::halfps2:
      return "halfps2";
    case Kind::none:
      return "none";
    case Kind::ecp: {
      char t[32];
      std::snprintf(t, sizeof t, "ecp:0x%X,0x%X", static_cast<unsigned>(base),
                    static_cast<unsigned>(ecp));
      return t;
    }
  }
  return "ps2";
}

const BenchConfig& Bench::config() const { return impl_->config; }
Clock& Bench::clock() { return impl_->clock; }

Trace& Bench::trace() {
  impl_->account_power();
  return impl_->trace;
}

int Bench::power_state() const { return impl_->power_state(); }
std::uint8_t Bench::register_value(std::uint16_t port) const { return impl_->written[port]; }

std::uint8_t Bench::control_latch() const { return impl_->latch; }
std::uint8_t Bench::power_latch() const { return impl_->power; }
std::uint8_t Bench::led_latch() const { return impl_->leds; }
std::uint8_t Bench::select_latch() const { return impl_->selects; }

std::uint32_t Bench::pack_address(int slot) const {
  const SimPack* pack = impl_->pack_at(slot);
  if (pack == nullptr) throw BenchError(Impl::slot_name(slot) + " is empty");
  return pack->address();
}

std::uint32_t Bench::pack_segment(int slot) const {
  const SimPack* pack = impl_->pack_at(slot);
  if (pack == nullptr) throw BenchError(Impl::slot_name(slot) + " is empty");
  return pack->segment();
}

CopierBus& Bench::bus() { return *impl_; }
std::uint64_t Bench::socket_changes() const { return impl_->socket_changes; }

const std::vector<CopierFault>& Bench::copier_faults() const { return impl_->faults; }
void Bench::set_copier_faults(const std::vector<CopierFault>& faults) {
  impl_->faults = faults;
  impl_->active = ActiveFaults(faults);
}

void Bench::open_vcd(const std::string& path) {
  if (impl_->vcd) impl_->vcd->finish(impl_->now());
  impl_->vcd.reset();
  impl_->vcd = std::make_unique<VcdWriter>(path, impl_->now(), impl_->lines());
}

std::uint8_t Bench::in(std::uint16_t port) { return impl_->in(port); }
void Bench::out(std::uint16_t port, std::uint8_t value) { impl_->out(port, value); }

}  // namespace mc::sim
