// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller: takes request frames from the line,
// carries each command out on the bench's packs through the copier's own
// bus (the same latches, lines and programming physics that the parallel
// front end drives), and builds the reply frame.
//
// Frames: two length bytes (big-endian, the count of the bytes that follow)
// then the command code and its arguments; a reply: two length bytes, the
// status byte, the reply data. Numbers are big-endian, addresses and counts
// three bytes. A status byte s other than 0 stands for the result code
// s + 80.
//
// How this copier does what the protocol leaves to it:
// - A request it cannot take (an unknown command, arguments of the wrong
//   length, a count above 1024, a frame longer than its buffer or of length
//   0) is answered with status 0x98 and no data, and changes nothing.
// - The write selection: WSEL names the write slots; WLON and SIZE keep
//   those that are good targets, each with the type its header or its
//   sizing gave. A slot that fails a write stays selected for the next.
// - RSEL's type information: the low four bits are the pack's size index
//   less one (0 for 8 and 16 KiB packs), the high four bits 0.
// - VDAT: a slot that failed a compare since the last WADD (or selection)
//   stays failed in the pass masks of the compares that follow it, so the
//   mask of the last chunk speaks for the whole verification.
// - The fresh header that SIZE writes carries the host's local time; it is
//   written only when every sized target is alike.
// - Its work (settling waits, pulses, one microsecond per bus cycle) takes
//   bench time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/bench.h"
#include "sim/pack_sizes.h"

namespace mc::sim {

class SerialController {
 public:
  // The largest frame it takes or sends, length bytes included.
  static constexpr std::size_t kFrameMax = 4200;
  // A reply with the oversize fault announces this many bytes.
  static constexpr std::size_t kOversize = 5000;

  // Works on the bench's packs through bus (the bench's own, or one that
  // watches it).
  SerialController(Bench& bench, CopierBus& bus);

  // A byte from the line.
  void receive(std::uint8_t byte);
  // Whether a whole request waits to be carried out.
  bool has_request() const { return ready_; }
  // The waiting request as it came (length bytes included).
  std::span<const std::uint8_t> request() const;

  struct Outcome {
    std::span<const std::uint8_t> reply;  // empty: no answer
    std::uint32_t delay_ms = 0;           // before the reply starts
    bool changed = false;                 // a pack or the display changed
  };
  // Carries the waiting request out; the reply is valid until the next call.
  Outcome carry_out();

 private:
  struct PackType {
    bool known = false;
    std::uint8_t size_index = 0;  // 8 KiB << index
    bool linear = false;
    bool ram = false;
    // A GEN2 pack addressed in segments (the internal RAM is banked).
    bool segmented() const {
      const PackSize& s = pack_size_at(size_index);
      return s.gen2 && s.segmented;
    }
  };
  struct Target {
    std::uint8_t mask;  // the slots (bit n-1 = slot n); 0 = the internal RAM
    PackType type;
  };

  // Commands. Each writes its reply data behind the status byte.
  std::uint8_t command(std::span<const std::uint8_t> args, bool& changed);
  std::uint8_t poff();
  std::uint8_t rsel(int slot);
  std::uint8_t read(std::uint32_t count);
  std::uint8_t wlon(std::uint8_t type);
  std::uint8_t size(std::uint8_t flag);
  std::uint8_t writ(std::span<const std::uint8_t> data);
  std::uint8_t pcpy(std::uint32_t count);
  std::uint8_t vpak(std::uint8_t mode, std::uint32_t length);
  std::uint8_t vdat(std::uint8_t mode, std::uint32_t length, std::span<const std::uint8_t> data);
  std::uint8_t stat();
  void disp(std::span<const std::uint8_t> text);

  // Slot records of WLON and SIZE: status and header of slots 1 to 9.
  void put_record(std::uint8_t status, const std::uint8_t* header);
  void put(std::uint8_t b) { reply_[reply_size_++] = b; }

  // The bus.
  void control(std::uint8_t value);
  void set_device(int device);
  void set_read_field(int index);
  void reset_pulse();
  void page_pulse();
  void load_segment(std::uint32_t segment);
  void device_write(int device, std::uint8_t value);
  void power(int state, bool master);
  void select(std::uint8_t mask);

  // Packs on the address lines.
  void open_read(int slot);  // the slot alone receives the lines
  void open_targets(std::uint8_t mask);
  void position(int slot, const PackType& t, std::uint32_t address);
  void advance(int slot, const PackType& t, std::uint32_t& address);
  void read_block(int slot, const PackType& t, std::uint32_t address, std::uint8_t* out,
                  std::size_t n);
  // Header verdict (a status byte) and type.
  std::uint8_t judge(const std::uint8_t* header, bool from_header, PackType& t) const;
  std::uint8_t read_header(int slot, bool from_header, std::uint8_t* header, PackType& t);
  PackType fixed_type(std::uint8_t type) const;

  // Writing: the data into every target of the selection at the write
  // address; the mask of those that took all of it (bit 0 for the RAM).
  std::uint8_t program(const std::uint8_t* data, std::size_t n);
  std::uint8_t program_group(std::uint8_t mask, const PackType& t, const std::uint8_t* data,
                             std::size_t n);
  std::uint8_t selected_mask() const;

  // Sizing (blank EPROM packs are sized by the wrap of their counters
  // onto a marker programmed at address 0; RAM packs are blanked first).
  void mark_blank_eproms(std::uint8_t mask, std::array<std::uint8_t, 9>& status,
                         std::array<std::uint8_t, 9>& flags);
  void size_pack(int slot, std::uint8_t& status, std::uint8_t& flags, std::uint8_t& size_byte);
  std::uint8_t count_segments();
  void blank_ram(int slot);

  Bench& bench_;
  CopierBus& bus_;

  // The line: the request being received, the reply.
  std::array<std::uint8_t, kFrameMax> in_{};
  std::size_t in_size_ = 0;
  std::size_t skip_ = 0;  // bytes still to come of a frame too long to keep
  bool too_long_ = false;
  bool ready_ = false;
  std::array<std::uint8_t, 2 + kOversize> reply_{};
  std::size_t reply_size_ = 0;
  std::uint64_t answered_ = 0;

  // The copier's state.
  int read_slot_ = -1;
  std::uint8_t read_type_ = 0;
  PackType read_pack_;
  std::uint32_t read_address_ = 0;
  bool write_ram_ = false;             // the internal RAM is the target
  std::uint8_t write_request_ = 0;     // WSEL's mask
  std::array<PackType, 9> targets_{};  // slots 1-8: the selection with types
  std::uint32_t write_address_ = 0;
  std::uint8_t compare_failed_ = 0;
  bool has_write_selection_ = false;
  std::size_t display_at_ = 0;  // where the next character goes, 0-31

  // Shadows of the latches (the bus is never read back).
  bool bus_ready_ = false;
  std::uint8_t latch_ = 0;
  int power_ = -1;
  std::uint8_t selects_ = 0xFF;
  std::uint8_t leds_ = 0;
  // Where the address lines left the last pack positioned (-1: unknown).
  int lines_slot_ = -1;
  std::uint32_t lines_address_ = 0;
  std::uint64_t socket_changes_ = 0;
};

}  // namespace mc::sim
