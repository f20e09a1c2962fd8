// SPDX-License-Identifier: GPL-2.0-or-later
// The pack held in memory (image_pack.h).
#include "tools/mcimage/image_pack.h"

#include <algorithm>
#include <utility>

#include "pack/slots.h"

namespace mc {

// Serves pack reads and writes from a byte vector that stands in kSlot, while other slots read as
// zeros. The calls share st: zz_rsel sets the slot and address that zz_read and zz_skip move on,
// and a write goes through zz_wsel, then zz_wlon, whose zz_csam settles the selection zz_writ
// tests. Selection, write and compare failures return 1.
ImagePack::ImagePack(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  // Keeps at least one byte, since eprom() reads bytes_[0] unchecked.
  if (bytes_.empty()) bytes_.assign(1, 0xFF);
}

std::uint32_t ImagePack::capabilities() const {
  return Capability::byte_writes | Capability::byte_verify | Capability::header_size_index;
}

bool ImagePack::eprom() const { return (bytes_[0] & HF_EPROM) != 0; }

int ImagePack::zz_rsel(std::int16_t slot) {
  // Out-of-range slots share record 9, so the index stays valid.
  const int s = slot >= 0 && slot <= kLastSlot ? slot : 9;
  st.zzi_rsel = static_cast<std::int16_t>(s);
  SlotRecord& r = st.zzs_pk[static_cast<std::size_t>(s)];
  r.res = 0;
  if (s == kSlot) {
    for (std::uint32_t k = 0; k < 10; ++k) r.hed[k] = at(k);
  } else {
    r.hed.fill(0);  // an empty socket reads 0x00
  }
  const bool from_header = (st.zzi_rtyp & PT_HEADER) != 0;
  r.res = header_verdict(r.hed.data(), from_header);
  if (from_header && r.res == R_GOOD) st.zzi_rtyp = read_type_from_header(r.hed.data());
  // Reading starts just past the ten header bytes, even after a bad verdict.
  st.zzl_radd = 10;
  return r.res == R_GOOD ? 0 : 1;
}

int ImagePack::zz_read(std::uint8_t* buf, std::uint16_t n) {
  for (std::uint16_t k = 0; k < n; ++k) {
    buf[k] = st.zzi_rsel == kSlot ? at(st.zzl_radd) : 0x00;
    ++st.zzl_radd;
  }
  return 0;
}

int ImagePack::zz_skip(std::uint16_t n) {
  st.zzl_radd += n;
  return 0;
}

void ImagePack::zz_wsel(std::uint16_t mask) {
  st.zzi_wtmp = mask;
  for (int slot : copier_slots()) {
    SlotRecord& r = slot_record(st.zzs_pk, slot);
    r.res = has_slot(mask, slot) ? R_GOOD : R_NOSEL;
    r.hed[0] = 0x7A;
  }
}

int ImagePack::zz_wlon(std::uint16_t type) {
  const std::uint16_t rtyp = st.zzi_rtyp;
  for (int slot : copier_slots()) {
    if (!has_slot(st.zzi_wtmp, slot)) continue;
    // Set again for each slot, because zz_rsel replaces it with the type from a good header.
    st.zzi_rtyp = PT_HEADER;
    zz_rsel(static_cast<std::int16_t>(slot));
  }
  st.zzi_rtyp = rtyp;
  return zz_csam(type);
}

int ImagePack::zz_csam(std::uint16_t /*type*/) {
  std::uint16_t mask = 0;
  const SlotRecord* first = nullptr;
  const bool alike = pk_alike_targets(st, mask, first);
  // -1 marks no selection, which zz_writ refuses.
  st.zzi_wsel = mask != 0 ? static_cast<std::int16_t>(mask) : -1;
  if (first != nullptr) st.zzi_wtyp = write_type_from_header(first->hed[0], first->hed[1]);
  bool all = mask == st.zzi_wtmp;
  return alike && all ? 0 : 1;
}

int ImagePack::zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) {
  if (st.zzi_wsel < 0 || !has_slot(static_cast<unsigned>(st.zzi_wsel), kSlot)) return 1;
  SlotRecord& r = slot_record(st.zzs_pk, kSlot);
  for (std::uint16_t k = 0; k < n; ++k) {
    if (st.zzl_wadd >= bytes_.size()) {
      r.res = R_FWRIT;
      return 1;
    }
    std::uint8_t& cell = bytes_[st.zzl_wadd];
    // EPROM writes can only clear bits: 0xF0 over 0x0F leaves 0x00, which fails. The cell stays
    // changed and the address stays on it.
    const std::uint8_t now = eprom() ? static_cast<std::uint8_t>(cell & buf[k]) : buf[k];
    cell = now;
    if (now != buf[k]) {
      r.res = R_FWRIT;
      return 1;
    }
    ++st.zzl_wadd;
    if (rout && (st.zzl_wadd & 0xFF) == 0) rout(st.zzl_wadd, 0);
  }
  return 0;
}

// Compares from zzl_wadd without moving it: mode 3 checks a 16-bit wrapping sum, other modes the
// bytes, and a null buf there passes.
int ImagePack::zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf, std::uint16_t sum) {
  SlotRecord& r = slot_record(st.zzs_pk, kSlot);
  if (r.res != R_GOOD) return 1;
  bool same = true;
  if (mode == 3) {
    std::uint16_t s = 0;
    for (std::uint32_t k = 0; k < n; ++k) s = static_cast<std::uint16_t>(s + at(st.zzl_wadd + k));
    same = s == sum;
  } else if (buf != nullptr) {
    for (std::uint32_t k = 0; k < n && same; ++k) same = at(st.zzl_wadd + k) == buf[k];
  }
  if (!same) r.res = R_FVERY;
  return same ? 0 : 1;
}

}  // namespace mc
