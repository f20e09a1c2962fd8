// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated bench: a PC and a pack copier, kept in a directory.
//
// The bench sees only what crosses the parallel port (writes to the data
// and control registers, reads of the data register) and decodes those
// sequences the way the copier does: control-latch loads, device writes,
// timed device writes, device reads, status reads, clock edges. It knows
// nothing of the driver's names or tables; its packs are its own model.
//
// Time: the bench owns a virtual clock. Every port access costs 1 us of
// bench time (the access takes effect at the instant it starts); waits
// asked through clock() advance it.
//
// How the copier behaves where its lines leave a choice:
// - A slot receives the clock, master-reset and PGM lines and the data
//   strobes while its select line is active; the master socket while the
//   master slot enable is on; the internal RAM while device 6 is selected.
// - Device 4 answers the slot in the read-slot field only while that slot
//   is selected, device 5 the master only while enabled; otherwise, and for
//   an empty socket or devices 0-3 and 7, the lines read 0x00. In power
//   state 0 the packs have no supply: they read 0x00 and take no writes
//   (the internal RAM is the copier's own and always works).
// - A paged pack (and the internal RAM) advances its page when PGM goes
//   from idle to enabled; linear packs ignore PGM.
// - Master reset holds the counters at 0; a write to pack data while it is
//   held loads the segment register instead, of the packs of the device
//   written (device 4: the selected slots, device 5: the enabled master).
// - The copier is cabled to every one of the three port bases.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/pc_bios.h"
#include "platform/port_io.h"

