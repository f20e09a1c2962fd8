// SPDX-License-Identifier: GPL-2.0-or-later
// MCGET on the simulated bench, in this process, from a 128 KiB pack whose
// records end in the last window of a segment before its last: the read
// moves the pack on into the next segment, which is blank. The pack left
// in place gives its file whole and is GOOD, the check after the read
// loading no segment of its own; pulled while its last window is read,
// after its end marker or before it, it is not GOOD.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "tools/mcget/mcget.h"
#include "tools/programs.h"

namespace {

namespace fs = std::filesystem;

struct Got {
  int rc = -1;
  std::string file;
  std::vector<std::uint8_t> loads;  // the segments loaded, in order
  std::uint64_t accesses = 0;
  std::int16_t res = 0;  // the pack's result
};

Got get(mc::sim::Bench& bench) {
  mc::ParallelPort port(bench, bench.clock(), bench.bios());
  mc::ParallelPackAccess zz(port);
  mc::Frame frame;
  frame.zz = &zz;
  frame.program = &mc::kMcgetProgram;
  std::string a0 = "mcget", a1 = "DATA", a2 = "-S";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  fs::remove("DATA.MCT");
  bench.trace().reset();
  Got g;
  g.rc = mc::mcget_main(frame, zz, 3, argv);
  g.loads = bench.trace().segment_loads;
  g.accesses = bench.trace().port_accesses;
  g.res = zz.st.zzs_pk[1].res;
  std::ifstream in("DATA.MCT", std::ios::binary);
  g.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return g;
}

TEST(McgetReadCheck, APackWhoseReadEndsASegmentBeforeItsLast) {
  std::string dir = (fs::temp_directory_path() / "mcgetcheckXXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const fs::path here = fs::current_path();
  fs::current_path(dir);

  // The end marker in 0xFC00-0xFFFF, the bytes from 0x10000 on blank.
  mc::sim::PackImage p(131072);
  p.header(0x5E, 16, {1, 1, 100, 12, 0, 0}).directory("MAIN", 0x90).directory("DATA", 0x91);
  std::string whole;
  for (int n = 0; p.position() < 0xFD00; ++n) {
    const std::string line = "RECORD " + std::to_string(n) + "\t" + std::string(60, 'D');
    p.record(0x91, line);
    whole += line + "\r\n";
  }
  p.end();
  ASSERT_LT(p.position(), 0x10000u);
  mc::sim::PackOptions options;
  options.image = p.bytes();

  mc::sim::Bench bench;
  bench.insert(1, mc::sim::PackKind::parse("eprom:128k:paged"), options);
  const Got kept = get(bench);
  EXPECT_EQ(kept.rc, 0);
  EXPECT_TRUE(kept.file == whole) << "the file is not whole";
  // The read's last load is the segment it moved into: none after it.
  ASSERT_FALSE(kept.loads.empty());
  EXPECT_EQ(kept.loads.back(), 4);

  EXPECT_EQ(kept.res, mc::R_GOOD);

  // Pulled while the last window is read, after the end marker (the
  // records are whole, but the pack left while it was read) and before it:
  // not GOOD. That
  // window's reading ends some 320 port accesses before the run's end
  // (the check, then the packs switched off), the end marker some 3,250,
  // and it starts some 4,500 before.
  for (std::uint64_t before_end : {400u, 1600u, 2800u, 3600u, 4400u}) {
    SCOPED_TRACE("pulled " + std::to_string(before_end) + " port accesses before the end");
    mc::sim::Bench pulled;
    pulled.insert(1, mc::sim::PackKind::parse("eprom:128k:paged"), options);
    pulled.set_copier_faults(
        {mc::sim::parse_fault("pull=1:" + std::to_string(kept.accesses - before_end))});
    const Got lost = get(pulled);
    EXPECT_NE(lost.res, mc::R_GOOD);
  }

  fs::current_path(here);
  fs::remove_all(dir);
}

}  // namespace
