// SPDX-License-Identifier: GPL-2.0-or-later
// Pack access over the parallel port driver.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "link/parallel/parallel_port.h"
#include "pack/pack_access.h"

namespace mc {

class ParallelPackAccess : public PackAccessBase {
 public:
  explicit ParallelPackAccess(ParallelPort& port) : port_(port) {}
  // On state that another holds (see PackAccess).
  ParallelPackAccess(ParallelPort& port, PackState& state) : PackAccessBase(state), port_(port) {}

  ParallelPort& port() { return port_; }

  // The PC drives every byte through the port: it programs, positions and
  // compares each byte itself.
  std::uint32_t capabilities() const override {
    return Capability::byte_writes | Capability::page_copy_moves_write |
           Capability::logon_fails_on_empty_target | Capability::long_page_copy |
           Capability::byte_verify | Capability::header_size_index | Capability::sizing_moves_write;
  }

  void zz_sint() override;
  void zz_bdir(const char* port) override;
  void zz_boff() override;
  // 0; 1 when the port cannot be had or cannot read its data lines;
  // R_NOCOP when no port answers at its base or no copier on it (each
  // with its line on standard error).
  int zz_port(const char* port) override;
  std::uint32_t delay_calibration() const override { return port_.zzl_tcount; }
  void scale_delay_calibration() override;
  void leave_safe() override;
  bool powered() const override;

  int zz_rsel(std::int16_t slot) override;
  void zz_rtyp(std::uint16_t type) override;
  void zz_radd(std::uint32_t address) override;
  int zz_read(std::uint8_t* buf, std::uint16_t n) override;
  int read_in_segment(std::uint32_t address, std::uint8_t* buf, std::uint16_t n) override;
  std::uint16_t kept_since_positioned(std::uint32_t& address,
                                      const std::uint8_t*& bytes) const override {
    address = kept_from_;
    bytes = kept_.data();
    return kept_n_;
  }
  void check_segments_left(bool on) override { check_left_ = on; }
  bool left_segment_read_same() const override {
    return kept_n_ == 0 && kept_from_ == st.zzl_radd && confirmed_at_ == st.zzl_radd;
  }
  void zz_poff() override;
  void zz_gtst() override;
  void zz_rseg(std::uint16_t segment);

  // The copier status word from the two status bytes read (high byte
  // first): bits 12-15 come in reversed order.
  static std::uint16_t status_from_raw(std::uint16_t raw);

  void zz_wsel(std::uint16_t mask) override;
  int zz_wlon(std::uint16_t type) override;
  int zz_csam(std::uint16_t type) override;
  int zz_size(std::uint16_t flag) override;
  void zz_bl7f();
  void zz_sizp(int index, SlotRecord& r);
  std::uint8_t zz_cseg();
  void zz_sizr(int index, SlotRecord& r);
  void zz_wffs(std::uint16_t pages);
  static void zz_date(std::uint8_t* buf);

  void zz_wadd(std::uint32_t address) override;
  void zz_wtyp(std::uint16_t type) override;
  int zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) override;
  // Within a run a write that goes on where the last one ended, on the
  // same targets and type, finds them still selected, positioned and
  // under programming voltage: it neither positions them from the page or
  // segment start again nor waits for the supply to settle twice.
  void begin_write_run() override;
  void end_write_run() override;
  void drop_write_run() override { run_open_ = false; }
  // The write moves the address lines that the read pack shares: the read
  // pack is put back where it was read to.
  int write_in_place(std::uint32_t address, std::uint8_t byte) override;
  int zz_blow(const std::uint8_t* buf, std::uint16_t n, const Progress& rout);
  int zz_bver(std::uint8_t byte, bool allow);

