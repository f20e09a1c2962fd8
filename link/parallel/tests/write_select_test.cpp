// SPDX-License-Identifier: GPL-2.0-or-later
// Choosing targets that already carry a header: zz_wsel, zz_wlon and
// zz_csam over the parallel link on the simulated bench.
#include <gtest/gtest.h>

#include <vector>

#include "link/parallel/testing/write_rig.h"

namespace mc {
namespace {

using test::header;
using test::WriteRig;

TEST(TargetSelection, MaskDecidesEverySlotRecord) {
  WriteRig rig;
  for (std::size_t n = 1; n <= 8; ++n) {
    rig.zz.st.zzs_pk[n].res = R_FVERY;
    rig.zz.st.zzs_pk[n].hed[0] = 0x00;
  }
  rig.zz.zz_wsel(0x05);
  for (std::size_t n = 1; n <= 8; ++n) {
    EXPECT_EQ(rig.zz.st.zzs_pk[n].res, n == 1 || n == 3 ? R_GOOD : R_NOSEL) << "slot " << n;
    EXPECT_EQ(rig.zz.st.zzs_pk[n].hed[0], 0x7A);
  }
  EXPECT_EQ(rig.zz.st.zzi_wtmp, 0x05);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);  // none active yet
  EXPECT_EQ(rig.bench.power_state(), 1);
}

struct Targets : WriteRig {
  Targets() {
    insert(0, "eprom:32k", header(0x7E, 4));  // the master, being read
    zz.zz_rtyp(0x80);
    zz.zz_rsel(0);
    zz.zz_radd(0x40);
  }
  void expect_read_side_kept() {
    EXPECT_EQ(zz.st.zzi_rsel, 0);
    EXPECT_EQ(zz.st.zzi_rtyp, 0x82);
    EXPECT_EQ(zz.st.zzl_radd, 0x40u);
  }
};

TEST(LogOn, AlikeTargetsBecomeTheWriteSelection) {
  Targets rig;
  rig.insert(2, "ram:64k", header(0x7C, 8));
  rig.insert(5, "ram:64k", header(0x7C, 8));
  rig.zz.zz_wsel(0x12);
  ASSERT_NE(rig.bench.power_latch() & 0x10, 0);  // on since the master was selected
  ASSERT_EQ(rig.zz.zz_wlon(0x80), 0);

  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x12);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, 0x43);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].hed[1], 8);
  EXPECT_EQ(rig.bench.power_latch() & 0x10, 0);  // master slot enable off
  EXPECT_EQ(rig.bench.led_latch(), 0x12);
  EXPECT_EQ(rig.bench.select_latch(), 0xED);
  rig.expect_read_side_kept();

  // Both are really selected: one write reaches the two packs.
  const std::uint8_t byte = 0x42;
  rig.zz.zz_wadd(0x100);
  ASSERT_EQ(rig.zz.zz_writ(&byte, 1, {}), 0);
  EXPECT_EQ(rig.bench.bytes(2)[0x100], byte);
  EXPECT_EQ(rig.bench.bytes(5)[0x100], byte);
}

TEST(LogOn, TargetsThatDifferAreNotSelected) {
  Targets rig;
  rig.insert(2, "eprom:32k", header(0x7E, 4));
  rig.insert(3, "eprom:64k", header(0x7E, 8));
  rig.zz.zz_wsel(0x06);
  EXPECT_EQ(rig.zz.zz_wlon(0x80), 1);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_GOOD);  // the tools call this R_NSAME
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
  rig.expect_read_side_kept();
}

TEST(LogOn, FailedHeaderReadLeavesItsVerdict) {
  Targets rig;
  rig.insert(2, "eprom:32k", header(0x7E, 4));
  rig.insert(3, "eprom:32k");  // blank
  rig.zz.zz_wsel(0x0E);        // slot 4 is empty
  EXPECT_EQ(rig.zz.zz_wlon(0x80), 1);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, R_BLANK);
  EXPECT_EQ(rig.zz.st.zzs_pk[4].res, R_NPRES);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
  rig.expect_read_side_kept();
}

TEST(LogOn, InternalRamIsJudgedByItsHeaderAlone) {
  Targets rig;
  rig.bench.set_bytes(9, 0, std::vector<std::uint8_t>(10, 0xFF));
  rig.zz.zz_wsel(0);
  EXPECT_EQ(rig.zz.zz_wlon(0x80), 1);  // a blank internal RAM has no good header
  EXPECT_EQ(rig.zz.st.zzs_pk[9].res, R_BLANK);

  rig.bench.set_bytes(9, 0, header(0x7C, 32));
  EXPECT_EQ(rig.zz.zz_wlon(0x80), 0);
  EXPECT_EQ(rig.zz.st.zzs_pk[9].res, R_GOOD);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);  // the selection is not touched
  rig.expect_read_side_kept();
}

TEST(CheckAlike, FixedTypeIsTakenAsGiven) {
  WriteRig rig;
  rig.zz.zz_wsel(0x81);
  rig.zz.st.zzs_pk[1].hed[1] = 2;
  rig.zz.st.zzs_pk[8].hed[1] = 2;
  ASSERT_EQ(rig.zz.zz_csam(0x21), 0);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x81);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, 0x21);

  rig.zz.zz_wsel(0x00);  // no good slot among 1-8
  rig.zz.st.zzi_wsel = -1;
  EXPECT_EQ(rig.zz.zz_csam(0x21), 1);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
}

}  // namespace
}  // namespace mc
