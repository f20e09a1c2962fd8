// SPDX-License-Identifier: GPL-2.0-or-later
// The pack access interface: the zz_ operations every tool uses, with the
// layer's shared state. The parallel realisation drives the port driver;
// the serial one sends commands to the copier's controller. A tool is given
// a PackAccess and never knows which link is behind it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "pack/pack.h"

namespace mc {

// Progress routine: (pack address, flag). Empty = none.
using Progress = std::function<void(std::uint32_t address, std::uint16_t flag)>;

// The layer's module-level state, with its initial values.
struct PackState {
  std::int16_t zzi_rsel = -1;
  std::uint16_t zzi_rtyp = 0;
  std::uint32_t zzl_radd = 0;
  std::uint16_t zzi_wtmp = 0;
  std::int16_t zzi_wsel = -1;
  std::uint16_t zzi_wtyp = 0;
  std::uint32_t zzl_wadd = 0;
  std::uint16_t zzu_chek = 0;
  std::uint16_t zzu_stat = 0;
  std::uint32_t zzl_fend = 0;
  std::uint16_t zzi_7f = 0x7F;
  std::array<std::uint8_t, 4096> zzt_buff{};
  std::array<SlotRecord, 10> zzs_pk{};
};

// What a link can do beyond what every link does. Each realisation
// declares its own set (capabilities()); tools and tests ask for what they
// need rather than meet a stub that fails.
enum class Capability : std::uint32_t {
  // The PC programs each byte itself: a write stops at the byte a target
  // did not take, drops only that target and goes on with the others,
  // calls its progress routine every 256 bytes and learns the targets'
  // types from the type it is given (zz_csam). Without it the copier
  // programs whole blocks: a block fails as a whole for a target that did
  // not take it, and the copier knows its targets' types only from its own
  // log-on or sizing.
  byte_writes = 1u << 0,
  // The PC moves the write position itself as a page copy writes; without
  // it the copier copies and the PC's write position stays where it was.
  page_copy_moves_write = 1u << 1,
  // A log-on fails when any selected target is empty; without it an empty
  // target only is no good target.
  logon_fails_on_empty_target = 1u << 2,
  // One page copy may program a whole pack, however long that takes;
  // without it a page copy has to finish within the time the PC waits
  // for the reply of one exchange.
  long_page_copy = 1u << 3,
  // The PC compares a pack with what was written byte by byte itself,
  // from the read position (a pack verify reads the targets back);
  // without it the copier compares by itself.
  byte_verify = 1u << 4,
  // A read type taken from the header gets its size index from the
  // header's size byte as the PC reads it; without it the copier sets the
  // size index itself (the type's other bits are the same).
  header_size_index = 1u << 5,
  // Sizing writes the fresh-pack image through the PC's write position,
  // which is left after the image; without it the copier writes the image
  // itself and the PC's write position stays where it was.
  sizing_moves_write = 1u << 6,
};
constexpr std::uint32_t operator|(Capability a, Capability b) {
  return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}
constexpr std::uint32_t operator|(std::uint32_t a, Capability b) {
  return a | static_cast<std::uint32_t>(b);
}

// The operations every link gives. Each one is pure: a realisation derives
// from PackAccessBase below, which gives the defaults a link without a
// delay loop, a port switch, a write hold or a display keeps; a stand-in
// that passes operations on to another realisation (the connection's,
// copier/connection_pack_access.h) derives from PackAccess itself, so an
// operation it does not pass on fails its build.
class PackAccess {
 public:
  PackAccess() : st(own_state_) {}
  // A pack access working on state that another holds: a connection's,
  // which the tool holds from the start of its run, before the copier
  // and this realisation over its devices exist.
  explicit PackAccess(PackState& state) : st(state) {}
  virtual ~PackAccess() = default;
  PackAccess(const PackAccess&) = delete;
  PackAccess& operator=(const PackAccess&) = delete;

  PackState& st;

  // What this link can do beyond what every link does (Capability bits).
  virtual std::uint32_t capabilities() const = 0;
  bool can(Capability c) const { return (capabilities() & static_cast<std::uint32_t>(c)) != 0; }

