// SPDX-License-Identifier: GPL-2.0-or-later
// The members of PackAccess that every link shares: byte and word reads and
// the record walk, and the forward window over a pack.
#include "pack/pack_access.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pack/geometry.h"
#include "pack/record_cursor.h"
#include "pack/slots.h"

namespace mc {

std::uint8_t PackAccess::zz_rbyt() {
  std::uint8_t b = 0;
  zz_read(&b, 1);
  return b;
}

std::uint16_t PackAccess::zz_rwrd() {
  std::uint8_t b[2] = {0, 0};
  zz_read(b, 2);
  return static_cast<std::uint16_t>((b[0] << 8) + b[1]);
}

int PackAccessBase::write_in_place(std::uint32_t address, std::uint8_t byte) {
  zz_wadd(address);
  return zz_writ(&byte, 1, Progress{});
}

int PackAccess::zz_fend() {
  // The walk stays inside the pack: a record chain that runs past its last
  // byte has no end marker, and going on would wrap through the header.
  const std::uint32_t limit = type_size(st.zzi_rtyp);
  zz_radd(PACK_DATA_START);
  for (;;) {
    if (st.zzl_radd >= limit) return R_BSTRC;
    std::uint8_t pair[2] = {0, 0};  // stays 0 (a bad record) if nothing is selected
    zz_read(pair, 2);
    const std::uint8_t length = pair[0];
    const std::uint8_t type = pair[1];
    if (length == REC_END) {
      st.zzl_fend = st.zzl_radd - 2;
      return R_GOOD;
    }
    if (length == 0) return R_BSTRC;
    if (type == 0xFF) continue;  // a two-byte item with no data
    if (type == REC_LONG) {
      std::uint8_t n[2] = {0, 0};
      zz_read(n, 2);
      zz_skip(static_cast<std::uint16_t>((n[0] << 8) + n[1]));
    } else {
      zz_skip(length);
    }
  }
}

bool pk_alike_targets(const PackState& st, std::uint16_t& mask, const SlotRecord*& first) {
  mask = 0;
  first = nullptr;
  for (int slot : copier_slots()) {
    const SlotRecord& r = slot_record(st.zzs_pk, slot);
    if (r.res != R_GOOD) continue;
    mask |= slot_bit(slot);
    if (first == nullptr) {
      first = &r;
    } else if (r.hed[0] != first->hed[0] || r.hed[1] != first->hed[1]) {
      return false;
    }
  }
  return first != nullptr;
}

int pk_window_read(PackAccess& zz, std::uint8_t* window, std::uint32_t& pos, std::uint32_t size,
                   std::uint8_t* out, std::uint32_t len) {
  if (len > PACK_WINDOW || pos > size || size - pos < len) return R_FRPAK;
  while (pos >= zz.st.zzl_radd) {
    if (zz.zz_read(window, PACK_WINDOW) != 0) return R_FRPAK;
  }
  const std::uint32_t offset = pos - (zz.st.zzl_radd - PACK_WINDOW);
  const std::uint32_t first = std::min(len, PACK_WINDOW - offset);
  std::memcpy(out, window + offset, first);
  if (first < len) {
    if (zz.zz_read(window, PACK_WINDOW) != 0) return R_FRPAK;
    std::memcpy(out + first, window, len - first);
  }
  pos += len;
  return 0;
}

int RecordCursor::next(RecordHead& head) {
  head.size = 0;
  if (!fits(2)) return kEnd;
  if (read(head.bytes, 2) != 0) return R_FRPAK;
  head.size = 2;
  if (!head.is_long()) return kHead;
  if (!fits(2)) return kCut;
  if (read(head.bytes + 2, 2) != 0) return R_FRPAK;
  head.size = 4;
  return kHead;
}

int RecordChain::next(RecordHead& head) {
  if (open_) {
    if (const int rc = pass_body(); rc != 0) return rc;
  }
  const int got = cursor_.next(head);
  if (got == RecordCursor::kEnd) return kFull;
  // A long record's head that the pack's end cuts cannot be read whole,
  // nor can anything that is no head.
  if (got != RecordCursor::kHead) return R_FRPAK;
  if (head.is_end()) {
    if (last_ == 0xFF) return kBroken;
    end_ = cursor_.pos() - 2;
    return kEnd;
  }
  if (head.is_broken()) return kBroken;
  open_ = true;
  if (head.is_long()) {
    body_ = head.body();
    last_ = head.bytes[3];
    return kLong;
  }
  last_ = head.type();
  if (head.type() == REC_DIR) {
    body_ = REC_DIR_LEN;
    return kEntry;
  }
  body_ = head.length();
  return kRecord;
}

int RecordChain::read_body(std::uint8_t* out) {
  open_ = false;
  if (cursor_.read(out, body_) != 0) return R_FRPAK;
  if (body_ > 0) last_ = out[body_ - 1];
  return 0;
}

int RecordChain::pass_body() {
  open_ = false;
  return cursor_.pass(body_, last_) != 0 ? R_FRPAK : 0;
}

namespace {

// Reads bytes the reading gave again where a segmented pack stands,
// without a new segment selection: true when they read the same. Where a
// read ran off the pack's last byte the segment register has wrapped
// (it keeps as many bits as the pack has segments; sizing counts a
// pack's segments by that wrap) and the header is read again at 0;
// where the read just moved it on from a segment, the first bytes it read
// there, read again before the move (check_segments_left); elsewhere the
// first bytes read in the segment where it stands, when they hold two
// values: a socket that reads one value everywhere (an
// empty one reads 0x00 here, 0xFF on many a real bus) never gives them.
bool same_where_it_stands(PackAccess& zz, const SlotRecord& r) {
  // The segment the read left, checked as it was left.
  if (zz.left_segment_read_same()) return true;
  const std::uint32_t at = zz.st.zzl_radd;
  if (at >> kSegmentShift == type_size(zz.st.zzi_rtyp) >> kSegmentShift) {
    std::array<std::uint8_t, 10> hed{};
    return zz.read_in_segment(0, hed.data(), static_cast<std::uint16_t>(hed.size())) == 0 &&
           hed == r.hed;
  }
  std::uint32_t from = 0;
  const std::uint8_t* kept = nullptr;
  const std::uint16_t n = zz.kept_since_positioned(from, kept);
  if (n == 0 || from >> kSegmentShift != at >> kSegmentShift) return false;
  if (std::all_of(kept, kept + n, [&](std::uint8_t b) { return b == kept[0]; })) return false;
  std::array<std::uint8_t, PACK_WINDOW> again{};
  if (n > again.size()) return false;
  return zz.read_in_segment(from, again.data(), n) == 0 &&
         std::equal(again.begin(), again.begin() + n, kept);
}

}  // namespace

bool pk_same_pack(PackAccess& zz, int slot) {
  SlotRecord& r = zz.st.zzs_pk[static_cast<std::size_t>(slot)];
  if (zz.st.zzi_rsel != slot) {
    const SlotRecord held = r;
    zz.zz_rtyp(0x80);
    zz.zz_rsel(static_cast<std::int16_t>(slot));
    const bool same = r.res == held.res && r.hed == held.hed;
    r = held;
    return same;
  }
  // On a segmented pack the header's segment costs a new selection and its
  // wait, unless what the pack gave where it stands reads the same again.
  // Where that fails the header decides.
  if (pt_segmented(zz.st.zzi_rtyp) && same_where_it_stands(zz, r)) return true;
  // The slot is still selected under the type its header gave: its header
  // is read without a new selection (and its wait for segment 0 on a pack
  // that is not segmented). The same bytes give the same verdict.
  zz.zz_radd(0);
  std::array<std::uint8_t, 10> hed{};
  if (zz.zz_read(hed.data(), static_cast<std::uint16_t>(hed.size())) != 0) return false;
  return hed == r.hed;
}

}  // namespace mc
