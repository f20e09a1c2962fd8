// SPDX-License-Identifier: GPL-2.0-or-later
// The same-pack check after a read, on a segmented pack of the simulated
// bench: wherever the read stopped, the pack that is still there passes,
// and one that left (its socket reads 0x00), one whose socket reads 0xFF
// everywhere (a blank pack here, an empty socket on many a real bus) and
// another pack do not. Where the reading gave bytes in the segment where
// the pack stands, or ran off its last byte, or checked the segment it
// left as it moved on, the check loads no segment.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "link/parallel/testing/bench_rig.h"
#include "pack/pack_access.h"

namespace mc {
namespace {

using test::BenchRig;
using test::header;
using test::pattern;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSize = 131072;
constexpr int kSlot = 6;

// A good 128 KiB header, then bytes that differ from address to address
// and from segment to segment; fill, where given, from 0x8000 on.
Bytes pack_bytes(std::uint8_t stamp, int fill = -1) {
  Bytes v(kSize);
  for (std::uint32_t a = 0; a < kSize; ++a) v[a] = pattern(a);
  if (fill >= 0) std::fill(v.begin() + 0x8000, v.end(), static_cast<std::uint8_t>(fill));
  const Bytes h = header(0x5E, 16);
  std::copy(h.begin(), h.end(), v.begin());
  v[2] = stamp;
  return v;
}

enum class Socket { same, empty, blank, other };

const std::pair<const char*, Socket> kSockets[] = {{"the same pack", Socket::same},
                                                   {"an empty socket", Socket::empty},
                                                   {"a socket that reads 0xFF", Socket::blank},
                                                   {"another pack", Socket::other}};

// What stands in the slot from now on: the pack read, nothing, a blank
// pack, or `other` (the same records under another time stamp).
void change_socket(BenchRig& rig, Socket socket, const Bytes& other) {
  if (socket == Socket::same) return;
  rig.bench.remove(kSlot);
  if (socket == Socket::blank) rig.insert(kSlot, "eprom:128k:paged");
  if (socket == Socket::other) rig.insert(kSlot, "eprom:128k:paged", other);
}

TEST(SamePack, OnASegmentedPackWhereverTheReadStopped) {
  struct Stop {
    const char* what;
    std::uint32_t read_to;  // the read's windows end here
    int fill;               // the pack's bytes from 0x8000 on (-1: none)
    unsigned loads;         // segment loads of the check on the same pack
  };
  const Stop stops[] = {
      {"in segment 0", 0x0800, -1, 0},
      {"in segment 3", 0xD400, -1, 0},
      {"at the start of segment 2, nothing read there", 0x8000, -1, 1},
      {"after the pack's last byte", kSize, -1, 0},
      {"in segment 3, read all 0xFF there", 0xD400, 0xFF, 1},
      {"in segment 3, read all 0x00 there", 0xD400, 0x00, 1},
  };
  for (const Stop& stop : stops) {
    for (const auto& [what, socket] : kSockets) {
      SCOPED_TRACE(std::string(stop.what) + ", " + what);
      BenchRig rig;
      rig.insert(kSlot, "eprom:128k:paged", pack_bytes(1, stop.fill));
      rig.zz.zz_rtyp(PT_HEADER);
      ASSERT_EQ(rig.zz.zz_rsel(kSlot), 0);
      ASSERT_EQ(rig.zz.st.zzi_rtyp, 0x84);
      Bytes window(PACK_WINDOW);
      while (rig.zz.st.zzl_radd < stop.read_to) {
        ASSERT_EQ(rig.zz.zz_read(window.data(), PACK_WINDOW), 0);
      }
      change_socket(rig, socket, pack_bytes(2, stop.fill));
      rig.trace().reset();
      const bool same = pk_same_pack(rig.zz, kSlot);
      EXPECT_EQ(same, socket == Socket::same);
      if (socket == Socket::same) {
        EXPECT_EQ(rig.trace().segment_loads.size(), stop.loads);
      }
      // The record is kept.
      EXPECT_EQ(rig.zz.st.zzs_pk[kSlot].res, R_GOOD);
      EXPECT_EQ(rig.zz.st.zzs_pk[kSlot].hed[2], 1);
    }
  }
}

// A read that checks the segments it leaves, its windows ending at the
// end of a segment: the read has moved the pack on into the next segment,
// where nothing is read (and the next segment may be blank). The same pack
// passes without a new segment load, unless the segment it left read one
// value only; one that left, or was swapped, while the last window was
// read does not pass.
TEST(SamePack, AfterAReadThatEndsASegmentAndChecksTheSegmentItLeaves) {
  struct Stop {
    const char* what;
    std::uint32_t read_to;  // the read's windows end here
    int fill;               // the pack's bytes from 0x8000 on (-1: none)
    unsigned loads;         // segment loads of the check on the same pack
  };
  const Stop stops[] = {
      {"at the end of segment 1", 0x8000, -1, 0},
      {"at the end of segment 3", 0x10000, -1, 0},
      {"at the end of segment 3, the next one blank", 0x10000, -2, 0},
      {"at the end of segment 3, read all 0xFF there", 0x10000, 0xFF, 1},
      {"at the end of segment 3, read all 0x00 there", 0x10000, 0x00, 1},
  };
  for (const Stop& stop : stops) {
    for (const auto& [what, socket] : kSockets) {
      SCOPED_TRACE(std::string(stop.what) + ", " + what);
      auto bytes = [&](std::uint8_t stamp) {
        if (stop.fill != -2) return pack_bytes(stamp, stop.fill);
        Bytes v = pack_bytes(stamp);
        std::fill(v.begin() + 0x10000, v.end(), std::uint8_t{0xFF});
        return v;
      };
      BenchRig rig;
      rig.insert(kSlot, "eprom:128k:paged", bytes(1));
      rig.zz.zz_rtyp(PT_HEADER);
      ASSERT_EQ(rig.zz.zz_rsel(kSlot), 0);
      const SegmentsLeftChecked checked(rig.zz);
      Bytes window(PACK_WINDOW);
      while (rig.zz.st.zzl_radd < stop.read_to - PACK_WINDOW) {
        ASSERT_EQ(rig.zz.zz_read(window.data(), PACK_WINDOW), 0);
      }
      // The last window: the pack leaves, or another takes its place,
      // halfway through it.
      constexpr std::uint16_t kHalf = PACK_WINDOW / 2;
      ASSERT_EQ(rig.zz.zz_read(window.data(), kHalf), 0);
      change_socket(rig, socket, bytes(2));
      ASSERT_EQ(rig.zz.zz_read(window.data(), kHalf), 0);
      ASSERT_EQ(rig.zz.st.zzl_radd, stop.read_to);
      rig.trace().reset();
      const bool same = pk_same_pack(rig.zz, kSlot);
      EXPECT_EQ(same, socket == Socket::same);
      if (socket == Socket::same) {
        EXPECT_EQ(rig.trace().segment_loads.size(), stop.loads);
      }
      EXPECT_EQ(rig.zz.st.zzs_pk[kSlot].res, R_GOOD);
      EXPECT_EQ(rig.zz.st.zzs_pk[kSlot].hed[2], 1);
    }
  }
}

}  // namespace
}  // namespace mc
