// SPDX-License-Identifier: GPL-2.0-or-later
// The whole-pack copy: from the read pack onto every target, then verified.
// Written on the link's operations, so every link shares it.
#include <algorithm>
#include <array>

#include "pack/pack_access.h"

namespace mc {

namespace {

// The header of a target, built from the source's header for the target's
// write type.
std::array<std::uint8_t, 10> target_header(const std::array<std::uint8_t, 10>& source,
                                           std::uint16_t wtyp, std::uint32_t target_size,
                                           std::int16_t wprot) {
  std::array<std::uint8_t, 10> h = source;
  std::uint8_t flags = source[0] & static_cast<std::uint8_t>(~(HF_EPROM | HF_PAGED));
  if ((wtyp & PT_RAM) == 0) flags |= HF_EPROM;
  if ((wtyp & PT_LINEAR) == 0) flags |= HF_PAGED;
  if (wprot == 0) {
    flags |= HF_WRITABLE;
  } else if (wprot != -1) {
    flags &= static_cast<std::uint8_t>(~HF_WRITABLE);
  }
  h[0] = flags;
  h[1] = size_byte_of(target_size);
  // A RAM target always gets a fresh checksum. An EPROM target keeps the
  // source's checksum bytes as long as the bytes they cover are the
  // source's own; once the flags or the size have changed, those bytes
  // would no longer match the header, so it gets a fresh one too.
  const bool same = std::equal(h.begin(), h.begin() + 8, source.begin());
  if ((wtyp & PT_RAM) != 0 || !same) {
    const std::uint16_t sum = header_checksum(h.data());
    h[8] = static_cast<std::uint8_t>(sum >> 8);
    h[9] = static_cast<std::uint8_t>(sum);
  }
  return h;
}

}  // namespace

int PackAccess::zz_copy(std::uint16_t flag, const Progress& rout, std::int16_t wprot) {
  if (st.zzi_rsel < 0 || st.zzi_rsel > 9) return R_NOSEL;
  const auto verifying = [&rout]() {
    if (rout) rout(0, 1);
  };

  const bool header = (st.zzi_rtyp & PT_HEADER) != 0;
  std::uint32_t length = 0;
  if (header) {
    const int r = zz_fend();
    if (r != 0) return r;
    length = st.zzl_fend;
  } else {
    length = type_size(st.zzi_rtyp);
  }

  const std::uint32_t target_size = type_size(st.zzi_wtyp);
  if (length > target_size) return R_TSMAL;

  std::array<std::uint8_t, 10> h{};
  std::uint32_t start = 0;
  if (header) {
    h = target_header(st.zzs_pk[static_cast<std::size_t>(st.zzi_rsel)].hed, st.zzi_wtyp,
                      target_size, wprot);
    zz_wadd(0);
    const int r = zz_writ(h.data(), static_cast<std::uint16_t>(h.size()), rout);
    if (r != 0) return r;
    start = static_cast<std::uint32_t>(h.size());
    length -= start;
  }
  zz_radd(start);
  zz_wadd(start);

  const int r = zz_pcpy(length, rout);
  if (r != 0) return r;

  if (header) {
    zz_wadd(0);
    verifying();
    zz_vcpy(2, static_cast<std::uint32_t>(h.size()), h.data());
  }
  zz_radd(start);
  zz_wadd(start);
  verifying();
  return zz_vcpy(flag != 0 ? 1 : 0, length);
}

}  // namespace mc