  // The realisation that does the work: this one, or the one a stand-in
  // passes every operation on to.
  virtual PackAccess& realisation() = 0;

  // Connection: calibration, PS/2 switch, port open.
  // zz_sint: measures the link's delay loop (delay_calibration below).
  virtual void zz_sint() = 0;
  // zz_bdir: switches a PS/2 built-in port named by the port option to
  // bidirectional mode, saving its option register.
  virtual void zz_bdir(const char* port) = 0;
  // zz_boff: puts back the option register zz_bdir saved.
  virtual void zz_boff() = 0;
  // zz_port: chooses the port the option names and opens it; returns the
  // error flag of the connection (non-zero: the port could not be opened),
  // or R_NOCOP when the link already knows that no copier is there.
  virtual int zz_port(const char* port) = 0;
  // The link's delay calibration (zzl_tcount): loop passes per timer tick
  // after zz_sint, passes per millisecond once the connection has scaled
  // it (scale_delay_calibration).
  virtual std::uint32_t delay_calibration() const = 0;
  virtual void scale_delay_calibration() = 0;

  // Leaves the copier safe: once the link is open, the packs powered off
  // (nothing before it, when no line is driven yet).
  virtual void leave_safe() = 0;
  // Whether any pack is still under power.
  virtual bool powered() const = 0;

  // Selection and reading.
  // zz_rsel: selects a slot (0-8; any other value the internal RAM, slot
  // 9) for reading under power state 1, reads its header into the slot's
  // record and judges it; 0 = a good pack. The read position is 0 after it.
  virtual int zz_rsel(std::int16_t slot) = 0;
  // zz_rtyp: sets the read type (zzi_rtyp) and nothing else; 128 = take
  // it from the header at the next zz_rsel.
  virtual void zz_rtyp(std::uint16_t type) = 0;
  // zz_radd: sets the read position (zzl_radd) and the pack's counter.
  virtual void zz_radd(std::uint32_t address) = 0;
  // zz_read: reads n bytes from the read position on, which advances by
  // n; 1 (and nothing read) when no slot is selected.
  virtual int zz_read(std::uint8_t* buf, std::uint16_t n) = 0;
  // read_in_segment: reads n bytes from address on as zz_read does,
  // positioned without a new segment selection (and its wait): the counter
  // restarts by a master reset alone, at the start of the segment that the
  // pack's segment register holds, and moves on to address's offset in it.
  // So the bytes are address's only while the pack stands in address's
  // segment (a pack that is not segmented always does). Returns zz_read's
  // result, or -1 where the link has no such positioning (nothing done).
  virtual int read_in_segment(std::uint32_t address, std::uint8_t* buf, std::uint16_t n) = 0;
  // The first bytes read from the selected pack since it was last
  // positioned or its segment last selected, as far as the link keeps
  // them: their number (0: none), the address of the first in address.
  virtual std::uint16_t kept_since_positioned(std::uint32_t& address,
                                              const std::uint8_t*& bytes) const = 0;
  // While on, a read that moves a segmented pack on to its next segment
  // first reads again, in the segment it leaves, the first bytes it read
  // there (kept_since_positioned, from the segment's start): a check after
  // the read can stand on them when the read ends just there, where the
  // segment it moved into may read one value only.
  virtual void check_segments_left(bool on) = 0;
  // Whether the selected pack stands where a read moved it into a new
  // segment, nothing read or positioned since, after the bytes so read
  // again held two values and read the same.
  virtual bool left_segment_read_same() const = 0;
  // One byte, and a word first byte high, as zz_read reads them.
  std::uint8_t zz_rbyt();
  std::uint16_t zz_rwrd();
  // zz_poff: all LEDs off, no slot selected for reading or writing, the
  // packs powered off.
  virtual void zz_poff() = 0;
  // zz_gtst: reads the copier's status word into zzu_stat (below 0x1000:
  // no copier answers).
  virtual void zz_gtst() = 0;

