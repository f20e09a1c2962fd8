// SPDX-License-Identifier: GPL-2.0-or-later
// Target selection, pack sizing and pack programming over the parallel
// port driver.
#include <ctime>

#include "link/parallel/parallel_pack_access.h"
#include "pack/slots.h"

namespace mc {

namespace {

constexpr std::uint8_t kRamProbe = 0x01;  // a RAM pack's answer under master reset
constexpr std::uint16_t kMarkerPulseMs = 48;
// A RAM pack that is not segmented is blanked over its first 32 KiB
// before it is sized.
constexpr std::uint32_t kRamBlankBytes = 32 * 1024;

// The programming parameters of an EPROM write type from the geometry
// table, or null when there are none: sizes without programming (256 KiB)
// and types with bits 8-15 set are never pulsed, since pulses made up for
// an unknown part could damage it.
const Programming* programming_for(std::uint16_t type) {
  const PackGeometry* g = geometry_of_index(type & 0xFF1F);
  if (g == nullptr || g->programming.tries == 0) return nullptr;
  return &g->programming;
}

bool is_ram_type(std::uint16_t type) { return (type & PT_RAM) != 0; }
bool is_linear_type(std::uint16_t type) { return (type & PT_LINEAR) != 0; }

std::uint8_t not_mask(std::uint16_t mask) { return static_cast<std::uint8_t>(~mask & 0xFF); }

// Marks every target of the write selection R_FWRIT and ends the
// selection.
void drop_write_targets(PackState& st) {
  for (int slot : copier_slots()) {
    if (has_slot(static_cast<std::uint16_t>(st.zzi_wsel), slot))
      slot_record(st.zzs_pk, slot).res = R_FWRIT;
  }
  st.zzi_wsel = -1;
}

void report(const Progress& rout, std::uint32_t address) {
  if (rout) rout(address, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Target selection

void ParallelPackAccess::zz_wsel(std::uint16_t mask) {
  settle_write_run();
  port_.zz_pset(1);
  st.zzi_wtmp = mask;
  forget_kept();
  mark_write_selection(st.zzs_pk, mask);
}

int ParallelPackAccess::zz_wlon(std::uint16_t type) {
  settle_write_run();
  const std::int16_t rsel = st.zzi_rsel;
  const std::uint16_t rtyp = st.zzi_rtyp;
  const std::uint32_t radd = st.zzl_radd;

  st.zzi_rtyp = type;
  bool failed = false;
  if (st.zzi_wtmp == 0) {
    zz_rsel(kInternalRam);
  } else {
    for (int slot : copier_slots()) {
      if (!has_slot(st.zzi_wtmp, slot)) continue;
      if (zz_rsel(static_cast<std::int16_t>(slot)) != 0) failed = true;
    }
  }
  // Only the state is put back; the copier stays where the header reads
  // left it, so the caller positions the read pack again before reading.
  st.zzi_rsel = rsel;
  st.zzi_rtyp = rtyp;
  st.zzl_radd = radd;

  if (st.zzi_wtmp == 0) return st.zzs_pk[kInternalRam].res != R_GOOD ? 1 : 0;
  if (failed) return 1;
  return zz_csam(type);
}

int ParallelPackAccess::zz_csam(std::uint16_t type) {
  settle_write_run();
  std::uint16_t mask = 0;
  const SlotRecord* reference = nullptr;
  if (!pk_alike_targets(st, mask, reference)) return 1;

  st.zzi_wsel = static_cast<std::int16_t>(mask);
  port_.set_master_enable(false);
  port_.zz_sled(mask);
  port_.zz_csel(not_mask(mask));
  st.zzi_wtyp =
      (type & PT_HEADER) != 0 ? write_type_from_header(reference->hed[0], reference->hed[1]) : type;
  return 0;
}

// ---------------------------------------------------------------------------
// Sizing

int ParallelPackAccess::zz_size(std::uint16_t flag) {
  settle_write_run();
  if (st.zzi_wtmp == 0) {
    SlotRecord& ram = st.zzs_pk[kInternalRam];
    ram.res = R_GOOD;
    ram.hed[0] = kInternalRamFlags;
    ram.hed[1] = kInternalRamSizeByte;
    st.zzi_wsel = 0;
    st.zzi_wtyp = kInternalRamType;
  } else {
    zz_bl7f();
    for (int slot : copier_slots()) {
      SlotRecord& r = slot_record(st.zzs_pk, slot);
      if (r.res != R_GOOD) continue;
      const int index = static_cast<int>(slot_index(slot));
      if ((r.hed[0] & HF_EPROM) != 0) {
        port_.zz_pset(0);
        port_.zz_pset(2);
        zz_sizp(index, r);
        port_.zz_pset(0);
        port_.zz_pset(1);
      } else {
        zz_sizr(index, r);
      }
    }
    if (zz_csam(PT_HEADER) != 0) return 1;
  }
  if (flag == 0) return 0;

  const SlotRecord* model = &st.zzs_pk[kInternalRam];
  for (int slot : copier_slots()) {
    if (slot_record(st.zzs_pk, slot).res == R_GOOD) {
      model = &slot_record(st.zzs_pk, slot);
      break;
    }
  }
  std::uint8_t date[6];
  zz_date(date);
  std::uint8_t image[FRESH_PACK_BYTES];
  fresh_pack_image(image, model->hed[0], model->hed[1], date);

  zz_wadd(0);
  return zz_writ(image, sizeof image, Progress{}) != 0 ? 1 : 0;
}

void ParallelPackAccess::zz_bl7f() {
  for (std::size_t n = 1; n <= 8; ++n) st.zzs_pk[n].hed[0] = kUnexaminedFlags;

  port_.zz_pset(1);
  port_.zz_sled(st.zzi_wtmp);
  port_.zz_csel(not_mask(st.zzi_wtmp));
  port_.zz_sdev(kDevicePacks);
  port_.zz_iclw();
  port_.zz_smr();
  port_.zz_wrdv(0);  // under master reset: segment 0 of segmented packs

  // Under master reset a RAM pack answers with its kind.
  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(st.zzs_pk, slot);
    if (r.res != R_GOOD) continue;
    port_.zz_sred(static_cast<std::uint16_t>(slot_index(slot)));
    if (port_.zz_rddv() == kRamProbe) r.hed[0] &= static_cast<std::uint8_t>(~HF_EPROM);
  }
  port_.zz_cmr();

  std::uint16_t blow = 0;
  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(st.zzs_pk, slot);
    if (r.res != R_GOOD || (r.hed[0] & HF_EPROM) == 0) continue;
    port_.zz_sred(static_cast<std::uint16_t>(slot_index(slot)));
    const std::uint8_t v = port_.zz_rddv();
    if ((v & st.zzi_7f) == st.zzi_7f) {
      blow |= slot_bit(slot);
    } else {
      r.res = v != 0 ? R_NBLNK : R_NPRES;
    }
  }

  if (blow != 0) {
    port_.zz_cpgm();
    port_.zz_smr();
    port_.zz_cmr();
    port_.zz_pset(3);
    port_.zz_csel(not_mask(blow));
    port_.zz_sdev(kDevicePacks);
    port_.zz_wrdvd(static_cast<std::uint8_t>(st.zzi_7f), kMarkerPulseMs);
    port_.zz_spgm();
    port_.zz_pset(1);
  }
  port_.zz_sled(0);
}

void ParallelPackAccess::select_sizing(int index) {
  const std::size_t i = static_cast<std::size_t>(index);
  port_.zz_sled(zzi_mask[i]);
  port_.zz_csel(zzi_imsk[i]);
  port_.zz_sred(static_cast<std::uint16_t>(index));
  port_.zz_sdev(kDevicePacks);
}

void ParallelPackAccess::zz_sizp(int index, SlotRecord& r) {
  const std::uint8_t marker = static_cast<std::uint8_t>(st.zzi_7f);
  select_sizing(index);
  zz_rseg(0);

  // The first page: the marker at address 0, blank after it.
  for (std::uint32_t k = 0; k < kPageBytes; ++k) {
    const std::uint8_t v = port_.zz_rddv();
    if (v != 0xFF) {
      if (k > 0) {
        r.res = R_NBLNK;
        return;
      }
      if (v != marker) {
        r.res = R_FWRIT;
        return;
      }
    }
    port_.zz_iclt();
  }

  // A counter of 8 bits is back at the marker: the pack is paged.
  if (port_.zz_rddv() == marker) {
    port_.zz_ppgm();
    if (port_.zz_rddv() != 0xFF) {
      r.res = R_NBLNK;
      return;
    }
    r.hed[0] |= HF_PAGED;
  }

  // Read on until the counter wraps back to the marker, within what a
  // counter addresses.
  for (std::uint32_t j = 1; j <= kLinearLimit / kPageBytes; ++j) {
    for (std::uint32_t k = 0; k < kPageBytes; ++k) {
      const std::uint8_t v = port_.zz_rddv();
      if (v != 0xFF) {
        if (k != 0 || v != marker) {
          r.res = R_NBLNK;
          return;
        }
        if (j == kSegmentPages) {
          zz_rseg(1);
          if (port_.zz_rddv() == 0xFF) {
            const std::uint8_t s = zz_cseg();
            if (s == 0) {
              r.res = R_NBLNK;
            } else {
              r.hed[1] = s;
            }
            return;
          }
        }
        // A wrap comes after a whole number of 8 KiB, at the size of a
        // slot pack that is not segmented; the marker's value anywhere else
        // is a used byte.
        const PackGeometry* g =
            j % kUnitPages == 0 ? geometry_of_size_byte(static_cast<std::uint8_t>(j / kUnitPages))
                                : nullptr;
        if (g != nullptr && g->slot_pack && !g->segmented) {
          r.hed[1] = g->size_byte;
        } else {
          r.res = R_NBLNK;
        }
        return;
      }
      port_.zz_iclt();
    }
    port_.zz_ppgm();
  }
  r.res = R_NBLNK;
}

std::uint8_t ParallelPackAccess::zz_cseg() {
  // Segments are counted up to 64; a wrap gives the size byte of that many
  // segments when it is a power of two up to 128.
  constexpr std::uint32_t kMaxSegments = 64;
  constexpr std::uint32_t kMaxSizeByte = 128;
  for (std::uint32_t s = 1; s <= kMaxSegments; ++s) {
    const std::uint8_t v = port_.zz_rddv();
    if (v != 0xFF) {
      if (v == 0x00 || v == st.zzi_7f) {
        const std::uint32_t size = kSegmentUnits * s;
        return (size & (size - 1)) == 0 && size <= kMaxSizeByte ? static_cast<std::uint8_t>(size)
                                                                : 0;
      }
      return 0;
    }
    for (std::uint32_t page = 0; page < kSegmentPages; ++page) {
      for (std::uint32_t k = 0; k < kPageBytes; ++k) {
        if (port_.zz_rddv() != 0xFF) return 0;
        port_.zz_iclt();
      }
      port_.zz_ppgm();
    }
    zz_rseg(static_cast<std::uint16_t>(s + 1));
  }
  return 0;
}

void ParallelPackAccess::zz_sizr(int index, SlotRecord& r) {
  const std::uint8_t marker = static_cast<std::uint8_t>(st.zzi_7f);
  select_sizing(index);

  // A pack that keeps segments 0 and 1 apart is segmented.
  zz_rseg(0);
  port_.zz_wrdv(marker);
  zz_rseg(1);
  port_.zz_wrdv(0xFF);
  zz_rseg(0);
  if (port_.zz_rddv() == marker) {
    for (std::uint16_t s = 0; s < segmented_geometry().segments(); ++s) {
      zz_rseg(s);
      zz_wffs(kSegmentPages);
    }
  } else {
    zz_wffs(kRamBlankBytes / kPageBytes);
  }
  zz_rseg(0);
  port_.zz_wrdv(marker);
  zz_sizp(index, r);
}

void ParallelPackAccess::zz_wffs(std::uint16_t pages) {
  for (std::uint16_t p = 0; p < pages; ++p) {
    for (std::uint32_t k = 0; k < kPageBytes; ++k) {
      port_.zz_wrdv(0xFF);
      port_.zz_iclt();
    }
    port_.zz_ppgm();
  }
}

void ParallelPackAccess::zz_date(std::uint8_t* buf) { pack_date_now(buf); }

// ---------------------------------------------------------------------------
// Programming

void ParallelPackAccess::zz_wadd(std::uint32_t address) { st.zzl_wadd = address; }

void ParallelPackAccess::zz_wtyp(std::uint16_t type) { st.zzi_wtyp = type; }

void ParallelPackAccess::begin_write_run() {
  settle_write_run();
  run_open_ = true;
}

void ParallelPackAccess::end_write_run() {
  run_open_ = false;
  settle_write_run();
}

void ParallelPackAccess::settle_write_run() {
  if (!run_live_) return;
  // Held until it is settled: a break raised here leaves it to the next
  // operation.
  port_.zz_pset(1);
  port_.zz_spgm();
  run_live_ = false;
}

int ParallelPackAccess::zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) {
  const std::uint16_t type = st.zzi_wtyp;
  // A write that goes on where the run's last one ended finds its targets
  // as that one left them.
  const bool resume =
      run_live_ && st.zzi_wsel == run_sel_ && type == run_type_ && st.zzl_wadd == run_wadd_;
  if (!resume) settle_write_run();
  run_live_ = false;
  if (st.zzi_wsel == -1) return 1;

  if (st.zzi_wsel == 0) {
    // The internal RAM: plain writes, no power change, no read-back.
    port_.zz_sdev(kDeviceInternalRam);
    port_.zz_iclw();
    port_.zz_smr();
    port_.zz_cmr();
    port_.zz_sred(static_cast<std::uint16_t>(st.zzl_wadd >> kBankShift));
    for (std::uint32_t p = (st.zzl_wadd >> kPageShift) & kBankPageMask; p != 0; --p)
      port_.zz_ppgm();
    for (std::uint32_t k = st.zzl_wadd & kPageMask; k != 0; --k) port_.zz_iclt();
    report(rout, st.zzl_wadd);
    for (std::uint32_t i = 0; i < n; ++i) {
      port_.zz_wrdv(buf[i]);
      ++st.zzl_wadd;
      port_.zz_iclt();
      if ((st.zzl_wadd & kPageMask) == 0) {
        port_.zz_ppgm();
        report(rout, st.zzl_wadd);
      }
      if ((st.zzl_wadd & kBankMask) == 0) {
        port_.zz_sred(static_cast<std::uint16_t>(st.zzl_wadd >> kBankShift));
      }
    }
    report(rout, st.zzl_wadd);
    return 0;
  }

  const bool eprom = !is_ram_type(type);
  if (eprom && programming_for(type) == nullptr) {
    drop_write_targets(st);
    return 1;
  }

  if (!resume) position_write(type, eprom);
  const int r = zz_blow(buf, n, rout);
  if (run_open_ && r == 0 && st.zzi_wsel > 0) {
    // Held for the next write of the run.
    run_live_ = true;
    run_sel_ = st.zzi_wsel;
    run_type_ = type;
    run_wadd_ = st.zzl_wadd;
    return r;
  }
  port_.zz_pset(1);
  port_.zz_spgm();
  return r;
}

void ParallelPackAccess::position_write(std::uint16_t type, bool eprom) {
  forget_kept();  // the address lines move, and the bytes may change
  const std::uint16_t sel = static_cast<std::uint16_t>(st.zzi_wsel);
  port_.zz_sled(sel);
  port_.zz_csel(not_mask(sel));
  port_.zz_sdev(kDevicePacks);
  port_.zz_cpgm();
  port_.zz_iclw();

  const bool segmented = pt_segmented(type);
  std::uint32_t m = st.zzl_wadd & kCounterMask;
  if (segmented) {
    zz_rseg(static_cast<std::uint16_t>(st.zzl_wadd >> kSegmentShift));
    m &= kSegmentMask;
  } else {
    port_.zz_smr();
    port_.zz_cmr();
  }
  if (!is_linear_type(type)) {
    for (std::uint32_t p = m >> kPageShift; p != 0; --p) port_.zz_ppgm();
    m &= kPageMask;
  }
  for (; m != 0; --m) port_.zz_iclt();

  if (eprom) {
    port_.zz_pset(3);
    port_.zz_sdev(kDevicePacks);
  }
}

int ParallelPackAccess::write_in_place(std::uint32_t address, std::uint8_t byte) {
  settle_write_run();
  const int r = PackAccessBase::write_in_place(address, byte);
  zz_radd(st.zzl_radd);
  return r;
}

int ParallelPackAccess::zz_blow(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) {
  report(rout, st.zzl_wadd);
  const std::uint16_t type = st.zzi_wtyp;
  const bool ram = is_ram_type(type);
  const bool segmented = pt_segmented(type);
  const Programming* programming = ram ? nullptr : programming_for(type);
  if (!ram && programming == nullptr) {
    drop_write_targets(st);
    report(rout, st.zzl_wadd);
    return 1;
  }

  int result = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t b = buf[i];
    if (b != 0xFF) {
      if (ram) {
        port_.zz_wrdv(b);
      } else {
        const std::uint16_t tries = programming->tries;
        std::uint16_t t = 1;
        while (t <= tries) {
          port_.zz_wrdvd(b, 1);
          if (zz_bver(b, t == tries) == 0) break;
          ++t;
        }
        if (st.zzi_wsel == 0) {  // every target dropped
          st.zzi_wsel = -1;
          result = 1;
          break;
        }
        const std::uint16_t factor = programming->factor;
        port_.zz_wrdvd(b, factor != 0 ? static_cast<std::uint16_t>(factor * t) : 2);
      }
    }

    ++st.zzl_wadd;
    port_.zz_iclt();
    if ((st.zzl_wadd & kPageMask) == 0) {
      port_.zz_ppgm();
      report(rout, st.zzl_wadd);
    }
    if (segmented && (st.zzl_wadd & kSegmentMask) == 0) {
      port_.zz_pset(1);
      port_.zz_sdev(kDevicePacks);
      port_.zz_smr();
      port_.zz_wrdv(static_cast<std::uint8_t>(st.zzl_wadd >> kSegmentShift));
      port_.zz_cmr();
      if (!ram) {
        port_.zz_pset(3);
        port_.zz_sdev(kDevicePacks);
      }
    }
  }
  report(rout, st.zzl_wadd);
  return result;
}

int ParallelPackAccess::zz_bver(std::uint8_t byte, bool allow) {
  const bool linear = is_linear_type(st.zzi_wtyp);
  if (linear) port_.zz_spgm();  // programming line idle while reading

  const std::uint16_t targets = static_cast<std::uint16_t>(st.zzi_wsel);
  int result = 0;
  for (int slot : copier_slots()) {
    if (!has_slot(targets, slot)) continue;
    port_.zz_sred(static_cast<std::uint16_t>(slot_index(slot)));
    if (port_.zz_rddv() != byte) {
      result = 1;
      if (allow) {
        st.zzi_wsel = static_cast<std::int16_t>(st.zzi_wsel & all_slots_but(slot));
        slot_record(st.zzs_pk, slot).res = R_FWRIT;
      }
    }
  }
  if (result != 0 && allow) {
    // The dropped slots get no more pulses and their LEDs go out.
    const std::uint16_t sel = static_cast<std::uint16_t>(st.zzi_wsel);
    port_.zz_sled(sel);
    port_.zz_csel(not_mask(sel));
    port_.zz_sdev(kDevicePacks);
  }
  if (linear) port_.zz_cpgm();
  return result;
}

}  // namespace mc
