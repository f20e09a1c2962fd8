// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel copier port driver: the five port cycles, the copier's
// latches, the power states, the millisecond delay and its calibration,
// and the buffer block routines.
//
// Everything is per byte or per clock step, so nothing here allocates or
// makes a system call; waits go through the Clock.
//
// A break (Ctrl-C) is noticed at the start of each routine and around the
// millisecond waits, never in the middle of a cycle or a latch routine, so
// the port lines are always left between cycles when it unwinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/pc_bios.h"
#include "platform/port_io.h"

namespace mc {

class ParallelPort {
 public:
  // Pauses between register accesses: the recovery after every register
  // write and the longer one that opens a device or status cycle.
  struct Pauses {
    std::uint32_t recovery_us = 1;
    std::uint32_t lead_us = 9;
  };
  ParallelPort(PortIo& io, Clock& clock, const PcBios& bios);
  ParallelPort(PortIo& io, Clock& clock, const PcBios& bios, const Pauses& pauses);
  virtual ~ParallelPort() = default;
  ParallelPort(const ParallelPort&) = delete;
  ParallelPort& operator=(const ParallelPort&) = delete;

  // Port choice and initialisation.
  void zz_port(const char* name);  // "0", "1", "2"; anything else: automatic
  void zz_pint();                  // automatic choice only
  void zz_bdir(const char* name);  // PS/2 built-in port to bidirectional mode
  void zz_boff();                  // restore the PS/2 option register

  // Whether the port answers at its base: its control register keeps
  // what is written (the kernel's read-back test, on the four pin bits).
  // A port that does not is not driven further; absence() says what was
  // read, with the port layer's word on it.
  bool present() const { return present_; }
  const std::string& absence() const { return absence_; }
  // Whether the port reads its data lines, without a fight on them: first,
  // with the direction bit at input and the copier silent, a port whose
  // reads give back its latch still drives the lines (an SPP port, a card
  // in its standard mode, or a half-PS/2 port whose drivers the copier
  // would overpower) and is never asked for an answer; then two status
  // reads after two other latch bytes must agree, since the copier's byte
  // cannot follow the latch. Call after zz_port, before any device read.
  enum class DataLines { bidirectional, drives_latch, follows_latch };
  DataLines check_data_lines();
  // What a failed check says (nullptr for a bidirectional port).
  static const char* data_lines_fault(DataLines verdict);
  // Whether the port's registers were had when it was chosen, and why not.
  bool claimed() const { return claimed_; }
  const std::string& claim_error() const { return claim_error_; }
  // The address of the port's base in messages (where the port layer led
  // the driver's base).
  std::uint16_t port_address() { return io_.address_of(data_port); }
  // Why a copier status word is none a copier gives ("" otherwise): all
  // ones (nothing drives the lines: no cable, no copier, no card) or all
  // zeros. A word with no type in its top four bits otherwise is left to
  // the tools' presence test.
  std::string status_fault(std::uint16_t stat);

  // The base address that zz_port picks for an option text on this PC.
  std::uint16_t choose_base(const char* name) const;
  std::uint16_t automatic_base() const;

  // Port cycles.
  std::uint8_t zz_rddv();                           // device read
  std::uint8_t zz_rdst();                           // status read
  void zz_wrdv(std::uint8_t b);                     // device write
  void zz_wrdvd(std::uint8_t b, std::uint16_t ms);  // timed device write (programming pulse)
  void zz_wrct();                                   // write-control cycle with zzb_ctrl

  // Latch routines.
  void zz_sdev(std::uint16_t d);
  void zz_sred(std::uint16_t n);
  void zz_smr();
  void zz_cmr();
  void zz_spgm();
  void zz_cpgm();
  void zz_ppgm();
  void zz_sled(std::uint16_t mask);
  void zz_csel(std::uint16_t lines);
  void zz_pset(std::uint16_t state);
  void zz_iclw();
  void zz_iclt();

  // Power latch (device 1) with its current image.
  void write_power_latch();
  // Sets or clears the master slot enable (power latch bit 4) and writes
  // the power latch.
  void set_master_enable(bool on);
  // Whether a port was opened (the lines are driven only after that), and
  // whether the packs are under power (a power state other than 0).
  bool is_open() const { return data_port != 0 && present_ && claimed_; }
  bool powered() const { return is_open() && (zzb_ctl2 & 0x03) != 0; }

  // Delay calibration and waits.
  void zz_sint();  // measure passes per tick into zzl_tcount
  // Passes per tick to passes per millisecond (x 182 / 10000). The product
  // is formed in 64 bits, so no pass count can overflow it.
  static std::uint32_t scale_tcount(std::uint32_t passes_per_tick);  // passes per ms
  virtual void zz_wmms(std::uint16_t n);

  // Buffer block in "conventional memory": paragraphs of 16 bytes.
  int zz_smem(std::uint16_t paragraphs);
  void zz_rmem();
  void zz_cptm(std::uint32_t offset, const std::uint8_t* src, std::uint16_t n);
  void zz_cpfm(std::uint32_t offset, std::uint8_t* dst, std::uint16_t n);

  // A byte offset in the block as a segment and an offset within it.
  struct FarAddress {
    std::uint16_t segment;
    std::uint16_t offset;
  };
  static FarAddress far_address(std::uint16_t base, std::uint32_t offset);
  // Segment the buffer block is placed at when allocated.
  static constexpr std::uint16_t kBlockSegment = 0x2000;
  std::uint32_t block_size() const { return static_cast<std::uint32_t>(memory_.size()); }

  // Power-state settling table (ms), [from][to].
  static const std::uint16_t kSettle[4][4];

  // Driver state.
  std::uint16_t data_port = 0;
  std::uint16_t control_port = 0;
  std::uint8_t zzb_prtb = 0x26;
  std::uint8_t zzb_ctrl = 0x02;
  std::uint8_t zzb_ctl2 = 0x00;
  std::uint8_t saved_option = 0;
  std::uint32_t zzl_tcount = 0;
  std::uint16_t zzi_base = 0;

 protected:
  // Port initialisation at a base address (control register, control
  // latch, LEDs, select lines, power latch).
  void initialise(std::uint16_t base);
  // The kernel's read-back test of the control register.
  bool follows_control();
  PortIo& io_;
  bool claimed_ = true;
  std::string claim_error_;
  bool present_ = true;
  std::string absence_;
  Clock& clock_;

 private:
  // One register write followed by the I/O recovery pause.
  void out_control(std::uint8_t value);
  void out_data(std::uint8_t value);
  void out_setup(std::uint16_t port, std::uint8_t value);
  void lead_pause();  // the longer pause that opens a data cycle

  // The cycles and latch loads without the break check, so that a routine
  // made of several cycles is never cut in the middle.
  std::uint8_t device_read();
  std::uint8_t status_read();
  void device_write(std::uint8_t b, std::uint16_t pulse_ms, bool timed);
  void write_control();
  void select_device(std::uint16_t d);
  void settle(std::uint16_t ms);

  std::uint8_t enter_setup();
  void leave_setup();
  // Index of a copy of n bytes at offset into memory_, or -1 when it does
  // not lie inside the block.
  std::int64_t block_index(std::uint32_t offset, std::uint16_t n) const;

  PcBios bios_;
  Pauses pauses_;
  std::vector<std::uint8_t> memory_;  // the buffer block's host storage
};

}  // namespace mc