namespace mc::sim {

// Any problem with a bench directory, a bench file or a pack description;
// the message names the file or the argument.
struct BenchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The PC's parallel port chip, as its datasheet has it:
// - ps2: a bidirectional port at the legacy bases (its direction bit
//   releases the data lines);
// - spp: an old port there whose direction bit does nothing: it always
//   drives its lines and reads back its latch;
// - halfps2: a port there whose direction bit does not release the lines
//   either, but whose reads give the lines' level, so that the copier's
//   stronger drivers win a fight on them;
// - ecp: a card at its own base with the EPP registers above it (base + 3
//   to base + 7) and an ECP block at ECPBASE, its extended control
//   register (ECR) at ECPBASE + 2: mode 000 (standard) drives the lines
//   forward, 001 (byte) and 100 (EPP) let the direction bit change, 011
//   (ECP) takes data register writes into its address FIFO; its FIFO
//   modes (010, 011, 110) fill a 16-byte FIFO that only an ECP peripheral
//   would drain;
// - none: no card at all: every address reads 0xFF.
struct PortChip {
  enum class Kind { spp, ps2, halfps2, ecp, none };
  Kind kind = Kind::ps2;
  std::uint16_t base = 0, ecp = 0;  // ecp kind only
  // spp|ps2|halfps2|none|ecp[:BASE,ECPBASE]; throws BenchError (an ECP
  // block that overlaps the card's eight registers too).
  static PortChip parse(const std::string& text);
  std::string text() const;
};

struct BenchConfig {
  std::uint16_t number = 1;   // copier number, 0-4095
  std::uint8_t type = 5;      // copier type nibble; 0 = no copier answers
  PcBios bios;                // model byte and BIOS serial port words
  std::uint32_t loop = 3000;  // processor-speed figure of the flash utility
  PortChip port;
  // Whether the copier is cabled to the port; without a cable nothing
  // answers and the data lines read the port's pull-ups.
  bool cable = true;
  // The ECP chip's extended control register as the last run left it
  // (mode 000, the standard mode, as a BIOS leaves it).
  std::uint8_t ecr = 0x15;
  // The port's control register as the last run left it (at rest for the
  // copier; an ECP card as the kernel's driver leaves it, 0x0C).
  std::uint8_t control = 0x3D;
  // An EPP time-out pending (status bit 0) on the ECP chip: it ignores
  // data register writes until it is cleared (a write of 1 to the bit).
  bool epp_timeout = false;
};

// What sits in a socket, parsed from a KIND text of mcrig
// ("eprom:32k:paged", "ram:128k", "flash:89b4x2", "gen1:32k").
struct PackKind {
  enum class Tech { eprom, ram, flash, gen1 };
  Tech tech = Tech::eprom;
  std::uint32_t size = 0;                          // bytes
  bool paged = true;                               // false = linear
  bool segmented = false;                          // 128 KiB packs of 16 KiB segments
  std::string chip;                                // flash: identifier pair text, e.g. "89b4"
  int chips = 1;                                   // flash: 1 or 2
  static PackKind parse(const std::string& text);  // throws BenchError
  std::string text() const;                        // canonical KIND text
};

struct PackOptions {
  std::vector<std::uint8_t> image;                 // from address 0; rest blank
  std::map<std::uint32_t, std::uint32_t> weak_ms;  // address -> ms of pulses needed
  std::set<std::uint32_t> dead;                    // addresses that never program
  std::uint32_t erase_pulses = 1;  // flash: 10 ms erase pulses a chip needs to erase
  // flash: address -> us of program pulses the byte needs (others 10 us)
  std::map<std::uint32_t, std::uint32_t> program_us;
};

// A programming pulse as the bench saw it: a timed device write to EPROM
// packs under programming voltage with the programming line enabled.
struct Pulse {
  std::uint64_t start_us;
  std::uint32_t length_us;
  std::uint8_t slots;  // select lines active (bit n-1 = slot n)
  std::uint8_t value;  // byte on the data lines
};

struct PowerChange {
  std::uint64_t at_us;
  int from, to;
};

// Counters and records of what crossed the link; tests reset and read it.
struct Trace {
  std::uint64_t port_accesses = 0;
  std::uint64_t timer_accesses = 0;  // of them, to the PC timer's ports
  std::uint64_t clock_edges = 0;     // transitions of the clock line
  std::uint64_t page_pulses = 0;     // PGM page edges (idle -> enabled)
  std::uint64_t master_resets = 0;   // master-reset assertions
  std::uint64_t control_loads = 0;   // control-latch loads
  std::uint64_t device_reads = 0;
  std::uint64_t device_writes = 0;  // plain and timed
  std::uint64_t status_reads = 0;
  std::uint64_t segment_load_count = 0;
  std::uint64_t pulse_count = 0;           // programming pulses (one per timed write)
  std::uint64_t pulse_time_us = 0;         // their lengths together
  std::uint64_t flash_program_pulses = 0;  // program pulses started on flash chips
  std::uint64_t flash_erase_pulses = 0;    // erase pulses started on flash chips
  // Power changes, counted by the state left and the state entered.
  std::array<std::array<std::uint64_t, 4>, 4> power_transitions{};
  // The records below hold the first events of a run (thousands of each;
  // the counters above hold the totals).
  std::vector<std::uint8_t> segment_loads;  // segment numbers loaded, in order
  // Internal RAM banks set, in order: control loads that keep device 6
  // and change at most the read-slot field.
  std::vector<std::uint8_t> banks;
  std::vector<Pulse> pulses;
  std::vector<PowerChange> power_changes;
  std::array<std::uint64_t, 4> power_time_us{};  // time spent in each state
  // Writes the packs did not take, and why: the copier's record of what
  // it refused since the bench was made. A reset keeps it, a bench in a
  // directory keeps it across saves, and only a test that provoked a
  // refusal on purpose clears it.
  std::vector<std::string> refused;
  // The values written to the ECP chip's extended control register (the
  // first 1024 since the bench was opened).
  std::vector<std::uint8_t> ecr_writes;
  // Back to zero, keeping the records' storage, so that recording after a
  // reset allocates nothing until it outgrows what was there.
  void reset() {
    port_accesses = timer_accesses = clock_edges = page_pulses = master_resets = control_loads = 0;
    device_reads = device_writes = status_reads = 0;
    segment_load_count = pulse_count = pulse_time_us = 0;
    flash_program_pulses = flash_erase_pulses = 0;
    power_transitions = {};
    segment_loads.clear();
    banks.clear();
    pulses.clear();
    power_changes.clear();
    power_time_us = {};
  }
};

// The copier's own bus, as its serial controller drives it: the latches,
// devices and lines that the parallel front end decodes from the port.
// Each cycle costs 1 us of bench time; a write held for a time is a
// programming pulse of that length.
class CopierBus {
 public:
  virtual ~CopierBus() = default;
  virtual void load_control(std::uint8_t value) = 0;
  // A write to the device the control latch selects, held hold_us.
  virtual void write(std::uint8_t value, std::uint32_t hold_us = 1) = 0;
  virtual std::uint8_t read() = 0;  // the selected device's byte
  virtual void clock_step() = 0;    // one transition of the address clock
  virtual void wait_settled() = 0;  // until the supply has settled
};

// Faults the copier shows, as mcrig fault gives them (sim/faults.h).
struct CopierFault {
  std::string name;                 // "late"
  std::vector<std::uint32_t> args;  // its numbers, in order
  std::string text() const;         // "late=300"
  bool operator==(const CopierFault&) const = default;
};

class Bench final : public PortIo {
 public:
  // A bench that lives only in memory (tests).
  explicit Bench(const BenchConfig& config = {});
  ~Bench() override;
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // New bench directory (must not hold a bench yet).
  static std::unique_ptr<Bench> create(const std::string& dir, const BenchConfig& config);
  // New bench directory with the demo packs.
  static std::unique_ptr<Bench> create_demo(const std::string& dir);
  // Existing bench directory; BenchError naming the file when it is bad.
  static std::unique_ptr<Bench> open(const std::string& dir);
  // Whether dir holds a bench (anything named as its description file).
  static bool exists(const std::string& dir);