  int zz_pcpy(std::uint32_t n, const Progress& rout) override;
  int zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf = nullptr,
              std::uint16_t sum = 0) override;
  // The byte-level check zz_vcpy is made of: compare n bytes from the read
  // position with buf (0 the same, 1 a byte differs, the position left at
  // it), and the sum of n bytes from it.
  int zz_verf(const std::uint8_t* buf, std::uint16_t n);
  std::int32_t zz_chek(std::uint32_t n);

  int zz_skip(std::uint16_t n) override;

 protected:
  // The read type word as this layer reads it (a variant of the layer may
  // read it otherwise): whether a type asks for the type from the header,
  // the type a header is read under then, the verdict on a header read
  // (which may rewrite the slot record's header), the type a good header
  // gives, and whether a type addresses the pack in 16 KiB segments.
  virtual bool type_from_header_asked(std::uint16_t type) const { return (type & PT_HEADER) != 0; }
  virtual std::uint16_t header_probe_type() const { return kHeaderProbeType; }
  virtual std::int16_t judge_header(SlotRecord& r, bool from_header) const {
    return header_verdict(r.hed.data(), from_header);
  }
  virtual std::uint16_t type_from_header(const SlotRecord& r) const {
    return read_type_from_header(r.hed.data());
  }
  virtual bool segmented(std::uint16_t type) const { return pt_segmented(type); }

 private:
  static constexpr std::int16_t kInternalRam = 9;
  static constexpr std::uint16_t kDevicePacks = 4;
  static constexpr std::uint16_t kDeviceInternalRam = 6;
  // Bytes moved through the transfer buffer at a time.
  static constexpr std::uint32_t kTransfer = std::tuple_size_v<decltype(PackState::zzt_buff)>;

  // Selects the device that carries the read slot's data (6, 5 or 4).
  void select_data_device();
  // The first bytes read since the read pack was positioned or its
  // segment selected: at least kKeptAtLeast of them, and on until they
  // hold two values (at most the room kept). forget_kept starts anew where
  // the read position stands; keep takes the byte just read at zzl_radd
  // while the bytes go on from the first without a gap.
  static constexpr std::uint16_t kKeptAtLeast = 32;
  void forget_kept() {
    kept_from_ = st.zzl_radd;
    kept_n_ = 0;
    kept_varied_ = false;
    confirmed_at_ = kNowhere;
  }
  // Before a read moves the pack on from segment to segment (its register
  // still holding the one it leaves): whether the first bytes kept in that
  // segment, read from its start and holding two values, read the same
  // again, positioned by a master reset alone. The read position is put
  // back where it stood.
  bool kept_read_same_in_segment();
  void keep(std::uint8_t b) {
    if (st.zzl_radd != kept_from_ + kept_n_ || kept_n_ == kept_.size()) return;
    if (kept_n_ >= kKeptAtLeast && kept_varied_) return;
    kept_[kept_n_++] = b;
    if (b != kept_[0]) kept_varied_ = true;
  }
  // zz_radd; without select_segment a segmented pack is positioned in the
  // segment that its register holds, without loading it.
  void position_read(std::uint32_t address, bool select_segment);
  // The one target being sized (index 0-7): its LED, its select line
  // alone, its read slot and the packs' device.
  void select_sizing(int index);
  // The advance after each byte read or skipped: clock step, page pulse at
  // 256-byte boundaries, bank and segment changes.
  void advance_read();

  // Ends a write held open by a run: programming voltage off, programming
  // line idle, as a single write ends. Every other operation begins with
  // it, so nothing else ever runs under a held write.
  void settle_write_run();
  // Selects the write targets, positions them at zzl_wadd and, for an
  // EPROM type, switches the programming voltage on.
  void position_write(std::uint16_t type, bool eprom);

  ParallelPort& port_;

  // The run of continuing writes: whether one is open, and whether the
  // last write of it left the targets (run_sel_, of type run_type_)
  // positioned at run_wadd_ and under voltage.
  bool run_open_ = false;
  bool run_live_ = false;
  std::int16_t run_sel_ = -1;
  std::uint16_t run_type_ = 0;
  std::uint32_t run_wadd_ = 0;

  std::array<std::uint8_t, 256> kept_{};
  std::uint32_t kept_from_ = 0;
  std::uint16_t kept_n_ = 0;
  bool kept_varied_ = false;
  // Whether a read checks the segment it leaves (check_segments_left),
  // and where it stood after the move when that segment read the same.
  static constexpr std::uint32_t kNowhere = 0xFFFFFFFFu;
  bool check_left_ = false;
  std::uint32_t confirmed_at_ = kNowhere;
};

}  // namespace mc
