// SPDX-License-Identifier: GPL-2.0-or-later
// The walk over the copier slots, their mask bits and the census.
#include "pack/slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace mc {
namespace {

// Checks that copier slots run from 1 to 8 while their mask bits and indexes count from 0, and
// that marking and counting results leaves records 0 and 9 alone.
TEST(Slots, WalkAndBits) {
  std::vector<int> walked;
  for (int slot : copier_slots()) walked.push_back(slot);
  EXPECT_EQ(walked, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  walked.clear();
  for (int slot : copier_slots(6)) walked.push_back(slot);
  EXPECT_EQ(walked, (std::vector<int>{6, 7, 8}));
  walked.clear();
  // A start past slot 8 gives an empty walk; it does not wrap.
  for (int slot : copier_slots(9)) walked.push_back(slot);
  EXPECT_TRUE(walked.empty());

  for (int slot : copier_slots()) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(slot_bit(slot), 1u << (slot - 1));
    // For slot 3 the bit is 0x04, leaving 0xFB.
    EXPECT_EQ(all_slots_but(slot), 0xFFu & ~(1u << (slot - 1)));
    EXPECT_EQ(slot_index(slot), static_cast<std::size_t>(slot - 1));
    EXPECT_TRUE(has_slot(0xFF, slot));
    EXPECT_FALSE(has_slot(all_slots_but(slot), slot));
  }
  EXPECT_EQ(lowest_slot(0x01), 1);
  EXPECT_EQ(lowest_slot(0x0C), 3);
  EXPECT_EQ(lowest_slot(0x80), 8);
}

TEST(Slots, CensusAndMarks) {
  // Value-initialised records already count as good, hence the 8 below.
  SlotTable pk{};
  pk[0].res = R_BLANK;  // the master and the internal RAM never count
  pk[9].res = R_BLANK;
  EXPECT_EQ(slot_census(pk).good, 8);

  mark_unasked_empty(pk, 0x25);  // slots 1, 3, 6 asked
  // 0xDA is 0xFF less 0x25: slots 2, 4, 5, 7 and 8.
  EXPECT_EQ(slots_with(pk, R_NPRES), 0xDA);
  EXPECT_EQ(slots_with(pk, R_GOOD), 0x25);
  // Moves slot 3 from good to bad, so 5 + 2 + 1 still makes 8.
  slot_record(pk, 3).res = R_NBLNK;
  const SlotCensus c = slot_census(pk);
  EXPECT_EQ(c.empty, 5);
  EXPECT_EQ(c.good, 2);
  EXPECT_EQ(c.bad, 1);
  EXPECT_FALSE(c.all_empty());
  EXPECT_EQ(pk[0].res, R_BLANK);
  EXPECT_EQ(pk[9].res, R_BLANK);

  // An empty mask marks even slot 3, replacing its R_NBLNK.
  mark_unasked_empty(pk, 0);
  EXPECT_TRUE(slot_census(pk).all_empty());
}

}  // namespace
}  // namespace mc
