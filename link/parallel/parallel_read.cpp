// SPDX-License-Identifier: GPL-2.0-or-later
// Pack selection and reading over the parallel port driver.
#include <cerrno>
#include <cstdio>
#include <string>

#include "link/parallel/parallel_pack_access.h"
#include "pack/slots.h"

namespace mc {

namespace {

constexpr std::uint16_t kDeviceMaster = 5;
constexpr std::uint16_t kSegmentWaitMs = 100;

}  // namespace

// ---------------------------------------------------------------------------
// Connection

void ParallelPackAccess::zz_sint() { port_.zz_sint(); }

void ParallelPackAccess::zz_bdir(const char* port) { port_.zz_bdir(port); }

void ParallelPackAccess::zz_boff() { port_.zz_boff(); }

void ParallelPackAccess::scale_delay_calibration() {
  // Converts in place, so run it once per zz_sint: 10000 becomes 182, and a second call would make
  // that 3.
  port_.zzl_tcount = ParallelPort::scale_tcount(port_.zzl_tcount);
}

void ParallelPackAccess::leave_safe() {
  // Before a port is chosen no line is driven, and nothing is under power.
  if (port_.is_open()) zz_poff();
}

bool ParallelPackAccess::powered() const { return port_.powered(); }

int ParallelPackAccess::zz_port(const char* port) {
  port_.zz_port(port);
  if (!port_.claimed()) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, port_.claim_error().c_str());
    return 1;
  }
  // No port at that address: nothing there can carry a copier.
  if (!port_.present()) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, port_.absence().c_str());
    return R_NOCOP;
  }
  // Every cycle completes whether or not a copier answers; but a port that
  // cannot read its data lines would read back its own bytes as the
  // copier's.
  if (const char* fault = ParallelPort::data_lines_fault(port_.check_data_lines());
      fault != nullptr) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, fault);
    return 1;
  }
  // A status no copier gives: the run ends here, naming the port. The
  // clock line is left low, as the port was opened.
  zz_gtst();
  port_.zz_iclw();
  if (st.zzu_stat == 0xFFFF) {
    const std::string fault = port_.status_fault(st.zzu_stat);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, fault.c_str());
    return R_NOCOP;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Selection

int ParallelPackAccess::zz_rsel(std::int16_t slot) {
  settle_write_run();
  port_.zz_pset(1);
  st.zzi_rsel = slot;
  forget_kept();
  if (slot >= kFirstSlot && slot <= kLastSlot) {
    port_.zz_sled(slot_bit(slot));
    port_.zz_sred(static_cast<std::uint16_t>(slot_index(slot)));
    port_.zz_csel(all_slots_but(slot));
  } else if (slot == 0) {
    port_.set_master_enable(true);
  } else {
    st.zzi_rsel = kInternalRam;
  }

  SlotRecord& r = st.zzs_pk[static_cast<std::size_t>(st.zzi_rsel)];
  r.res = R_GOOD;
  const std::uint16_t asked = st.zzi_rtyp;
  const bool from_header = type_from_header_asked(asked);
  if (from_header) st.zzi_rtyp = header_probe_type();  // positions through segment 0

  zz_radd(0);
  zz_read(r.hed.data(), static_cast<std::uint16_t>(r.hed.size()));

  r.res = judge_header(r, from_header);
  if (from_header) st.zzi_rtyp = r.res == R_GOOD ? type_from_header(r) : asked;

  zz_radd(0);
  return r.res != R_GOOD ? 1 : 0;
}

void ParallelPackAccess::zz_rtyp(std::uint16_t type) { st.zzi_rtyp = type; }

// The LED, select and power latches use the same device field, so this must follow them before
// data is read.
void ParallelPackAccess::select_data_device() {
  const std::uint16_t device = st.zzi_rsel == kInternalRam ? kDeviceInternalRam
                               : st.zzi_rsel == 0          ? kDeviceMaster
                                                           : kDevicePacks;
  port_.zz_sdev(device);
}

// ---------------------------------------------------------------------------
// Positioning and reading

void ParallelPackAccess::zz_rseg(std::uint16_t segment) {
  settle_write_run();
  port_.zz_wmms(kSegmentWaitMs);
  port_.zz_smr();
  port_.zz_wrdv(static_cast<std::uint8_t>(segment));
  port_.zz_cmr();
  forget_kept();
}

void ParallelPackAccess::zz_radd(std::uint32_t address) { position_read(address, true); }