  // Target selection and sizing.
  // zz_wsel: asks for the slots of mask (0 = the internal RAM) as
  // targets (zzi_wtmp), power state 1; none is active yet.
  virtual void zz_wsel(std::uint16_t mask) = 0;
  // zz_wlon: logs on to targets that carry data: reads each one's header
  // with read type `type`, puts the read side back, then zz_csam(type);
  // 0 = all good and alike.
  virtual int zz_wlon(std::uint16_t type) = 0;
  // zz_csam: checks that the good targets are alike and makes them the
  // write selection (zzi_wsel) with write type `type` (128 = from their
  // headers); 1 = they differ or none is good.
  virtual int zz_csam(std::uint16_t type) = 0;
  // zz_size: finds out by experiment what each blank target is, makes the
  // alike ones the write selection and, with a non-zero flag, writes the
  // fresh-pack image at their address 0; 1 = failed.
  virtual int zz_size(std::uint16_t flag) = 0;

  // Programming.
  // zz_wadd: sets the write position (zzl_wadd).
  virtual void zz_wadd(std::uint32_t address) = 0;
  // zz_wtyp: sets the write type (zzi_wtyp).
  virtual void zz_wtyp(std::uint16_t type) = 0;
  // zz_writ: writes n bytes at the write position into every target,
  // which advances by n; a target that does not take a byte gets R_FWRIT
  // and leaves the selection. 0 = written to at least one target; 1 =
  // nothing selected or every target dropped. The read position is lost.
  virtual int zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) = 0;
  // Ends the write selection (zzi_wsel = -1) after a target failed, so
  // that nothing more is written to it.
  virtual void clear_write_selection() = 0;
  // A run of writes that continue one another, each zz_writ starting where
  // the last one ended, with nothing else done to the copier between them
  // (WriteRun below holds one open). A link may keep the targets selected,
  // positioned and under programming voltage from one write to the next;
  // the end of the run leaves the copier as the last write alone would
  // have.
  virtual void begin_write_run() = 0;
  virtual void end_write_run() = 0;
  // Ends the run without touching the copier (a break unwinds through it):
  // a write it holds stays held until the next operation, which settles it
  // first, as leaving the copier safe does.
  virtual void drop_write_run() = 0;
  // The write address up to which the last zz_writ is known to have put
  // every byte into its targets: after a success where it ended; after a
  // failure the byte that failed, or, where the link cannot tell which
  // byte failed, the start of the block that did.
  virtual std::uint32_t write_confirmed() const = 0;
  // Writes one byte at address of the selected target in place, between
  // reads of the same pack: the read position (zzl_radd) holds afterwards
  // as it was. Returns as zz_writ does.
  virtual int write_in_place(std::uint32_t address, std::uint8_t byte) = 0;

  // Copy and verify.
  // zz_pcpy: copies n bytes from the read position to the write position
  // of every target, both advancing by n; 0, or what zz_writ returned.
  virtual int zz_pcpy(std::uint32_t n, const Progress& rout) = 0;
  // The whole copy of the read pack onto every target: finds how much of
  // it is in use, rebuilds the header for the targets' type, copies and
  // verifies (by sum with a non-zero flag).
  int zz_copy(std::uint16_t flag, const Progress& rout, std::int16_t wprot);
  // zz_vcpy: verifies n bytes of every good target from the write
  // position the last write started at, against the read pack (modes 0
  // and 1), buf (mode 2) or the sum `sum` (mode 3); a target that differs
  // gets R_FVERY. Returns what selecting the read slot again returns.
  virtual int zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf = nullptr,
                      std::uint16_t sum = 0) = 0;

  // Record walk.
  // Walks the records of the read pack from address 10 to the end marker
  // (zzl_fend = its address); R_BSTRC when the chain breaks.
  int zz_fend();
  // zz_skip: moves the read position on by n bytes without reading them.
  virtual int zz_skip(std::uint16_t n) = 0;

  // zz_disp: shows a text on the copier's display (the serial copier has
  // one).
  virtual void zz_disp(const char* text) = 0;

 private:
  PackState own_state_;
};

// The defaults a realisation keeps for what its link does not have: no
// delay loop (calibration 0), no PS/2 port switch, no write hold, no
// display. A stand-in that passes operations on does not derive from it.
class PackAccessBase : public PackAccess {
 public:
  using PackAccess::PackAccess;

