// SPDX-License-Identifier: GPL-2.0-or-later
// A pack held in memory, as the pack access of one copier slot: the bytes
// of an image or of a pack file, read and written through the same zz_
// operations the tools use on a copier, so that the tools' own walks and
// writes run on it unchanged. The pack stands in slot 1; every other
// socket is empty. Writes act as the pack's kind takes them: an EPROM's
// bits only go from 1 to 0 (a byte that would need a 0 made 1 again fails
// to program), a RAM pack stores what is written.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/pack_access.h"

namespace mc {

class ImagePack final : public PackAccessBase {
 public:
  static constexpr int kSlot = 1;

  // bytes: the pack from address 0, its whole capacity (not empty).
  explicit ImagePack(std::vector<std::uint8_t> bytes);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  std::uint32_t capabilities() const override;
  int zz_port(const char* /*port*/) override { return 0; }
  void leave_safe() override {}
  bool powered() const override { return false; }

  int zz_rsel(std::int16_t slot) override;
  void zz_rtyp(std::uint16_t type) override { st.zzi_rtyp = type; }
  void zz_radd(std::uint32_t address) override { st.zzl_radd = address; }
  int zz_read(std::uint8_t* buf, std::uint16_t n) override;
  void zz_poff() override {}
  // A copier is always there: the status word of copier 1, type 5.
  void zz_gtst() override { st.zzu_stat = 0x1005; }

  void zz_wsel(std::uint16_t mask) override;
  int zz_wlon(std::uint16_t type) override;
  // An image is never sized: it has its header.
  int zz_csam(std::uint16_t type) override;
  int zz_size(std::uint16_t /*flag*/) override { return 1; }

  void zz_wadd(std::uint32_t address) override { st.zzl_wadd = address; }
  void zz_wtyp(std::uint16_t type) override { st.zzi_wtyp = type; }
  int zz_writ(const std::uint8_t* buf, std::uint16_t n, const Progress& rout) override;

  int zz_pcpy(std::uint32_t /*n*/, const Progress& /*rout*/) override { return 1; }
  // Mode 3 (the sum of n bytes from the write address) and the other
  // modes' byte comparison with buf from the write address.
  int zz_vcpy(int mode, std::uint32_t n, const std::uint8_t* buf, std::uint16_t sum) override;
  int zz_skip(std::uint16_t n) override;

 private:
  bool eprom() const;
  std::uint8_t at(std::uint32_t address) const { return bytes_[address % bytes_.size()]; }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace mc
