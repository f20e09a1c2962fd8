// SPDX-License-Identifier: GPL-2.0-or-later
// The shared flag values as a tool reads them: the command line folded,
// parsed with the tool's flag list, then ut_flags and the slot mask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/frame.h"
#include "frame/k.h"
#include "pack/pack.h"

namespace mc {
namespace {

// Holds plain copies of the results, as the Frame they come from ends with run().
struct Outcome {
  int rc = 0;  // the tool's result code
  bool silent = false;
  std::uint16_t col = 0, row = 0, delim = 0, bidir = 0;
  std::uint8_t wmask = 0;
};

// The steps of the extract tool's command line, with its default progress
// position 48, 12.
Outcome run(const std::string& line) {
  Frame f;
  f.ut_init();
  FlagRecord arg_w, arg_f, arg_p, arg_pos;
  // One slot per flag, so a value given twice has no place and makes the parser fail.
  const char *argv_w[1] = {}, *argv_f[1] = {}, *argv_p[1] = {}, *argv_pos[1] = {};
  arg_w.argp = argv_w;
  arg_f.argp = argv_f;
  arg_p.argp = argv_p;
  arg_pos.argp = argv_pos;
  std::int16_t c = 0, a = 0, t = 0, e = 0, v = 0, x = 0, d = 0;
  std::memset(f.combuf, 0, sizeof f.combuf);
  // At most 127 characters go into the zeroed buffer, so the text stays terminated.
  std::strncpy(f.combuf, line.c_str(), 127);
  // Folding comes before parsing, so -s and -S are the same flag and values turn into capitals
  // too: -fa selects 'A'.
  k_sconf(f.combuf);
  // The order must follow the flag list, with the positional argument last: 12 flags and 1 make
  // 13. The compiler cannot check the types behind void*; a * entry needs a FlagRecord, a ! entry
  // a 16-bit integer.
  void* const targets[] = {&arg_w, &c,       &a,     &f.arg_s, &t, &arg_f,  &e,
                           &v,     &f.arg_l, &arg_p, &x,       &d, &arg_pos};
  Outcome o;
  // A line without a file name parses without error, so its absence is tested separately.
  if (k_getflg(f.combuf, "W*,C!,A!,S*,T!,F*,E!,V!,L*,P*,X!,D!", targets, 13) != 0 ||
      argv_pos[0] == nullptr)
    o.rc = R_BPARM;
  // Runs even after a parse error, as does the mask below. Each step can only set rc to an error
  // and not clear it, so an earlier failure is kept.
  if (f.ut_flags(48, 12, &arg_f, &arg_p) != 0) o.rc = R_BPARM;
  std::uint8_t wmask = 0;
  if (f.parse_slot_mask(arg_w, wmask) != 0) o.rc = R_BPARM;
  o.silent = f.silent();
  o.col = f.sflg_col;
  o.row = f.sflg_row;
  o.delim = f.uti_delim;
  o.bidir = f.uti_bidir;
  o.wmask = wmask;
  return o;
}

constexpr int OK = 0, BAD = R_BPARM;

TEST(SharedFlags, SilencePosition) {
  struct Case {
    const char* line;
    int rc;
    bool silent;
    std::uint16_t col, row;
  };
  // 0xFFFF means no position. A single number goes to the row, as -s12 shows, and an empty one
  // before the comma counts as 0. The screen ends at 79, 24. 65546 is 65536 + 10 and would pass as
  // column 10 if cut to 16 bits.
  const Case cases[] = {
      {"DATA", OK, false, 48, 12},
      {"DATA -s", OK, true, 0xFFFF, 0xFFFF},
      {"-s10,5 DATA", OK, true, 10, 5},
      {"-s,5 DATA", OK, true, 0, 5},
      {"-sa10,b5 DATA", OK, true, 10, 5},  // letters ignored, and folded first
      {"-S79,24 DATA", OK, true, 79, 24},
      {"-s12 DATA", BAD, true, 0xFFFF, 12},
      {"-s80,1 DATA", BAD, true, 80, 1},
      {"-s1,25 DATA", BAD, true, 1, 25},
      {"-s65546,1 DATA", BAD, true, 0xFFFF, 1},  // too large never wraps into range
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.line);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(o.rc, c.rc);
    // Checked for refused lines as well: a bad position still leaves silence mode on.
    EXPECT_EQ(o.silent, c.silent);
    EXPECT_EQ(o.col, c.col);
    EXPECT_EQ(o.row, c.row);
  }
}

TEST(SharedFlags, DelimiterPortAndLog) {
  struct Case {
    const char* line;
    int rc;
    std::uint16_t delim, bidir;
  };
  // X starts a hexadecimal value, so the letter X itself has to be given as X58. X without digits
  // gives 0, and X100 does not fit a byte. For the port, 1 and 0 give 0, and 2B gives 1; what
  // follows the B is ignored.
  const Case cases[] = {
      {"DATA", OK, 9, 0},         {"-f; DATA", OK, ';', 0},   {"-fX3B DATA", OK, ';', 0},
      {"-fx3b DATA", OK, ';', 0}, {"-fa DATA", OK, 'A', 0},   {"-fX58 DATA", OK, 'X', 0},
      {"-f DATA", BAD, 9, 0},     {"-fAB DATA", BAD, 0, 0},   {"-fXG DATA", BAD, 0, 0},
      {"-fX DATA", OK, 0, 0},     {"-fX100 DATA", BAD, 0, 0}, {"-p1 DATA", OK, 9, 0},
      {"-p2B DATA", OK, 9, 1},    {"-p2bxy DATA", OK, 9, 1},  {"-p0 DATA", OK, 9, 0},
      {"-p3 DATA", BAD, 9, 0},    {"-p1C DATA", BAD, 9, 0},   {"-p DATA", BAD, 9, 0},
      {"-lLOG DATA", OK, 9, 0},   {"-l DATA", BAD, 9, 0},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.line);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(o.rc, c.rc);
    // After an error the tool stops, so delimiter and port are compared for accepted lines only.
    if (c.rc == OK) {
      EXPECT_EQ(o.delim, c.delim);
      EXPECT_EQ(o.bidir, c.bidir);
    }
  }
}

TEST(SharedFlags, SlotMaskAndFlagErrors) {
  struct Case {
    const char* line;
    int rc;
    std::uint8_t wmask;
  };
  // Each bit is one slot: 5 selects bits 0 and 2, X81 bits 0 and 7. Without the flag the mask is
  // 0xFF, while the flag without digits gives 0. 256 needs a ninth bit and is refused.
  const Case cases[] = {
      {"DATA", OK, 0xFF},           {"-w5 DATA", OK, 0x05},   {"-wX81 DATA", OK, 0x81},
      {"-wx81 DATA", OK, 0x81},     {"-w255 DATA", OK, 0xFF}, {"-w256 DATA", BAD, 0},
      {"-wXG DATA", BAD, 0},        {"-w DATA", OK, 0},       {"-wX DATA", OK, 0},  // no digit: 0
      {"-z -w256 DATA", BAD, 0},  // also after another flag error
      {"-w5 -z DATA", BAD, 0},      {"-cx DATA", BAD, 0},     {"DATA OTHER", BAD, 0},
      {"-s1,1 -s2,2 DATA", BAD, 0}, {"-c -w5", BAD, 0},  // no file name
      {"-c DATA -a -t", OK, 0xFF},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.line);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(o.rc, c.rc);
    if (c.rc == OK) {
      EXPECT_EQ(o.wmask, c.wmask);
    }
  }
}

}  // namespace
}  // namespace mc
