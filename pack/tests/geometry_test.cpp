// SPDX-License-Identifier: GPL-2.0-or-later
// The geometry table checks itself: its rows are consistent with each
// other and with the addressing constants, and the sizes the layer's
// readers accept are the rows they should be.
#include "pack/geometry.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "pack/pack.h"

namespace mc {
namespace {

TEST(Geometry, RowsAreConsistent) {
  std::set<unsigned> size_bytes, flash_size_bytes;
  int segmented_rows = 0;
  for (std::size_t i = 0; i < kPackGeometry.size(); ++i) {
    const PackGeometry& g = kPackGeometry[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ", " << g.kib() << " KiB");
    // Rows by size index; each size twice the one before.
    EXPECT_EQ(g.index, i);
    EXPECT_EQ(g.size_byte, 1u << i);
    EXPECT_EQ(g.bytes(), kSizeUnit << i);
    EXPECT_EQ(g.kib() * 1024u, g.bytes());
    EXPECT_TRUE(size_bytes.insert(g.size_byte).second);
    // A flash pack's size byte is its own, and never another row's.
    EXPECT_TRUE(flash_size_bytes.insert(g.flash_size_byte).second);
    if (g.flash_size_byte != g.size_byte) {
      EXPECT_EQ(geometry_of_size_byte(g.flash_size_byte), nullptr);
    }
    EXPECT_EQ(read_size_byte(g.flash_size_byte), g.size_byte);
    EXPECT_EQ(read_size_byte(g.size_byte), g.size_byte);
    // A segmented size is whole segments, beyond what a counter reaches;
    // the other sizes a slot pack has are addressed by the counter alone.
    if (g.segmented) {
      ++segmented_rows;
      EXPECT_GT(g.bytes(), kLinearLimit);
      EXPECT_EQ(g.bytes() % kSegmentBytes, 0u);
      EXPECT_EQ(g.segments() * kSegmentBytes, g.bytes());
    } else {
      EXPECT_EQ(g.segments(), 0u);
      if (g.slot_pack) {
        EXPECT_LE(g.bytes(), kLinearLimit);
      }
    }
    // Slot packs are GEN2 sizes and have programming; the others have
    // none, so nothing made up is ever pulsed into them.
    if (g.slot_pack) {
      EXPECT_TRUE(g.gen2);
      EXPECT_GT(g.programming.tries, 0);
    } else {
      EXPECT_EQ(g.programming.tries, 0);
      EXPECT_EQ(g.programming.factor, 0);
    }
    // The lookups find the row.
    EXPECT_EQ(geometry_of_index(g.index), &g);
    EXPECT_EQ(geometry_of_size_byte(g.size_byte), &g);
    EXPECT_EQ(slot_geometry_of_kib(g.kib()), g.slot_pack ? &g : nullptr);
    EXPECT_EQ(pack_bytes(g.size_byte), g.bytes());
    EXPECT_EQ(size_byte_of(g.bytes()), g.size_byte);
  }
  EXPECT_EQ(segmented_rows, 1);
  EXPECT_TRUE(segmented_geometry().segmented);
  EXPECT_EQ(geometry_of_index(static_cast<unsigned>(kPackGeometry.size())), nullptr);
}

TEST(Geometry, AddressingConstantsAgree) {
  EXPECT_EQ(kPageMask + 1, kPageBytes);
  EXPECT_EQ(1u << kPageShift, kPageBytes);
  EXPECT_EQ(kUnitPages * kPageBytes, kSizeUnit);
  EXPECT_EQ(kSegmentPages * kPageBytes, kSegmentBytes);
  EXPECT_EQ(kSegmentUnits * kSizeUnit, kSegmentBytes);
  EXPECT_EQ(kSegmentMask + 1, kSegmentBytes);
  EXPECT_EQ(kLinearLimit, 65536u);
  // The internal RAM: eight banks of 128 pages, the size of its header's
  // size byte, written as a RAM pack of the largest GEN2 size, paged.
  EXPECT_EQ((kBankPageMask + 1) * kPageBytes, kBankBytes);
  EXPECT_EQ(8 * kBankBytes, pack_bytes(kInternalRamSizeByte));
  EXPECT_EQ(type_size(kInternalRamType), pack_bytes(kInternalRamSizeByte));
  EXPECT_EQ(kInternalRamType & ~PT_SIZE, PT_RAM);
  EXPECT_EQ(kInternalRamFlags & (HF_GEN2 | HF_EPROM | HF_PAGED), HF_GEN2 | HF_PAGED);
  EXPECT_EQ(header_verdict(
                std::array<std::uint8_t, 10>{kInternalRamFlags, kInternalRamSizeByte}.data(), true),
            R_GOOD);
  // A target before its pack is examined: a GEN2 EPROM, linear.
  EXPECT_EQ(kUnexaminedFlags & (HF_GEN1 | HF_GEN2 | HF_EPROM | HF_PAGED | 0x01),
            HF_GEN2 | HF_EPROM);
  // Headers are read under the segmented size, from the header.
  EXPECT_TRUE(pt_segmented(kHeaderProbeType));
  EXPECT_NE(kHeaderProbeType & PT_HEADER, 0);
  // The GEN2 sizes are the first rows, and the size words by size index
  // are theirs.
  for (const PackGeometry& g : kPackGeometry) EXPECT_EQ(g.gen2, g.index < gen2_sizes());
  // The size words by size index, for the layer.
  for (std::size_t i = 0; i < zzt_size.size(); ++i)
    EXPECT_EQ(zzt_size[i], kPackGeometry[i].bytes());
}

// The sizes a tool's -b may ask for, and the check of a pack against it.
TEST(Geometry, SizeOption) {
  struct Case {
    unsigned kib;
    bool ok;
  };
  for (const Case c : {Case{0, true}, Case{8, true}, Case{16, true}, Case{32, true}, Case{64, true},
                       Case{128, true}, Case{256, false}, Case{512, false}, Case{1, false},
                       Case{24, false}, Case{65535, false}}) {
    SCOPED_TRACE(c.kib);
    EXPECT_EQ(pack_size_option_ok(c.kib), c.ok);
  }
  EXPECT_FALSE(wrong_pack_size(4, 32));
  EXPECT_TRUE(wrong_pack_size(8, 32));
  EXPECT_FALSE(wrong_pack_size(8, 0));   // mixed sizes
  EXPECT_FALSE(wrong_pack_size(8, -1));  // no -b
  EXPECT_FALSE(wrong_pack_size(16, 128));
}

}  // namespace
}  // namespace mc
