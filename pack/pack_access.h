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

// Every virtual operation here is passed on by the connection's stand-in
// (copier/connection_pack_access.h): a new one is passed on there too.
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
  virtual PackAccess& realisation() { return *this; }

  // Connection: calibration, PS/2 switch, port open. zz_port returns the
  // error flag of the connection (non-zero: the port could not be opened),
  // or R_NOCOP when the link already knows that no copier is there.
  // A link without a delay loop or a PS/2 port switch keeps the defaults,
  // which do nothing.
  virtual void zz_sint() {}
  virtual void zz_bdir(const char* /*port*/) {}
  virtual void zz_boff() {}
  virtual int zz_port(const char* port) = 0;
  // The link's delay calibration (zzl_tcount): loop passes per timer tick
  // after zz_sint, passes per millisecond once the connection has scaled
  // it (scale_delay_calibration). A link without a calibrated delay keeps 0.
  virtual std::uint32_t delay_calibration() const { return 0; }
  virtual void scale_delay_calibration() {}

  // Leaves the copier safe: once the link is open, the packs powered off
  // (nothing before it, when no line is driven yet).
  virtual void leave_safe() = 0;
  // Whether any pack is still under power.
  virtual bool powered() const = 0;

  // Selection and reading.
  virtual int zz_rsel(std::int16_t slot) = 0;
  virtual void zz_rtyp(std::uint16_t type) = 0;
  virtual void zz_radd(std::uint32_t address) = 0;
  virtual int zz_read(std::uint8_t* buf, std::uint16_t n) = 0;
  // Reads n bytes from address on as zz_read does, positioned without a
  // new segment selection (and its wait): the counter restarts by a master
  // reset alone, at the start of the segment that the pack's segment
  // register holds, and moves on to address's offset in it. So the bytes
  // are address's only while the pack stands in address's segment (a
  // pack that is not segmented always does). Returns zz_read's result, or
  // -1 where the link has no such positioning (nothing done).
  virtual int read_in_segment(std::uint32_t /*address*/, std::uint8_t* /*buf*/,
                              std::uint16_t /*n*/) {
    return -1;
  }
  // The first bytes read from the selected pack since it was last
  // positioned or its segment last selected, as far as the link keeps
  // them: their number (0: none), the address of the first in address.
  virtual std::uint16_t kept_since_positioned(std::uint32_t& /*address*/,
                                              const std::uint8_t*& /*bytes*/) const {
    return 0;
  }
  // While on, a read that moves a segmented pack on to its next segment
  // first reads again, in the segment it leaves, the first bytes it read
  // there (kept_since_positioned, from the segment's start): a check after
  // the read can stand on them when the read ends just there, where the
  // segment it moved into may read one value only. A link without it
  // keeps the default, which does nothing.
  virtual void check_segments_left(bool /*on*/) {}
  // Whether the selected pack stands where a read moved it into a new
  // segment, nothing read or positioned since, after the bytes so read
  // again held two values and read the same.
  virtual bool left_segment_read_same() const { return false; }
  std::uint8_t zz_rbyt();
  std::uint16_t zz_rwrd();
  virtual void zz_poff() = 0;
  virtual void zz_gtst() = 0;

  // Target selection and sizing.
  virtual void zz_wsel(std::uint16_t mask) = 0;
  virtual int zz_wlon(std::uint16_t type) = 0;
  virtual int zz_csam(std::uint16_t type) = 0;
  virtual int zz_size(std::uint16_t flag) = 0;

  // Programming.
  virtual void zz_wadd(std::uint32_t address) = 0;
  virtual void zz_wtyp(std::uint16_t type) = 0;
  virtual int zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) = 0;
  // Ends the write selection (zzi_wsel = -1) after a target failed, so
  // that nothing more is written to it.
  virtual void clear_write_selection() { st.zzi_wsel = -1; }
  // A run of writes that continue one another, each zz_writ starting where
  // the last one ended, with nothing else done to the copier between them
  // (WriteRun below holds one open). A link may keep the targets selected,
  // positioned and under programming voltage from one write to the next;
  // the end of the run leaves the copier as the last write alone would
  // have. A link without such a hold does nothing.
  virtual void begin_write_run() {}
  virtual void end_write_run() {}
  // Ends the run without touching the copier (a break unwinds through it):
  // a write it holds stays held until the next operation, which settles it
  // first, as leaving the copier safe does.
  virtual void drop_write_run() {}
  // The write address up to which the last zz_writ is known to have put
  // every byte into its targets: after a success where it ended; after a
  // failure the byte that failed, or, where the link cannot tell which
  // byte failed, the start of the block that did.
  virtual std::uint32_t write_confirmed() const { return st.zzl_wadd; }
  // Writes one byte at address of the selected target in place, between
  // reads of the same pack: the read position (zzl_radd) holds afterwards
  // as it was. Returns as zz_writ does.
  virtual int write_in_place(std::uint32_t address, std::uint8_t byte);

  // Copy and verify.
  virtual int zz_pcpy(std::uint32_t n, const Progress& rout) = 0;
  int zz_copy(std::uint16_t flag, const Progress& rout, std::int16_t wprot);
  virtual int zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf = nullptr,
                      std::uint16_t sum = 0) = 0;

  // Record walk.
  int zz_fend();
  virtual int zz_skip(std::uint16_t n) = 0;

  // The copier's display (serial copier only).
  virtual void zz_disp(const char* /*text*/) {}

 private:
  PackState own_state_;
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