  // Writes every file that changed since the bench was opened or last
  // saved, atomically (new file, then rename). A bench in memory has
  // nothing to save.
  void save();
  // Why a save could not write the bench's directory (its reason in
  // words), or "" when it can be written (and for a bench in memory).
  std::string cannot_save() const;

  // A bench kept in a directory is a device shared with other programs:
  // a program holds it (an advisory lock the kernel keeps, so a killed
  // program never leaves it held) from opening or creating it until it
  // lets it go. release() saves what changed and lets it go (a program
  // waiting for a key); take() holds it again and sees the sockets, the
  // internal RAM and the display as they are now, reloading the packs
  // that others changed. Waiting for a bench another program holds: see
  // set_hold_wait (store.h). Both do nothing on a bench in memory.
  void release();
  void take();
  bool held() const;

  // The copier hangs on one link at a time. mcrig serve offers it on its
  // terminal and claims the bench for that for as long as it runs
  // (claim_serving: BenchError when another mcrig serve offers it; a
  // program at work is waited for as for a held bench). A program that
  // drives the copier itself (through the port, or its own serial
  // controller) claims a share for its run (claim_driving: BenchError naming
  // the serving process while mcrig serve offers the bench). The mcrig
  // commands that swap and inspect packs claim nothing. The kernel keeps
  // the claims, so a killed holder never leaves one. Both do nothing on a
  // bench in memory.
  void claim_driving();
  void claim_serving(const std::string& terminal);

  // Sockets: 0 = master, 1-8 = slots; where a slot number may also name
  // the internal RAM, it is 9.
  static constexpr int kInternalRam = 9;
  void insert(int slot, const PackKind& kind, const PackOptions& options = {});
  void remove(int slot);
  bool occupied(int slot) const;
  std::optional<PackKind> kind(int slot) const;
  // Raw bytes: the pack's whole capacity; slot 9 = internal RAM (256 KiB).
  std::vector<std::uint8_t> bytes(int slot) const;
  void set_bytes(int slot, std::uint32_t address, const std::vector<std::uint8_t>& data);
  // Faults of a pack (weak and dead addresses); its image is left empty.
  PackOptions faults(int slot) const;
  std::array<std::string, 2> display() const;  // the copier's two 16-character lines
  void set_display(const std::array<std::string, 2>& lines);

  // The directory the bench is kept in ("" for a bench in memory).
  const std::string& directory() const;
  void set_directory(const std::string& dir);

  // The end of a program's run on the bench: a run that leaves the port's
  // control register, or the ECP chip's extended control register,
  // otherwise than it found it is refused.
  void end_run();
  // The extended control register now.
  std::uint8_t ecr() const;
  // The port's control register and extended control register as the
  // run found them, and as it left them once it has ended: what the
  // bench keeps.
  std::uint8_t kept_control() const;
  std::uint8_t kept_ecr() const;
  // The list of I/O ranges the bench's PC's kernel would show for its
  // port chip (as /proc/ioports): each legacy port's base, or the card's
  // base, EPP registers and ECP block.
  std::string port_list() const;
  const BenchConfig& config() const;
  PcBios bios() const { return config().bios; }
  Clock& clock();
  // The trace, with the time spent in the present power state counted up
  // to now.
  Trace& trace();
  int power_state() const;  // 0-3 as the copier's power latch holds it
  std::uint8_t register_value(std::uint16_t port) const;  // last value written; 0xFF if never

  // The copier's latches as it holds them: the control latch, and the
  // power (device 1), LED (device 2) and select (device 3) latches.
  std::uint8_t control_latch() const;
  std::uint8_t power_latch() const;
  std::uint8_t led_latch() const;
  std::uint8_t select_latch() const;
  // Where a pack's counters point (slot 9 = internal RAM, its bank
  // included), and its segment register (the bank for slot 9).
  std::uint32_t pack_address(int slot) const;
  std::uint32_t pack_segment(int slot) const;

  // The copier's bus, for its serial controller.
  CopierBus& bus();
  // How many times a pack went into or out of a socket (a new pack's
  // counters start at 0).
  std::uint64_t socket_changes() const;

  // Faults the copier shows (kept in bench.json).
  const std::vector<CopierFault>& copier_faults() const;
  void set_copier_faults(const std::vector<CopierFault>& faults);

  // VCD of the port lines in bench time (MCTRACE).
  void open_vcd(const std::string& path);

  // PortIo: the PC's port chip the copier hangs on (at every legacy base
  // 0x3BC, 0x378 and 0x278, or a card at its own base with its EPP
  // registers and ECP block), the PS/2 setup registers 0x94 and 0x102, and
  // the PC's timer.
  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;

  struct Impl;
  struct Session;  // the bench's files and its lock (store.cpp)

 private:
  friend struct Session;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Session> session_;
};

}  // namespace mc::sim
