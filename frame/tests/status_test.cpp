// SPDX-License-Identifier: GPL-2.0-or-later
// The eight-slot status table on the screen model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "frame/frame.h"
#include "link/parallel/parallel_port.h"
#include "pack/pack.h"
#include "link/parallel/parallel_pack_access.h"
#include "platform/screen.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

// Runs ut_dsppk over chosen result codes for slots 1 to 8 and compares what it returns, the good
// count, the bell count and the text on the screen model. A fresh bench, port, pack access and
// frame are built for each case, the codes are written straight into the pack access state, and
// then the display call is made. A second test repeats some code sets with the display silenced
// and expects the same results.
struct Table {
  // Members are built in declaration order and destroyed in reverse: port takes bench, and zz
  // takes port, so keep this order.
  sim::Bench bench;
  ParallelPort port{bench, bench.clock(), bench.bios()};
  ParallelPackAccess zz{port};
  test::BenchGuard guard{bench};
  Frame f;
  int null_fd = open("/dev/null", O_WRONLY);

  Table() {
    f.zz = &zz;
    f.ut_init();
    f.screen_fd = null_fd;
    f.ut_sinit();
  }
  ~Table() {
    // Comes before close, so the descriptor is still open while the screen is shut down.
    f.ut_soff();
    close(null_fd);
  }
  void codes(const std::array<std::int16_t, 8>& res) {
    for (int slot = 1; slot <= 8; ++slot) zz.st.zzs_pk[slot].res = res[slot - 1];
  }
  // Slot 1 covers columns 15 to 21 and slot 8 columns 64 to 70; full-width rows from f_row keep
  // the last labels from being cut short.
  std::string label(int k) { return f_row(7).substr(8 + 7 * k, 7); }
  // Row y with its trailing blanks.
  std::string f_row(int y) {
    std::string s;
    for (int x = 0; x < Screen::kCols; ++x) s += f.screen()->at(x, y);
    return s;
  }
};

// Labels fill all seven columns of a slot, so the blanks count in the comparison.
const char* const G = "  GOOD ";
const char* const E = " ----- ";
const char* const B = "  BAD  ";

struct Case {
  std::array<std::int16_t, 8> res;
  // With 0 each failure code reads BAD; with 1 some codes show their own name, such as BLANK.
  int tflag;
  std::array<const char*, 8> labels;
  int result;
  int good;
  // One ring if a slot failed or none is good; three good slots and five empty ones stay quiet.
  int bells;
};

class StatusTable : public ::testing::TestWithParam<Case> {};

TEST_P(StatusTable, LabelsResultAndBell) {
  const Case& c = GetParam();
  Table t;
  t.codes(c.res);
  EXPECT_EQ(t.f.ut_dsppk(c.tflag), c.result);
  EXPECT_EQ(t.f.res_good, c.good);
  EXPECT_EQ(t.f.screen()->bells(), c.bells);
  EXPECT_EQ(t.f.screen()->row(6),
            "         PAK      1      2      3      4      5      6      7      8");
  EXPECT_EQ(t.f_row(7).substr(0, 15), "       STATUS  ");
  for (int k = 1; k <= 8; ++k) {
    // Digits sit mid-label: column 18 for slot 1, 67 for slot 8.
    EXPECT_EQ(t.f.screen()->at(11 + 7 * k, 6), '0' + k);
    EXPECT_EQ(t.label(k), c.labels[k - 1]) << "slot " << k;
  }
  EXPECT_EQ(t.f.screen()->cursor_x(), 0);
  EXPECT_EQ(t.f.screen()->cursor_y(), 8);
}

constexpr std::int16_t N = R_NPRES;
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTable,
    ::testing::Values(
        // Eight empty slots: no failure, but the bell calls for packs.
        Case{{N, N, N, N, N, N, N, N}, 0, {E, E, E, E, E, E, E, E}, 0, 0, 1},
        Case{{0, R_BLANK, N, N, N, N, N, N}, 0, {G, B, E, E, E, E, E, E}, 1, 1, 1},
        Case{{0, R_BLANK, N, N, N, N, N, N}, 1, {G, " BLANK ", E, E, E, E, E, E}, 1, 1, 1},
        Case{{0, 0, 0, 0, 0, 0, 0, 0}, 0, {G, G, G, G, G, G, G, G}, 0, 8, 0},
        Case{{0, N, 0, N, N, N, N, 0}, 0, {G, E, G, E, E, E, E, G}, 0, 3, 0},
        Case{{R_BSIZE, R_NBLNK, R_FWRIT, R_BHEAD, R_TSMAL, R_FVERY, R_NFILE, R_FRPAK},
             1,
             {" BSIZE ", " NBLNK ", " FWRIT ", " BHEAD ", " TSMAL ", " FVERY ", " NFILE ", B},
             1,
             0,
             1},
        Case{{R_BSIZE, R_NBLNK, R_FWRIT, R_BHEAD, R_TSMAL, R_FVERY, R_NFILE, R_FRPAK},
             0,
             {B, B, B, B, B, B, B, B},
             1,
             0,
             1},
        Case{{R_NOSEL, R_BADPK, 1, -256, R_WPROT, 0, N, N}, 1, {B, B, B, B, B, G, E, E}, 1, 1, 1}));

TEST(StatusTableSilent, ShowsNothingRingsNothingAndGivesTheSameResult) {
  struct Silent {
    std::array<std::int16_t, 8> res;
    int result;
  };
  for (const Silent& s :
       {Silent{{N, N, N, N, N, N, N, N}, 0}, Silent{{0, R_BLANK, N, N, N, N, N, N}, 1},
        Silent{{0, 0, 0, 0, 0, 0, 0, 0}, 0}}) {
    Table t;
    t.f.argv_s[0] = "";
    t.codes(s.res);
    EXPECT_EQ(t.f.ut_dsppk(1), s.result);
    // The first two code sets ring once in the visible cases, so zero here shows the bell is held
    // back.
    EXPECT_EQ(t.f.screen()->bells(), 0);
    for (int y = 0; y < Screen::kRows; ++y) EXPECT_EQ(t.f.screen()->row(y), "");
  }
}

}  // namespace
}  // namespace mc