int ParallelPackAccess::read_in_segment(std::uint32_t address, std::uint8_t* buf, std::uint16_t n) {
  settle_write_run();
  if (st.zzi_rsel == -1) return 1;
  position_read(address, false);
  return zz_read(buf, n);
}

void ParallelPackAccess::position_read(std::uint32_t address, bool select_segment) {
  settle_write_run();
  st.zzl_radd = address;
  if (select_segment) forget_kept();
  port_.zz_iclw();
  std::uint32_t n = 0;
  if (st.zzi_rsel == kInternalRam) {
    port_.zz_sdev(kDeviceInternalRam);
    port_.zz_smr();
    port_.zz_cmr();
    port_.zz_sred(static_cast<std::uint16_t>(address >> kBankShift));  // bank
    for (std::uint32_t p = (address >> kPageShift) & kBankPageMask; p != 0; --p) port_.zz_ppgm();
    n = address & kPageMask;
  } else {
    select_data_device();
    const bool by_segment = segmented(st.zzi_rtyp);
    if (by_segment && select_segment) {
      zz_rseg(static_cast<std::uint16_t>(address >> kSegmentShift));
    } else {
      // A master reset alone: the counter restarts at 0 (of the segment
      // that the register holds, on a segmented pack).
      port_.zz_smr();
      port_.zz_cmr();
    }
    n = address & (by_segment ? kSegmentMask : kCounterMask);
    if ((st.zzi_rtyp & PT_LINEAR) == 0) {
      for (std::uint32_t p = n >> kPageShift; p != 0; --p) port_.zz_ppgm();
      n &= kPageMask;
    }
  }
  for (; n != 0; --n) port_.zz_iclt();
}

// The tests look at the address after the step: going from 0x3FFF to 0x4000 gives a clock step, a
// page pulse and, for a segmented type, a load of segment 1.
void ParallelPackAccess::advance_read() {
  ++st.zzl_radd;
  port_.zz_iclt();
  if ((st.zzl_radd & kPageMask) == 0) port_.zz_ppgm();
  // The internal RAM is addressed by banks whatever the read type says, as
  // zz_radd positions it.
  if (st.zzi_rsel == kInternalRam) {
    if ((st.zzl_radd & kBankMask) == 0) {
      port_.zz_sred(static_cast<std::uint16_t>(st.zzl_radd >> kBankShift));
    }
  } else if (segmented(st.zzi_rtyp)) {
    if ((st.zzl_radd & kSegmentMask) == 0) {
      zz_rseg(static_cast<std::uint16_t>(st.zzl_radd >> kSegmentShift));
    }
  }
}

int ParallelPackAccess::zz_read(std::uint8_t* buf, std::uint16_t n) {
  settle_write_run();
  if (st.zzi_rsel == -1) return 1;
  select_data_device();
  for (std::uint16_t i = 0; i < n; ++i) {
    buf[i] = port_.zz_rddv();
    keep(buf[i]);
    advance_read();
  }
  return 0;
}

int ParallelPackAccess::zz_skip(std::uint16_t n) {
  settle_write_run();
  for (std::uint16_t i = 0; i < n; ++i) advance_read();
  return 0;
}

// ---------------------------------------------------------------------------
// Power off and status

void ParallelPackAccess::zz_poff() {
  settle_write_run();
  port_.set_master_enable(false);
  port_.zz_sled(0);
  port_.zz_csel(0xFF);
  port_.zz_pset(0);
  st.zzi_rsel = -1;
  st.zzi_wsel = -1;
  forget_kept();
}

// Bit 15 moves to bit 12, 14 to 13 and so on: 0xC005 becomes 0x3005.
std::uint16_t ParallelPackAccess::status_from_raw(std::uint16_t raw) {
  std::uint16_t top = 0;
  for (int i = 0; i < 4; ++i) {
    if (raw & (0x8000 >> i)) top |= static_cast<std::uint16_t>(0x1000 << i);
  }
  return static_cast<std::uint16_t>((raw & 0x0FFF) | top);
}

// The clock level picks the byte, low for the high one. This moves the address clock without
// updating zzl_radd, so call zz_radd before reading on.
void ParallelPackAccess::zz_gtst() {
  settle_write_run();
  port_.zz_iclw();
  const std::uint8_t high = port_.zz_rdst();
  port_.zz_iclt();
  const std::uint8_t low = port_.zz_rdst();
  st.zzu_stat = status_from_raw(static_cast<std::uint16_t>((high << 8) | low));
}

}  // namespace mc
