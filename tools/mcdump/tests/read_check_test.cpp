// SPDX-License-Identifier: GPL-2.0-or-later
// MCDUMP on the simulated bench, in this process, on a 128 KiB master
// whose records end in the last window of a segment before its last: the
// read moves the master on into the next segment, which is blank. The
// master left in place is saved whole, the check after the read loading
// no segment of its own; pulled while its last window is read, after its
// end marker or before it, it is not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"
#include "sim/faults.h"
#include "sim/pack_image.h"
#include "tools/mcdump/mcdump.h"
#include "tools/programs.h"

namespace {

namespace fs = std::filesystem;

struct Saved {
  int rc = -1;
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> loads;  // the segments loaded, in order
  std::uint64_t accesses = 0;
};

Saved save(mc::sim::Bench& bench, const fs::path& image) {
  mc::ParallelPort port(bench, bench.clock(), bench.bios());
  mc::ParallelPackAccess zz(port);
  mc::Frame frame;
  frame.zz = &zz;
  frame.program = &mc::kMcdumpProgram;
  std::string a0 = "mcdump", a1 = "-s", a2 = image.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  bench.trace().reset();
  Saved s;
  s.rc = mc::mcdump_main(frame, zz, 3, argv);
  s.loads = bench.trace().segment_loads;
  s.accesses = bench.trace().port_accesses;
  std::ifstream in(image, std::ios::binary);
  s.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return s;
}

TEST(McdumpReadCheck, AMasterWhoseReadEndsASegmentBeforeItsLast) {
  std::string dir = (fs::temp_directory_path() / "mcdumpcheckXXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const fs::path image = fs::path(dir) / "M.MCI";
  // The end marker in 0xFC00-0xFFFF, the bytes from 0x10000 on blank.
  mc::sim::PackImage p(131072);
  p.header(0x5E, 16, {0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D}).directory("MAIN", 0x90);
  for (int n = 0; p.position() < 0xFE00; ++n) {
    p.record(0x90, "RECORD " + std::to_string(n) + " " + std::string(40, 'M'));
  }
  p.end();
  std::vector<std::uint8_t> pack = p.bytes();
  pack.resize(p.position() + 2);
  ASSERT_GT(pack.size(), 0xFC00u);
  ASSERT_LE(pack.size(), 0x10000u);
  mc::sim::PackOptions options;
  options.image = pack;

  mc::sim::Bench bench;
  bench.insert(0, mc::sim::PackKind::parse("eprom:128k"), options);
  const Saved kept = save(bench, image);
  EXPECT_EQ(kept.rc, 0);
  ASSERT_EQ(kept.file.size(), pack.size() + 6);
  EXPECT_TRUE(std::equal(pack.begin(), pack.end(), kept.file.begin() + 6));
  // The header's segment for the selection (twice) and the read's start,
  // then each segment the read moves into; none after the read.
  EXPECT_EQ(kept.loads, (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3, 4}));

  // Pulled while the last window is read, after the end marker (the
  // records are whole, but the master left while it was read) and before
  // it: not saved. That window's reading ends some 320 port accesses
  // before the run's end (the check, then the packs switched off), the
  // end marker some 2,300, and it starts some 4,500 before.
  for (std::uint64_t before_end : {400u, 900u, 1300u, 2200u, 3500u}) {
    SCOPED_TRACE("pulled " + std::to_string(before_end) + " port accesses before the end");
    mc::sim::Bench pulled;
    pulled.insert(0, mc::sim::PackKind::parse("eprom:128k"), options);
    pulled.set_copier_faults(
        {mc::sim::parse_fault("pull=0:" + std::to_string(kept.accesses - before_end))});
    const Saved lost = save(pulled, image);
    EXPECT_EQ(lost.rc, mc::R_FRPAK);
    EXPECT_FALSE(lost.file.size() == pack.size() + 6 &&
                 std::equal(pack.begin(), pack.end(), lost.file.begin() + 6));
  }
  fs::remove_all(dir);
}

}  // namespace
