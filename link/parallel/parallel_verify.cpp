// SPDX-License-Identifier: GPL-2.0-or-later
// Copying from the read pack to the targets, and verifying the targets,
// over the parallel port driver.
#include <algorithm>

#include "link/parallel/parallel_pack_access.h"
#include "pack/slots.h"

namespace mc {

namespace {}  // namespace

int ParallelPackAccess::zz_pcpy(std::uint32_t n, const Progress& rout) {
  settle_write_run();
  while (n != 0) {
    const std::uint16_t k = static_cast<std::uint16_t>(std::min(n, kTransfer));
    // With no read slot the buffer would hold stale bytes: write nothing.
    if (zz_read(st.zzt_buff.data(), k) != 0) return R_NOSEL;
    const int r = zz_writ(st.zzt_buff.data(), k, rout);
    if (r != 0) return r;
    n -= k;
    zz_radd(st.zzl_radd);  // the write moved the shared address lines
  }
  return 0;
}

int ParallelPackAccess::zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf,
                                std::uint16_t sum) {
  settle_write_run();
  const std::int16_t rsel = st.zzi_rsel;
  const std::uint16_t rtyp = st.zzi_rtyp;
  const std::uint32_t radd = st.zzl_radd;
  const std::uint32_t wadd = st.zzl_wadd;

  // The good targets: the internal RAM, or the slots still good.
  std::int16_t targets[9];
  int count = 0;
  if (st.zzi_wsel == 0) {
    targets[count++] = kInternalRam;
  } else {
    for (int slot : copier_slots()) {
      if (slot_record(st.zzs_pk, slot).res == R_GOOD)
        targets[count++] = static_cast<std::int16_t>(slot);
    }
  }
  const auto mark = [this](std::int16_t slot) { slot_record(st.zzs_pk, slot).res = R_FVERY; };

  const bool from_source = mode == 0 || mode == 1;
  const bool by_sum = mode != 0 && mode != 2;
  if ((from_source && rsel == -1) || (mode == 2 && buf == nullptr && n != 0)) {
    // Nothing to compare with: no target can pass.
    for (int t = 0; t < count; ++t) mark(targets[t]);
  } else if (by_sum) {
    if (mode == 1) {
      zz_chek(n);
      sum = st.zzu_chek;
    }
    st.zzi_rtyp = st.zzi_wtyp;
    for (int t = 0; t < count; ++t) {
      if (zz_rsel(targets[t]) != 0) continue;
      zz_radd(wadd);
      zz_chek(n);
      if (st.zzu_chek != sum) mark(targets[t]);
    }
  } else {
    for (int t = 0; t < count; ++t) {
      for (std::uint32_t p = 0; p < n;) {
        const std::uint16_t k = static_cast<std::uint16_t>(std::min(n - p, kTransfer));
        const std::uint8_t* reference = nullptr;
        if (mode == 0) {
          st.zzi_rtyp = rtyp;
          zz_rsel(rsel);
          zz_radd(radd + p);
          zz_read(st.zzt_buff.data(), k);
          reference = st.zzt_buff.data();
        } else {
          reference = buf + p;
        }
        st.zzi_rtyp = st.zzi_wtyp;
        if (zz_rsel(targets[t]) != 0) break;  // its record holds the header verdict
        zz_radd(wadd + p);
        if (zz_verf(reference, k) != 0) {
          mark(targets[t]);
          break;
        }
        p += k;
      }
    }
  }

  // Re-reading the source's header rewrites its record; when the source
  // is itself one of the targets, its mark must outlive that.
  st.zzi_rtyp = rtyp;
  const std::size_t source = rsel >= 0 && rsel <= 9 ? static_cast<std::size_t>(rsel) : 9;
  const bool source_marked = st.zzs_pk[source].res == R_FVERY;
  const int result = zz_rsel(rsel);
  if (source_marked) st.zzs_pk[source].res = R_FVERY;
  return result;
}

int ParallelPackAccess::zz_verf(const std::uint8_t* buf, std::uint16_t n) {
  settle_write_run();
  if (st.zzi_rsel == -1) return R_NOSEL;
  port_.zz_pset(1);
  select_data_device();
  int result = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (port_.zz_rddv() != buf[i]) {
      result = 1;
      break;
    }
    advance_read();
  }
  port_.zz_pset(1);
  return result;
}

std::int32_t ParallelPackAccess::zz_chek(std::uint32_t n) {
  settle_write_run();
  if (st.zzi_rsel == -1) return R_NOSEL;
  port_.zz_pset(1);
  select_data_device();
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    sum = static_cast<std::uint16_t>(sum + port_.zz_rddv());
    advance_read();
  }
  port_.zz_pset(1);
  st.zzu_chek = sum;
  return sum;
}

}  // namespace mc
