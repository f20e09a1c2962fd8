// SPDX-License-Identifier: GPL-2.0-or-later
// The record walk on packs of the simulated bench.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/parallel/testing/bench_rig.h"

namespace mc {
namespace {

using test::BenchRig;
using test::header;
using Bytes = std::vector<std::uint8_t>;

// Eleven bytes: the pair, a name padded to eight characters, and a type byte. In a fresh pack it
// fills 10 to 20, which puts the marker at 21.
Bytes main_entry() { return {9, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90}; }

Bytes record(std::uint8_t length, std::uint8_t type) {
  Bytes r(2u + length, 0x41);
  r[0] = length;
  r[1] = type;
  return r;
}

Bytes long_record(std::uint16_t n) {
  Bytes r(4u + n, 0x42);
  r[0] = 0x05;
  r[1] = 0x80;
  r[2] = static_cast<std::uint8_t>(n >> 8);
  r[3] = static_cast<std::uint8_t>(n);
  return r;
}

// With no parts the image is the bare header. The rest of the pack reads as erased, so the walk
// finds its marker at 10.
Bytes pack_image(std::uint8_t flags, std::uint8_t size, std::initializer_list<Bytes> parts) {
  Bytes image = header(flags, size);
  for (const Bytes& p : parts) image.insert(image.end(), p.begin(), p.end());
  return image;
}

struct WalkCase {
  const char* what;
  const char* kind;
  Bytes image;
  int result;
  // Rows with a bad result carry 0, which is not compared.
  std::uint32_t fend;  // when good
};

TEST(RecordWalk, FindsTheEndMarker) {
  const Bytes end = {0xFF, 0xFF};
  // The long record starts at 10 + 20 = 30 and ends at 30 + 4 + 291 = 325. A pair with type 0xFF
  // is passed as two bytes, its length 5 ignored, giving 12. The record of type 0x00 is passed by
  // its length byte, 10 + 2 + 3 = 15, and not by a two-byte length.
  const WalkCase cases[] = {
      {"fresh pack", "eprom:32k:paged", pack_image(0x46, 4, {main_entry(), end}), R_GOOD, 21},
      {"blank data area", "eprom:32k:paged", pack_image(0x46, 4, {}), R_GOOD, 10},
      {"long record at 30", "ram:32k:linear",
       pack_image(0x40, 4, {record(18, 0x90), long_record(0x0123), end}), R_GOOD, 325},
      {"length byte 0", "eprom:32k:paged",
       pack_image(0x46, 4, {main_entry(), record(5, 0x90), {0x00, 0x90, 1, 2, 3}, end}), R_BSTRC,
       0},
      {"pair with type 0xFF", "eprom:32k:paged", pack_image(0x46, 4, {{0x05, 0xFF}, {0xFF, 0xFF}}),
       R_GOOD, 12},
      {"deleted long record passed by its length", "eprom:32k:paged",
       pack_image(0x46, 4, {{0x03, 0x00, 0x01, 0x00, 0x00}, end}), R_GOOD, 15},
      {"deleted records", "eprom:32k:paged",
       pack_image(0x46, 4, {main_entry(), record(4, 0x10), record(7, 0x01), end}), R_GOOD, 36},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRig rig;
    rig.insert(1, c.kind, c.image);
    rig.zz.zz_rtyp(0x80);
    ASSERT_EQ(rig.zz.zz_rsel(1), 0);
    EXPECT_EQ(rig.zz.zz_fend(), c.result);
    if (c.result == R_GOOD) {
      EXPECT_EQ(rig.zz.st.zzl_fend, c.fend);
      // The walk has read the marker's pair, so the read position is just behind it.
      EXPECT_EQ(rig.zz.st.zzl_radd, c.fend + 2);
    }
  }
}

TEST(RecordWalk, StopsAtTheThirdRecordWhenItsLengthIsZero) {
  BenchRig rig;
  // Erased bytes follow the zero-length pair. A walk that went on would take them for the marker
  // at 30 and report a good pack.
  rig.insert(1, "eprom:32k:paged",
             pack_image(0x46, 4, {main_entry(), record(5, 0x90), {0x00, 0x90}}));
  rig.zz.zz_rtyp(0x80);
  rig.zz.zz_rsel(1);
  EXPECT_EQ(rig.zz.zz_fend(), R_BSTRC);
  EXPECT_EQ(rig.zz.st.zzl_radd, 10u + 11u + 7u + 2u);  // just after the bad pair
}

TEST(RecordWalk, CrossesSegmentsOfASegmentedPack) {
  BenchRig rig;
  // The header, four head bytes and 0x5000 of body end at 0x500E, where the marker is put.
  Bytes image = pack_image(0x46, 16, {long_record(0x5000)});
  image.resize(0x500E, 0);
  image.push_back(0xFF);
  image.push_back(0xFF);
  rig.insert(6, "eprom:128k:paged", image);
  rig.zz.zz_rtyp(0x80);
  ASSERT_EQ(rig.zz.zz_rsel(6), 0);
  ASSERT_EQ(rig.zz.st.zzi_rtyp, 0x84);
  // Drops the segment loads made while selecting, so that the list below holds those of the walk
  // alone.
  rig.trace().reset();
  EXPECT_EQ(rig.zz.zz_fend(), R_GOOD);
  EXPECT_EQ(rig.zz.st.zzl_fend, 0x500Eu);
  // Positioning to 10 loads segment 0, the walk then moves into segment 1.
  EXPECT_EQ(rig.trace().segment_loads, (std::vector<std::uint8_t>{0, 1}));
}

// An 8 KiB pack whose records fill it up to `last` bytes before its end.
Bytes filled_8k(std::uint32_t room_left, bool with_marker) {
  Bytes image = header(0x46, 1);
  // Adds records of 256 bytes while more than that is still to fill. With room_left 0, 31 of them
  // reach 7946 and leave 246 bytes, so the closing record has length 244. Leaving at most 256
  // keeps that length within a byte.
  while (8192 - image.size() - room_left > 256) {
    const Bytes r = record(254, 0x90);
    image.insert(image.end(), r.begin(), r.end());
  }
  const Bytes r = record(static_cast<std::uint8_t>(8192 - image.size() - room_left - 2), 0x90);
  image.insert(image.end(), r.begin(), r.end());
  // One 0xFF is enough here: the second byte of the pair would lie outside the pack.
  if (with_marker) image.push_back(0xFF);
  return image;
}

TEST(RecordWalk, IsBoundedByThePackSize) {
  {
    SCOPED_TRACE("records up to the last byte, no end marker");
    BenchRig rig;
    const Bytes image = filled_8k(0, false);
    ASSERT_EQ(image.size(), 8192u);
    rig.insert(1, "eprom:8k:paged", image);
    rig.zz.zz_rtyp(0x80);
    ASSERT_EQ(rig.zz.zz_rsel(1), 0);
    ASSERT_EQ(rig.zz.st.zzi_rtyp, 0x80);
    // A pack filled to its last byte without a marker is a bad structure to this walk.
    EXPECT_EQ(rig.zz.zz_fend(), R_BSTRC);
    EXPECT_EQ(rig.zz.st.zzl_radd, 8192u);  // not a byte of the header read again
  }
  {
    SCOPED_TRACE("a long record running past the end");
    BenchRig rig;
    // 0x3000 = 12288 bytes from 14 on would end at 12302, well beyond 8192.
    rig.insert(1, "eprom:8k:paged", pack_image(0x46, 1, {{0x05, 0x80, 0x30, 0x00}}));
    rig.zz.zz_rtyp(0x80);
    ASSERT_EQ(rig.zz.zz_rsel(1), 0);
    EXPECT_EQ(rig.zz.zz_fend(), R_BSTRC);
  }
  {
    SCOPED_TRACE("end marker in the last byte");
    BenchRig rig;
    const Bytes image = filled_8k(1, true);
    ASSERT_EQ(image.size(), 8192u);
    rig.insert(1, "eprom:8k:paged", image);
    rig.zz.zz_rtyp(0x80);
    ASSERT_EQ(rig.zz.zz_rsel(1), 0);
    EXPECT_EQ(rig.zz.zz_fend(), R_GOOD);
    EXPECT_EQ(rig.zz.st.zzl_fend, 8191u);
  }
}

// The type is set but no slot is selected. The walk answers R_BSTRC here, where a copy without a
// read slot answers R_NOSEL.
TEST(RecordWalk, NothingSelectedIsABadStructure) {
  BenchRig rig;
  rig.zz.zz_rtyp(0x82);
  EXPECT_EQ(rig.zz.zz_fend(), R_BSTRC);
}

}  // namespace
}  // namespace mc
