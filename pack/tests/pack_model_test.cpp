// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "pack/pack.h"

namespace mc {
namespace {

using Hed = std::array<std::uint8_t, 10>;

// Bytes 8 and 9 stay 0 although the words before them sum to 0x4914 for flags 0x40 and size 8.
// Cases built this way still expect R_GOOD, so the verdict does not rest on the checksum.
Hed hed(std::uint8_t flags, std::uint8_t size) { return {flags, size, 1, 2, 3, 4, 5, 6, 0, 0}; }

struct VerdictCase {
  const char* what;
  Hed h;
  std::int16_t from_header;  // verdict with a from-header type
  // With a fixed type, flags and size are not judged: flags 0xC2 or size 3 still pass, and just
  // the ten 0x00 and ten 0xFF headers are turned down.
  std::int16_t fixed;        // verdict with a fixed type
  std::uint16_t read_type;   // derived when good
};

TEST(PackHeader, Verdicts) {
  Hed zeros{};
  Hed ffs;
  ffs.fill(0xFF);
  Hed almost = ffs;
  almost[9] = 0xFE;
  const VerdictCase cases[] = {
      {"ten 0x00", zeros, R_NPRES, R_NPRES, 0},
      {"ten 0xFF", ffs, R_BLANK, R_BLANK, 0},
      {"nine 0xFF and 0xFE", almost, R_BHEAD, R_GOOD, 0},
      {"64k linear RAM", hed(0x40, 8), R_GOOD, R_GOOD, 0xE3},
      {"128k paged EPROM", hed(0x46, 16), R_GOOD, R_GOOD, 0x84},
      {"32k paged EPROM", hed(0x46, 4), R_GOOD, R_GOOD, 0x82},
      {"8k linear EPROM", hed(0x42, 1), R_GOOD, R_GOOD, 0xA0},
      {"256k paged RAM", hed(0x7C, 32), R_GOOD, R_GOOD, 0xC5},
      {"flags 0xC2", hed(0xC2, 4), R_BHEAD, R_GOOD, 0},
      {"flags 0x43", hed(0x43, 4), R_BHEAD, R_GOOD, 0},
      {"flags 0x02", hed(0x02, 4), R_BHEAD, R_GOOD, 0},
      {"size 3", hed(0x42, 3), R_BSIZE, R_GOOD, 0},
      {"size 64", hed(0x42, 64), R_BSIZE, R_GOOD, 0},
      {"size 0", hed(0x42, 0), R_BSIZE, R_GOOD, 0},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(header_verdict(c.h.data(), true), c.from_header);
    EXPECT_EQ(header_verdict(c.h.data(), false), c.fixed);
    // A refused header has no type to derive, so the 0 in its row is not compared.
    if (c.from_header == R_GOOD) {
      EXPECT_EQ(read_type_from_header(c.h.data()), c.read_type);
    }
  }
}

// Bytes pair up high byte first, so 0x42 0x08 counts as 0x4208.
TEST(PackHeader, Checksum) {
  const Hed a = {0x42, 0x08, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB};
  EXPECT_EQ(header_checksum(a.data()), 0x4208);
  // Words 0x46 0x10, 0x17 0x0C, 0x63 0x0A, 0x1E 0x00; bytes 8-9 not summed.
  const Hed b = {0x46, 0x10, 23, 12, 99, 10, 30, 0, 0x12, 0x34};
  EXPECT_EQ(header_checksum(b.data()), (0x4610 + 0x170C + 0x630A + 0x1E00) & 0xFFFF);
  // The sum wraps modulo 65536.
  const Hed c = {0xFF, 0xFF, 0x00, 0x03, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header_checksum(c.data()), 0x0002);
}

// The low digit is the size's index, 4 giving 2 and 8 giving 3. Size 3 gives 5 here, as 32 does,
// though header_verdict answers R_BSIZE for it.
TEST(PackType, WriteSideDerivation) {
  struct Case {
    std::uint8_t flags, size;
    std::uint16_t type;
  };
  const Case cases[] = {
      {0x46, 4, 0x02},  {0x42, 8, 0x23},  {0x40, 1, 0x60},
      {0x44, 16, 0x44}, {0x46, 32, 0x05}, {0x46, 3, 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(c.size));
    EXPECT_EQ(write_type_from_header(c.flags, c.size), c.type);
  }
}

// The size is 8192 shifted left by the low digit: 0xE3 gives 8192 << 3 = 65536. Digits above 5
// count as 5, so 0x1F gives 262144. A size byte without an index, such as 9, yields -1.
TEST(PackType, SegmentedAndSizes) {
  EXPECT_TRUE(pt_segmented(0x84));
  EXPECT_TRUE(pt_segmented(0x24));
  EXPECT_TRUE(pt_segmented(0x44));
  EXPECT_FALSE(pt_segmented(0x83));
  EXPECT_FALSE(pt_segmented(0x0104));
  EXPECT_EQ(type_size(0x80), 8192u);
  EXPECT_EQ(type_size(0xE3), 65536u);
  EXPECT_EQ(type_size(0x84), 131072u);
  EXPECT_EQ(type_size(0x45), 262144u);
  EXPECT_EQ(type_size(0x1F), 262144u);
  EXPECT_EQ(size_byte_index(16), 4);
  EXPECT_EQ(size_byte_index(9), -1);
}

}  // namespace
}  // namespace mc