  PackAccess& realisation() override { return *this; }
  void zz_sint() override {}
  void zz_bdir(const char* /*port*/) override {}
  void zz_boff() override {}
  std::uint32_t delay_calibration() const override { return 0; }
  void scale_delay_calibration() override {}
  void clear_write_selection() override { st.zzi_wsel = -1; }
  void begin_write_run() override {}
  void end_write_run() override {}
  void drop_write_run() override {}
  std::uint32_t write_confirmed() const override { return st.zzl_wadd; }
  // Positions the write side and writes the one byte; a link whose write
  // moves the read side puts it back itself.
  int write_in_place(std::uint32_t address, std::uint8_t byte) override;
  void zz_disp(const char* /*text*/) override {}
  // No positioning within the segment a pack stands in, and nothing kept.
  int read_in_segment(std::uint32_t /*address*/, std::uint8_t* /*buf*/,
                      std::uint16_t /*n*/) override {
    return -1;
  }
  std::uint16_t kept_since_positioned(std::uint32_t& /*address*/,
                                      const std::uint8_t*& /*bytes*/) const override {
    return 0;
  }
  // No check of the segments a read leaves.
  void check_segments_left(bool /*on*/) override {}
  bool left_segment_read_same() const override { return false; }
};

// Holds a run of continuing writes open. end() ends it (and may raise a
// break, as any use of the copier may); the destructor only forgets a run
// still open, never touching the copier (a break may be unwinding, or
// pending): a write it holds is settled by the next operation, as leaving
// the copier safe does.
class WriteRun {
 public:
  explicit WriteRun(PackAccess& zz) : zz_(zz) { zz_.begin_write_run(); }
  ~WriteRun() {
    if (open_) zz_.drop_write_run();
  }
  WriteRun(const WriteRun&) = delete;
  WriteRun& operator=(const WriteRun&) = delete;
  void end() {
    if (!open_) return;
    open_ = false;
    zz_.end_write_run();
  }

 private:
  PackAccess& zz_;
  bool open_ = true;
};

// The targets that check alike: the mask of slots 1 to 8 whose record is
// R_GOOD and the first of them. False when none is good or their flags
// and size bytes differ.
bool pk_alike_targets(const PackState& st, std::uint16_t& mask, const SlotRecord*& first);

// Reading the selected pack strictly forwards through a window of
// PACK_WINDOW bytes: `window` holds the bytes just below zzl_radd (start
// with zz_radd(pos) and an unread window). Copies the len bytes at pos into
// out and advances pos; a pos beyond the window is reached by reading on,
// never by seeking. Bytes at or beyond size, more than a window at once,
// and a failed read give R_FRPAK.
inline constexpr std::uint32_t PACK_WINDOW = 1024;
int pk_window_read(PackAccess& zz, std::uint8_t* window, std::uint32_t& pos, std::uint32_t size,
                   std::uint8_t* out, std::uint32_t len);

// Tells whether a slot (0-8) still holds the pack its record was read
// from: a pack that left its socket, or a copier that stopped answering,
// while the pack was read or written does not. A slot no longer selected
// is selected again, its type taken from its header, and must give the
// same verdict and header. A slot still selected for reading must give
// its header bytes again, read where it stands; on a segmented pack the
// first bytes read in the segment where it stands (in the header's
// segment, the header and what follows it) may stand in for them when
// they read the same again, without a new segment selection, and hold two
// values at least, which no socket that reads one value everywhere gives;
// so may those of the segment a read just left, read again as it left it
// (SegmentsLeftChecked); otherwise the header is read after a new segment
// selection. The
// slot's record is kept; the slot is left selected for reading, the read
// position lost.
bool pk_same_pack(PackAccess& zz, int slot);

// Holds the check of the segments a read leaves on (check_segments_left)
// over a read that pk_same_pack checks after it; the destructor turns it
// off and touches no copier.
class SegmentsLeftChecked {
 public:
  explicit SegmentsLeftChecked(PackAccess& zz) : zz_(zz) { zz_.check_segments_left(true); }
  ~SegmentsLeftChecked() { zz_.check_segments_left(false); }
  SegmentsLeftChecked(const SegmentsLeftChecked&) = delete;
  SegmentsLeftChecked& operator=(const SegmentsLeftChecked&) = delete;

 private:
  PackAccess& zz_;
};

}  // namespace mc
