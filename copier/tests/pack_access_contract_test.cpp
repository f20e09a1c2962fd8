// SPDX-License-Identifier: GPL-2.0-or-later
// What every realisation of PackAccess must do, whatever link carries it:
// selection verdicts, positioning and reading across pages, segments and
// banks, sizing, programming, copy and verify, the record walk and power
// off, on every pack kind the bench has. Everything is asserted through the
// interface and against the bench's own contents, never against a link's
// registers or its trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "copier/tests/pack_access_realisations.h"
#include "link/parallel/testing/write_rig.h"
#include "pack/pack.h"
#include "pack/pack_access.h"

namespace mc {
namespace {

using test::header;
using test::insert_pack;
using test::pattern;
using test::programmable;
using test::ProgressLog;
using test::Realisation;
using test::RealisationUnderTest;
using test::source_image;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRam = 9;  // the internal RAM's slot number
// 256 KiB, which is 32 units of 8 KiB: the same 32 that stands in the size byte of the internal
// RAM's header in the tests below.
constexpr std::uint32_t kRamSize = 0x40000;

// Each byte depends on its address alone, so a test can work out what any stretch must hold
// without keeping the image, and a read from a wrong address shows up wherever the pattern
// differs.
Bytes patterned(std::uint32_t size) {
  Bytes v(size);
  for (std::uint32_t a = 0; a < size; ++a) v[a] = pattern(a);
  return v;
}

// The caller keeps from + n within the vector's size; nothing is checked here, and a longer
// stretch would run the iterators past the end.
Bytes span(const Bytes& all, std::uint32_t from, std::uint32_t n) {
  return {all.begin() + from, all.begin() + from + n};
}

// The addresses a write of n bytes from start reports with flag 0: the
// start, every multiple of 256 it reaches, the end.
std::vector<std::uint32_t> write_progress(std::uint32_t start, std::uint32_t n) {
  // The loop starts one past the start, so a start on a multiple of 256 is not listed twice, but
  // an end on one is: 0x300 bytes from 0x1D00 give 0x1D00, 0x1E00, 0x1F00, 0x2000, 0x2000. From
  // 0x01F0 they give 0x01F0, 0x0200, 0x0300, 0x0400, 0x04F0.
  std::vector<std::uint32_t> v{start};
  for (std::uint32_t a = start + 1; a <= start + n; ++a) {
    if (a % 256 == 0) v.push_back(a);
  }
  v.push_back(start + n);
  return v;
}

// Runs each test once for each realisation in the table. Tests call link again for each of their
// cases, so that a case starts on a bench and a pack access of its own and inherits no selection,
// position or pack contents from the case before.
class PackAccessContract : public ::testing::TestWithParam<Realisation> {
 protected:
  std::unique_ptr<RealisationUnderTest> link(const sim::BenchConfig& config = {}) {
    return GetParam().make(config);
  }
};

INSTANTIATE_TEST_SUITE_P(Links, PackAccessContract, ::testing::ValuesIn(test::kRealisations),
                         [](const ::testing::TestParamInfo<Realisation>& p) {
                           // GoogleTest builds the test's name from this, so a realisation's name
                           // must be unique in the table and hold only letters, digits and
                           // underscores.
                           return std::string(p.param.name);
                         });

// ------------------------------------------------------------ selection

TEST_P(PackAccessContract, SelectionJudgesTheHeaderAndLeavesTheSlotReadableAtZero) {
  // One selection: what sits in the slot, the type asked for, and the verdict and type expected
  // back. With 0x80 in type_in the type is worked out from the header; without it the given type
  // stands and the header's flags are not judged, though a blank pack is still reported as blank.
  struct Case {
    const char* what;
    std::int16_t slot;
    const char* kind;  // nullptr: empty socket (or the internal RAM)
    Bytes image;
    std::uint16_t type_in;
    std::int16_t res;
    std::uint16_t type_out;
  };
  // Nine blank bytes are not enough for a blank verdict: the tenth makes this a bad header, so a
  // realisation that stops looking early is caught.
  Bytes almost(10, 0xFF);
  almost[9] = 0xFE;
  // A good header turns 0x80 into a full type: 0x40 is added for RAM, 0x20 for a linear pack, and
  // the low bits count the doublings of 8 KiB. A linear 64 KiB RAM has size byte 8, three
  // doublings, so 0x80 + 0x40 + 0x20 + 3 = 0xE3. After a failed verdict the type stays as it was
  // asked for.
  const Case cases[] = {
      {"empty slot", 3, nullptr, {}, 0x80, R_NPRES, 0x80},
      {"empty master socket", 0, nullptr, {}, 0x80, R_NPRES, 0x80},
      {"blank paged EPROM", 3, "eprom:32k:paged", {}, 0x80, R_BLANK, 0x80},
      {"blank, fixed type", 3, "eprom:32k:linear", {}, 0x22, R_BLANK, 0x22},
      {"good 128k paged EPROM", 3, "eprom:128k:paged", header(0x46, 16), 0x80, R_GOOD, 0x84},
      {"good 64k linear RAM", 3, "ram:64k:linear", header(0x40, 8), 0x80, R_GOOD, 0xE3},
      {"good 128k RAM", 3, "ram:128k", header(0x7C, 16), 0x80, R_GOOD, 0xC4},
      {"good 16k linear EPROM master", 0, "eprom:16k:linear", header(0x7A, 2), 0x80, R_GOOD, 0xA1},
      {"good 8k paged EPROM master", 0, "eprom:8k", header(0x5E, 1), 0x80, R_GOOD, 0x80},
      {"first-generation flags", 3, "eprom:32k", header(0xC2, 4), 0x80, R_BHEAD, 0x80},
      {"flash flags", 3, "eprom:32k", header(0x02, 4), 0x80, R_BHEAD, 0x80},
      {"flags bit 0", 0, "eprom:32k", header(0x43, 4), 0x80, R_BHEAD, 0x80},
      {"size byte 3", 3, "eprom:32k", header(0x42, 3), 0x80, R_BSIZE, 0x80},
      {"size byte 64", 0, "eprom:32k", header(0x42, 64), 0x80, R_BSIZE, 0x80},
      {"nine 0xFF and one 0xFE", 3, "eprom:32k", almost, 0x80, R_BHEAD, 0x80},
      {"bad flags, fixed type", 3, "eprom:32k", header(0xC2, 4), 0x02, R_GOOD, 0x02},
      {"internal RAM as 9", 9, nullptr, header(0x7C, 32), 0x80, R_GOOD, 0xC5},
      {"internal RAM as -1", -1, nullptr, header(0x7C, 32), 0x80, R_GOOD, 0xC5},
      {"internal RAM as 10", 10, nullptr, header(0x7C, 32), 0x80, R_GOOD, 0xC5},
      {"blank internal RAM", 9, nullptr, {}, 0x80, R_BLANK, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = link();
    PackAccess& zz = l->zz();
    // Slot numbers outside 0 to 8 all mean the internal RAM, and its results land in record 9
    // whichever number was used, so -1 and 10 are checked against the same record as 9.
    const bool ram = c.slot < 0 || c.slot > 8;
    const int record = ram ? kRam : c.slot;
    // Neighbours whose headers must not be read instead.
    insert_pack(l->bench(), 2, "eprom:32k", header(0x46, 2));
    insert_pack(l->bench(), 4, "ram:32k", header(0x44, 2));
    if (c.slot != 0) insert_pack(l->bench(), 0, "eprom:32k", header(0x4E, 4));
    if (ram) {
      // An empty image stands for ten 0xFF bytes here, as many as the header has, so the RAM is
      // judged blank whatever it held before.
      l->bench().set_bytes(kRam, 0, c.image.empty() ? Bytes(10, 0xFF) : c.image);
    } else if (c.kind != nullptr) {
      insert_pack(l->bench(), c.slot, c.kind, c.image);
    }

    zz.zz_rtyp(c.type_in);
    EXPECT_EQ(zz.zz_rsel(c.slot), c.res == R_GOOD ? 0 : 1);
    const SlotRecord& r = zz.st.zzs_pk[static_cast<std::size_t>(record)];
    EXPECT_EQ(r.res, c.res);
    // A link without header_size_index does not promise the size bits of a type taken from the
    // header, so these are left out of the comparison for such a link. A fixed type, or a failed
    // verdict, is still compared in full.
    const std::uint16_t compared =
        !zz.can(Capability::header_size_index) && c.res == R_GOOD && (c.type_in & PT_HEADER) != 0
            ? static_cast<std::uint16_t>(~PT_SIZE)
            : 0xFFFF;
    EXPECT_EQ(zz.st.zzi_rtyp & compared, c.type_out & compared);
    EXPECT_EQ(zz.st.zzi_rsel, record);
    EXPECT_EQ(zz.st.zzl_radd, 0u);
    // An empty socket is expected to read as zeros, not as 0xFF; that is how it stays apart from a
    // blank pack, whose ten bytes are all 0xFF.
    const Bytes expected =
        ram || c.kind != nullptr ? span(l->bench().bytes(record), 0, 10) : Bytes(10, 0x00);
    EXPECT_EQ(Bytes(r.hed.begin(), r.hed.end()), expected);
    // Whatever the verdict, the slot is selected and read from address 0.
    EXPECT_EQ(zz.zz_rwrd(), (expected[0] << 8) | expected[1]);
    EXPECT_EQ(zz.st.zzl_radd, 2u);
  }
}

// --------------------------------------------------------------- reading

struct ReadCase {
  const char* kind;  // nullptr: the internal RAM
  int slot;
  std::uint32_t size;
  std::uint16_t type;
};

// The low three bits of the type give the capacity as 8 KiB doubled that many times: 0x42 is 8 KiB
// doubled twice, 32 KiB, and 0x45 is doubled five times, the 256 KiB of the internal RAM. Size and
// type must be kept in step when a row is added.
const ReadCase kReadCases[] = {
    {"eprom:8k:paged", 0, 0x2000, 0x00},     {"eprom:32k:paged", 1, 0x8000, 0x02},
    {"eprom:64k:linear", 8, 0x10000, 0x23},  {"ram:16k:linear", 5, 0x4000, 0x61},
    {"ram:32k:paged", 2, 0x8000, 0x42},      {"eprom:128k:paged", 4, 0x20000, 0x84},
    {"eprom:128k:linear", 6, 0x20000, 0xA4}, {"ram:128k", 7, 0x20000, 0x44},
    {"eprom:128k:paged", 0, 0x20000, 0x04},  {nullptr, kRam, kRamSize, 0x45},
};

// A pack of the case's kind filled with the pattern, selected for reading
// with the case's fixed type.
std::unique_ptr<RealisationUnderTest> select_patterned(std::unique_ptr<RealisationUnderTest> l,
                                                       const ReadCase& c) {
  if (c.kind == nullptr) {
    l->bench().set_bytes(kRam, 0, patterned(c.size));
  } else {
    insert_pack(l->bench(), c.slot, c.kind, patterned(c.size));
  }
  // The type goes in before the slot, because zz_rsel works with the type set last. Its verdict is
  // not looked at: the pattern is no proper header, and the slot is readable whatever the verdict.
  l->zz().zz_rtyp(c.type);
  l->zz().zz_rsel(static_cast<std::int16_t>(c.slot));
  return l;
}

TEST_P(PackAccessContract, ReadingInBlocksGivesTheWholePack) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(std::string(c.kind ? c.kind : "internal RAM") + " in " + std::to_string(c.slot));
    auto l = select_patterned(link(), c);
    PackAccess& zz = l->zz();
    zz.zz_radd(0);
    Bytes got(c.size);
    // Each size in the table is a multiple of 4096, so the last block ends exactly at the end of
    // the pack; a size that is not would write past the buffer.
    for (std::uint32_t at = 0; at < c.size; at += 4096) {
      ASSERT_EQ(zz.zz_read(got.data() + at, 4096), 0);
    }
    EXPECT_EQ(zz.st.zzl_radd, c.size);
    EXPECT_TRUE(got == l->bench().bytes(c.slot)) << "every page, segment and bank in order";
  }
}

TEST_P(PackAccessContract, PositioningThenReadingCrossesPagesSegmentsAndBanks) {
  // Starts just below a page, a segment, a bank and the end of the pack.
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(std::string(c.kind ? c.kind : "internal RAM") + " in " + std::to_string(c.slot));
    auto l = select_patterned(link(), c);
    PackAccess& zz = l->zz();
    const Bytes all = l->bench().bytes(c.slot);
    // One pass takes 0x130 bytes: 0x110 in a block, 1 as a byte, 2 as a word, 0x1B skipped and 2
    // as a word. The last start is therefore the highest that fits, and starts that leave less
    // room are passed over, such as 0x3FF0 on an 8 KiB pack.
    for (std::uint32_t a : {0x0u, 0x1234u, 0x3FF0u, 0x7F80u, 0x1FFF0u, 0x2A5FFu, c.size - 0x130}) {
      if (a + 0x130 > c.size) continue;
      SCOPED_TRACE(a);
      zz.zz_radd(a);
      EXPECT_EQ(zz.st.zzl_radd, a);
      Bytes got(0x110);
      ASSERT_EQ(zz.zz_read(got.data(), 0x110), 0);
      EXPECT_EQ(got, span(all, a, 0x110));
      // Reading on needs no positioning, and a word is high byte first.
      EXPECT_EQ(zz.zz_rbyt(), all[a + 0x110]);
      EXPECT_EQ(zz.zz_rwrd(), (all[a + 0x111] << 8) | all[a + 0x112]);
      // Skipping advances the way reading does.
      EXPECT_EQ(zz.zz_skip(0x1B), 0);
      EXPECT_EQ(zz.st.zzl_radd, a + 0x12E);
      EXPECT_EQ(zz.zz_rwrd(), (all[a + 0x12E] << 8) | all[a + 0x12F]);
    }
  }
}

TEST_P(PackAccessContract, ReadingWithNothingSelectedReadsNothing) {
  auto l = link();
  PackAccess& zz = l->zz();
  insert_pack(l->bench(), 1, "eprom:32k", patterned(0x8000));
  // Four known values rather than zeros, so that the last check can tell an untouched buffer from
  // one filled by a refused read. Both refusals are covered: before any selection, and after power
  // off has taken one away.
  std::uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(zz.zz_read(buf, 4), 1);
  zz.zz_rtyp(0x02);
  zz.zz_rsel(1);
  zz.zz_poff();
  EXPECT_EQ(zz.zz_read(buf, 4), 1);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
}

TEST_P(PackAccessContract, TheRecordWalkFindsTheEndAcrossASegment) {
  // Header, MAIN entry, a long record up to 0x4100 and a short one across
  // nothing in particular, then the end marker; on a segmented pack the
  // walk skips from segment 0 into segment 1.
  Bytes image = header(0x7E, 16);
  image.insert(image.end(), {0x09, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90});
  // The header and the MAIN entry take 21 bytes and the long record's own start 4, so n is 0x4100
  // - 25 = 0x40E7, stored high byte first as 0x40, 0xE7. The resize then fills the record's data
  // up to 0x4100 exactly.
  const std::uint32_t n = 0x4100 - 21 - 4;
  image.insert(image.end(),
               {0x01, 0x80, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  image.resize(0x4100, 0x33);
  image.insert(image.end(), {0x03, 0x90, 'a', 'b', 'c', 0xFF, 0xFF});
  for (const char* kind : {"eprom:128k:paged", "ram:128k"}) {
    SCOPED_TRACE(kind);
    auto l = link();
    insert_pack(l->bench(), 0, kind, image);
    l->zz().zz_rtyp(0x80);
    ASSERT_EQ(l->zz().zz_rsel(0), 0);
    EXPECT_EQ(l->zz().zz_fend(), R_GOOD);
    // The short record at 0x4100 takes 5 bytes, two in front and three of data, so the marker
    // begins at 0x4105. The walk reports the marker's own address, where a further record would
    // go, and not the one after it.
    EXPECT_EQ(l->zz().st.zzl_fend, 0x4105u);
  }
}

// ------------------------------------------------------ target selection

struct SizeCase {
  const char* kind;
  std::uint8_t flags;
  std::uint8_t size;
  std::uint16_t wtyp;
};

TEST_P(PackAccessContract, SizingFindsWhatEachBlankPackIsAndWritesTheFreshImage) {
  // In the flags, 0x02 is set for the EPROM packs and clear for the RAM packs, and 0x04 is clear
  // for the linear ones: 0x7A is a linear EPROM, 0x7C a RAM that is not linear. The types carry no
  // 0x80, since sizing finds them out without a header.
  const SizeCase cases[] = {
      {"eprom:8k", 0x7E, 1, 0x00},        {"eprom:16k:linear", 0x7A, 2, 0x21},
      {"eprom:32k:paged", 0x7E, 4, 0x02}, {"eprom:64k:linear", 0x7A, 8, 0x23},
      {"eprom:128k", 0x7E, 16, 0x04},     {"ram:16k:linear", 0x78, 2, 0x61},
      {"ram:32k", 0x7C, 4, 0x42},         {"ram:64k:paged", 0x7C, 8, 0x43},
      {"ram:128k", 0x7C, 16, 0x44},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.kind);
    auto l = link();
    PackAccess& zz = l->zz();
    const bool ram = std::string(c.kind).rfind("ram", 0) == 0;
    // A RAM pack's old contents are lost: a segmented one is blanked
    // whole, any other over its first 32 KiB.
    const std::uint32_t capacity = c.size * 8192u;
    // The old contents reach only as far as sizing will blank them, or the check for a blank rest
    // would fail: the 64 KiB RAM is patterned over its first 32 KiB alone, the segmented 128 KiB
    // one throughout.
    Bytes old = ram ? patterned(c.size == 16 ? capacity : std::min(capacity, 0x8000u)) : Bytes{};
    insert_pack(l->bench(), 2, c.kind, old);
    insert_pack(l->bench(), 7, c.kind, old);
    insert_pack(l->bench(), 5, c.kind, old);  // not asked for

    // Bit n - 1 of the mask stands for slot n, so 0x42, bits 1 and 6, asks for slots 2 and 7.
    zz.zz_wsel(0x42);
    ASSERT_EQ(zz.zz_size(1), 0);

    EXPECT_EQ(zz.st.zzi_wsel, 0x42);
    EXPECT_EQ(zz.st.zzi_wtyp, c.wtyp);
    // 21 is the length of the fresh image, 10 bytes of header and 11 of the MAIN entry. A link
    // without sizing_moves_write leaves the write position at 0, so a caller that goes on to write
    // must set the position itself.
    EXPECT_EQ(zz.st.zzl_wadd, zz.can(Capability::sizing_moves_write) ? 21u : 0u);
    for (int slot = 1; slot <= 8; ++slot) {
      const SlotRecord& r = zz.st.zzs_pk[static_cast<std::size_t>(slot)];
      EXPECT_EQ(r.res, slot == 2 || slot == 7 ? R_GOOD : R_NOSEL) << "slot " << slot;
    }
    EXPECT_EQ(zz.st.zzs_pk[2].hed[0], c.flags);
    EXPECT_EQ(zz.st.zzs_pk[2].hed[1], c.size);

    const Bytes got = l->bench().bytes(2);
    EXPECT_EQ(got[0], c.flags);
    EXPECT_EQ(got[1], c.size);
    const std::uint16_t sum = header_checksum(got.data());
    EXPECT_EQ((got[8] << 8) | got[9], sum);
    EXPECT_EQ(span(got, 10, 11), (Bytes{0x09, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90}));
    EXPECT_TRUE(std::all_of(got.begin() + 21, got.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "the rest of the pack is blank";
    EXPECT_EQ(l->bench().bytes(7), got);
    // The pack not asked for must hold what was inserted, and 0xFF beyond that; the expected image
    // is filled up to the pack's capacity because the bench returns the whole pack.
    old.resize(capacity, 0xFF);
    EXPECT_EQ(l->bench().bytes(5), old);
  }
}

TEST_P(PackAccessContract, SizingTheInternalRamWritesItsFreshImage) {
  auto l = link();
  PackAccess& zz = l->zz();
  // A write selection of 0 means the internal RAM, not an empty mask; nothing selected is -1.
  zz.zz_wsel(0);
  ASSERT_EQ(zz.zz_size(1), 0);
  EXPECT_EQ(zz.st.zzi_wsel, 0);
  EXPECT_EQ(zz.st.zzi_wtyp, 0x45);
  EXPECT_EQ(zz.st.zzs_pk[kRam].res, R_GOOD);
  const Bytes got = span(l->bench().bytes(kRam), 0, 21);
  EXPECT_EQ(got[0], 0x7C);
  EXPECT_EQ(got[1], 32);
  EXPECT_EQ((got[8] << 8) | got[9], header_checksum(got.data()));
  EXPECT_EQ(span(got, 10, 11), (Bytes{0x09, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90}));
}

TEST_P(PackAccessContract, SizingRejectsWhatCannotBeWrittenAndGoesOnWithTheRest) {
  auto l = link();
  PackAccess& zz = l->zz();
  Bytes late(0x151, 0xFF);
  late[0x150] = 0x00;
  insert_pack(l->bench(), 2, "eprom:32k", {0x12});  // address 0 not blank
  insert_pack(l->bench(), 3, "eprom:32k", late);    // a used byte before the wrap
  insert_pack(l->bench(), 5, "eprom:32k");
  insert_pack(l->bench(), 6, "eprom:32k");  // not asked for
  // 0x17 asks for slots 1, 2, 3 and 5.
  zz.zz_wsel(0x17);                         // slot 1 is empty

  // One usable target is enough for success: slots 1, 2 and 3 fall out with their own verdicts,
  // and the mask shrinks from 0x17 to 0x10, slot 5 alone.
  ASSERT_EQ(zz.zz_size(0), 0);
  EXPECT_EQ(zz.st.zzs_pk[1].res, R_NPRES);
  EXPECT_EQ(zz.st.zzs_pk[2].res, R_NBLNK);
  EXPECT_EQ(zz.st.zzs_pk[3].res, R_NBLNK);
  EXPECT_EQ(zz.st.zzs_pk[5].res, R_GOOD);
  EXPECT_EQ(zz.st.zzs_pk[6].res, R_NOSEL);
  EXPECT_EQ(zz.st.zzi_wsel, 0x10);
  EXPECT_EQ(zz.st.zzi_wtyp, 0x02);
  EXPECT_EQ(l->bench().bytes(2)[0], 0x12);
  EXPECT_EQ(l->bench().bytes(6), Bytes(0x8000, 0xFF));

  // Packs of two sizes are both sized, but not written together.
  auto m = link();
  insert_pack(m->bench(), 4, "eprom:32k");
  insert_pack(m->bench(), 8, "eprom:64k");
  m->zz().zz_wsel(0x88);
  // Both records get the header that was found, with size bytes 4 and 8, yet the call fails, the
  // selection is dropped to -1 and the packs stay blank. A caller must therefore go by the return
  // value and not by the records.
  EXPECT_EQ(m->zz().zz_size(1), 1);
  EXPECT_EQ(m->zz().st.zzs_pk[4].hed[1], 4);
  EXPECT_EQ(m->zz().st.zzs_pk[8].hed[1], 8);
  EXPECT_EQ(m->zz().st.zzi_wsel, -1);
  EXPECT_EQ(m->bench().bytes(4)[1], 0xFF);  // no fresh image
}

TEST_P(PackAccessContract, LogOnTakesAlikeTargetsAndKeepsTheReadSide) {
  struct Case {
    const char* what;
    const char* kind2;
    Bytes image2;
    const char* kind3;
    Bytes image3;
    int result;
    std::int16_t res2, res3;
    std::int16_t wsel;
    std::uint16_t wtyp;
  };
  // Targets are taken together only when both are good and of the same size. When the log-on
  // fails, the whole selection goes to -1, even where one target by itself was good, and the
  // records still say which one was at fault.
  const Case cases[] = {
      {"alike RAM packs", "ram:64k", header(0x7C, 8), "ram:64k", header(0x7C, 8), 0, R_GOOD, R_GOOD,
       0x06, 0x43},
      {"alike linear EPROMs", "eprom:32k:linear", header(0x7A, 4), "eprom:32k:linear",
       header(0x7A, 4), 0, R_GOOD, R_GOOD, 0x06, 0x22},
      {"sizes differ", "eprom:32k", header(0x7E, 4), "eprom:64k", header(0x7E, 8), 1, R_GOOD,
       R_GOOD, -1, 0},
      {"one blank", "eprom:32k", header(0x7E, 4), "eprom:32k", {}, 1, R_GOOD, R_BLANK, -1, 0},
      {"one empty", "eprom:32k", header(0x7E, 4), nullptr, {}, 1, R_GOOD, R_NPRES, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = link();
    PackAccess& zz = l->zz();
    insert_pack(l->bench(), 0, "eprom:32k", header(0x7E, 4));  // the master, being read
    insert_pack(l->bench(), 2, c.kind2, c.image2);
    if (c.kind3 != nullptr) insert_pack(l->bench(), 3, c.kind3, c.image3);
    zz.zz_rtyp(0x80);
    ASSERT_EQ(zz.zz_rsel(0), 0);
    // A position other than 0 is set first, so that the check at the end can tell a read side that
    // was kept or put back from one merely selected again at the start.
    zz.zz_radd(0x40);

    // Where an empty target does not fail the log-on, it only is no good
    // target: the other one is kept.
    const bool kept = c.kind3 == nullptr && !zz.can(Capability::logon_fails_on_empty_target);
    zz.zz_wsel(0x06);
    EXPECT_EQ(zz.zz_wlon(0x80), kept ? 0 : c.result);
    EXPECT_EQ(zz.st.zzs_pk[2].res, c.res2);
    EXPECT_EQ(zz.st.zzs_pk[3].res, c.res3);
    EXPECT_EQ(zz.st.zzi_wsel, kept ? 0x02 : c.wsel);
    // The write type is compared only in the cases listed with result 0. Where the empty slot's
    // neighbour is kept, the log-on succeeds too, but the table gives no type for it.
    if (c.result == 0) {
      EXPECT_EQ(zz.st.zzi_wtyp, c.wtyp);
    }
    EXPECT_EQ(zz.st.zzi_rsel, 0);
    EXPECT_EQ(zz.st.zzi_rtyp, 0x82);
    EXPECT_EQ(zz.st.zzl_radd, 0x40u);
  }
}

// ----------------------------------------------------------- programming

struct WriteCase {
  const char* kind;  // nullptr: the internal RAM
  std::uint16_t type;
  std::uint32_t start;
};

TEST_P(PackAccessContract, WritingReachesEveryTargetAcrossPagesAndSegments) {
  // Most starts lie so that 0x300 bytes run over a boundary: 0x3FC0 passes 0x4000, 0x7FC0 passes
  // 0x8000 and 0x2FFC0 passes 0x30000. The first row ends at 0x2000, exactly the end of its 8 KiB
  // pack.
  const WriteCase cases[] = {
      {"eprom:8k", 0x00, 0x1D00},         {"eprom:16k:linear", 0x21, 0x01F0},
      {"eprom:32k:paged", 0x02, 0x7C00},  {"eprom:64k:linear", 0x23, 0xFCF0},
      {"eprom:128k:paged", 0x04, 0x3FC0}, {"eprom:128k:linear", 0x24, 0x1BFC0},
      {"ram:16k:linear", 0x61, 0x0080},   {"ram:32k", 0x42, 0x40F0},
      {"ram:128k", 0x44, 0x7FC0},         {nullptr, 0x45, 0x2FFC0},
  };
  const std::uint16_t n = 0x300;
  Bytes data = programmable(n);
  for (std::uint32_t i = 5; i < n; i += 97) data[i] = 0xFF;  // skipped on packs
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.kind ? c.kind : "internal RAM");
    auto l = link();
    // The skip leaves the whole test, not just this pass, so it is decided on the first case; what
    // a link can do does not depend on the pack.
    if (!l->zz().can(Capability::byte_writes)) {
      GTEST_SKIP() << "the link programs whole blocks and learns its targets' types from its own "
                      "log-on or sizing; the link's own tests hold its writes";
    }
    PackAccess& zz = l->zz();
    const bool ram = c.kind == nullptr || std::string(c.kind).rfind("ram", 0) == 0;
    std::vector<int> targets;
    if (c.kind == nullptr) {
      targets = {kRam};
      l->bench().set_bytes(kRam, 0, patterned(kRamSize));
      zz.zz_wsel(0);
      ASSERT_EQ(zz.zz_size(0), 0);
    } else {
      targets = {3, 6};
      for (int slot : targets) {
        insert_pack(l->bench(), slot, c.kind, ram ? patterned(type_size(c.type)) : Bytes{});
      }
      insert_pack(l->bench(), 4, c.kind);  // not a target
      // 0x24 selects slots 3 and 6. zz_csam is then given the type outright, so the packs need
      // neither a header nor a sizing run, and the RAM packs keep the pattern that shows which
      // bytes a write left alone.
      zz.zz_wsel(0x24);
      ASSERT_EQ(zz.zz_csam(c.type), 0);
      ASSERT_EQ(zz.st.zzi_wtyp, c.type);
    }
    std::vector<Bytes> before;
    // Taken after the targets are selected, because sizing may itself change what the internal RAM
    // holds; an earlier copy would blame the write for that.
    for (int slot : targets) before.push_back(l->bench().bytes(slot));

    ProgressLog progress;
    zz.zz_wadd(c.start);
    ASSERT_EQ(zz.zz_writ(data.data(), n, progress.routine()), 0);
    EXPECT_EQ(zz.st.zzl_wadd, c.start + n);
    EXPECT_EQ(progress.addresses(0), write_progress(c.start, n));

    for (std::size_t k = 0; k < targets.size(); ++k) {
      const int slot = targets[k];
      SCOPED_TRACE(slot);
      Bytes expected = before[k];
      for (std::uint32_t i = 0; i < n; ++i) {
        // A pack is never written 0xFF; the internal RAM takes every byte.
        if (data[i] != 0xFF || slot == kRam) expected[c.start + i] = data[i];
      }
      EXPECT_TRUE(l->bench().bytes(slot) == expected);
      if (slot != kRam) {
        EXPECT_EQ(zz.st.zzs_pk[static_cast<std::size_t>(slot)].res, R_GOOD);
      }

      // The read side is positioned again before it reads what was written.
      zz.zz_rtyp(c.type);
      zz.zz_rsel(static_cast<std::int16_t>(slot));
      zz.zz_radd(c.start);
      Bytes back(n);
      ASSERT_EQ(zz.zz_read(back.data(), n), 0);
      EXPECT_EQ(back, span(expected, c.start, n));
    }
    if (c.kind != nullptr) {
      EXPECT_EQ(l->bench().bytes(4), Bytes(type_size(c.type), 0xFF));
    }
  }
}

TEST_P(PackAccessContract, ATargetThatNeverTakesAByteIsDroppedAndTheOthersGoOn) {
  auto l = link();
  if (!l->zz().can(Capability::byte_writes)) {
    GTEST_SKIP() << "the link programs whole blocks and learns its targets' types from its own "
                    "log-on or sizing; the link's own tests hold its writes";
  }
  PackAccess& zz = l->zz();
  insert_pack(l->bench(), 1, "eprom:16k");
  // The last argument lists addresses that never program. The byte at 0x100 fails in slot 2 only,
  // so slot 1 has to go on alone.
  insert_pack(l->bench(), 2, "eprom:16k", {}, {0x100});
  l->guard().expect_refusal("slot 2: 0x00100 never programs");
  zz.zz_wsel(0x03);
  ASSERT_EQ(zz.zz_csam(0x01), 0);

  const std::uint8_t data[2] = {0x11, 0x22};
  zz.zz_wadd(0x100);
  // The write counts as done while a target is left. Slot 2 fails at the first byte and leaves the
  // mask, 0x03 to 0x01, and the position still moves over both bytes, to 0x102.
  ASSERT_EQ(zz.zz_writ(data, 2, {}), 0);
  EXPECT_EQ(zz.st.zzs_pk[1].res, R_GOOD);
  EXPECT_EQ(zz.st.zzs_pk[2].res, R_FWRIT);
  EXPECT_EQ(zz.st.zzi_wsel, 0x01);
  EXPECT_EQ(zz.st.zzl_wadd, 0x102u);
  EXPECT_EQ(span(l->bench().bytes(1), 0x100, 2), (Bytes{0x11, 0x22}));
  EXPECT_EQ(l->bench().bytes(2)[0x101], 0xFF) << "a dropped target takes no more bytes";
}

TEST_P(PackAccessContract, WhenTheOnlyTargetFailsWritingStopsAtThatByte) {
  auto l = link();
  if (!l->zz().can(Capability::byte_writes)) {
    GTEST_SKIP() << "the link programs whole blocks and learns its targets' types from its own "
                    "log-on or sizing; the link's own tests hold its writes";
  }
  PackAccess& zz = l->zz();
  insert_pack(l->bench(), 3, "eprom:32k", {}, {0x205});
  l->guard().expect_refusal("slot 3: 0x00205 never programs");
  zz.zz_wsel(0x04);
  ASSERT_EQ(zz.zz_csam(0x02), 0);

  const Bytes data = programmable(16);
  ProgressLog progress;
  zz.zz_wadd(0x200);
  // The bytes at 0x200 to 0x204 go in, the one at 0x205 fails, and with no target left the write
  // ends there. The position stays on the failed byte, and the other 11 of the 16 bytes are not
  // written.
  EXPECT_EQ(zz.zz_writ(data.data(), 16, progress.routine()), 1);
  EXPECT_EQ(zz.st.zzi_wsel, -1);
  EXPECT_EQ(zz.st.zzl_wadd, 0x205u);
  EXPECT_EQ(zz.st.zzs_pk[3].res, R_FWRIT);
  EXPECT_EQ(span(l->bench().bytes(3), 0x200, 5), span(data, 0, 5));
  EXPECT_EQ(span(l->bench().bytes(3), 0x205, 11), Bytes(11, 0xFF));

  // Nothing is selected any more: the next write does nothing at all.
  const std::size_t calls = progress.calls.size();
  EXPECT_EQ(zz.zz_writ(data.data(), 16, progress.routine()), 1);
  EXPECT_EQ(progress.calls.size(), calls);
  EXPECT_EQ(span(l->bench().bytes(3), 0x205, 11), Bytes(11, 0xFF));
}

// ------------------------------------------------------- copy and verify

TEST_P(PackAccessContract, CopyRebuildsTheHeaderCopiesTheDataAndVerifiesIt) {
  struct Case {
    const char* target;  // nullptr: the internal RAM
    std::uint8_t flags, size;
    // An EPROM target whose header is the source's keeps its checksum
    // bytes; any other target gets the sum of its own header.
    bool source_sum;
  };
  // The source is a linear 16 KiB EPROM with flags 0x7A and size 2, so only the second row
  // rebuilds the very same header and keeps the source's checksum bytes. The others change the
  // flags, the size or both, and need a new sum.
  const Case cases[] = {
      {"eprom:32k:paged", 0x7E, 4, false}, {"eprom:16k:linear", 0x7A, 2, true},
      {"eprom:128k", 0x7E, 16, false},     {"ram:32k:linear", 0x78, 4, false},
      {"ram:128k", 0x7C, 16, false},       {nullptr, 0x7C, 32, false},
  };
  const Bytes source = source_image(0x7A, 2, 0x1234);
  for (const Case& c : cases) {
    for (std::uint16_t by_sum : {0, 1}) {
      SCOPED_TRACE(std::string(c.target ? c.target : "internal RAM") +
                   (by_sum ? ", by sum" : ", byte by byte"));
      auto l = link();
      PackAccess& zz = l->zz();
      if (!zz.can(Capability::long_page_copy)) {
        GTEST_SKIP() << "programming thousands of bytes in one page copy takes the copier "
                        "longer than the PC waits for the reply of one exchange";
      }
      insert_pack(l->bench(), 0, "eprom:16k:linear", source);
      const int slot = c.target == nullptr ? kRam : 5;
      if (c.target != nullptr) insert_pack(l->bench(), slot, c.target);
      zz.zz_wsel(c.target == nullptr ? 0 : 0x10);
      // Sizing comes before the copy because it gives the write side its type, and blanks a RAM
      // target, before anything is copied onto it.
      ASSERT_EQ(zz.zz_size(0), 0);
      zz.zz_rtyp(0x80);
      ASSERT_EQ(zz.zz_rsel(0), 0);

      ProgressLog progress;
      ASSERT_EQ(zz.zz_copy(by_sum, progress.routine(), -1), 0);
      EXPECT_EQ(progress.addresses(1), (std::vector<std::uint32_t>{0, 0}));
      EXPECT_EQ(zz.st.zzl_wadd, 10u);
      EXPECT_EQ(zz.st.zzi_rsel, 0);
      if (slot != kRam) {
        EXPECT_EQ(zz.st.zzs_pk[static_cast<std::size_t>(slot)].res, R_GOOD);
      }

      const Bytes got = l->bench().bytes(slot);
      // The expected header is the source's with the target's flags and size put in; bytes 2 to 7
      // are carried over unchanged. The sum must be taken after bytes 0 and 1 are replaced, since
      // it belongs to the new header.
      Bytes h = span(source, 0, 10);
      h[0] = c.flags;
      h[1] = c.size;
      if (!c.source_sum) {
        const std::uint16_t sum = header_checksum(h.data());
        h[8] = static_cast<std::uint8_t>(sum >> 8);
        h[9] = static_cast<std::uint8_t>(sum);
      }
      EXPECT_EQ(span(got, 0, 10), h);
      EXPECT_EQ(span(got, 10, 0x1234 - 10), span(source, 10, 0x1234 - 10));
    }
  }
}

TEST_P(PackAccessContract, CopyWritesNothingItCannotFinish) {
  struct Case {
    const char* what;
    Bytes source;
    bool selected;
    int result;
  };
  Bytes broken = source_image(0x7A, 4, 0x40);
  broken.resize(21);
  // After the MAIN entry comes one sound record, a length of 5 and its data, and then one that
  // begins with 0x00 where no record or end marker fits, so the walk breaks off before it finds an
  // end.
  broken.insert(broken.end(), {0x05, 0x90, 1, 2, 3, 4, 5, 0x00, 0x90});
  const Case cases[] = {
      {"no read slot", source_image(0x7A, 8, 0x100), false, R_NOSEL},
      {"broken records", broken, true, R_BSTRC},
      {"40 KiB onto 32 KiB", source_image(0x7A, 8, 40960), true, R_TSMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = link();
    PackAccess& zz = l->zz();
    insert_pack(l->bench(), 0, "eprom:64k:linear", c.source);
    insert_pack(l->bench(), 1, "ram:32k");
    zz.zz_wsel(0x01);
    ASSERT_EQ(zz.zz_size(0), 0);
    // Taken after sizing, so that it shows what the copy alone may have changed. The refusal has
    // to come before the first progress call as well as before the first byte.
    const Bytes before = l->bench().bytes(1);
    if (c.selected) {
      zz.zz_rtyp(0x80);
      ASSERT_EQ(zz.zz_rsel(0), 0);
    }
    ProgressLog progress;
    EXPECT_EQ(zz.zz_copy(0, progress.routine(), -1), c.result);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(l->bench().bytes(1), before);
  }
}

TEST_P(PackAccessContract, AFixedTypeSourceIsCopiedWhole) {
  auto l = link();
  PackAccess& zz = l->zz();
  insert_pack(l->bench(), 0, "eprom:32k:linear", patterned(0x8000));
  insert_pack(l->bench(), 3, "ram:32k");
  zz.zz_wsel(0x04);
  ASSERT_EQ(zz.zz_size(0), 0);
  // 0x22 is a fixed type, a linear 32 KiB EPROM without the 0x80 that asks for the header. The
  // pattern has no header or records to go by, so all 0x8000 bytes are copied and the first ten
  // arrive as they are, not rebuilt.
  zz.zz_rtyp(0x22);
  ASSERT_EQ(zz.zz_rsel(0), 0);
  ProgressLog progress;
  ASSERT_EQ(zz.zz_copy(1, progress.routine(), -1), 0);
  EXPECT_EQ(l->bench().bytes(3), patterned(0x8000));
  EXPECT_EQ(zz.st.zzs_pk[3].res, R_GOOD);
}

TEST_P(PackAccessContract, PageCopyMovesBothPositions) {
  auto l = link();
  PackAccess& zz = l->zz();
  insert_pack(l->bench(), 0, "eprom:128k", patterned(0x20000));
  insert_pack(l->bench(), 2, "ram:128k");
  zz.zz_wsel(0x02);
  ASSERT_EQ(zz.zz_size(0), 0);
  zz.zz_rtyp(0x04);
  ASSERT_EQ(zz.zz_rsel(0), 0);
  zz.zz_radd(0x3000);
  zz.zz_wadd(0x5000);
  // 5000 is 0x1388, so the read side runs from 0x3000 to 0x4388 and passes the segment boundary at
  // 0x4000, while the write side stays between 0x5000 and 0x6388. Different start addresses show
  // that the two positions are kept apart.
  ASSERT_EQ(zz.zz_pcpy(5000, {}), 0);  // more than one transfer buffer, across a segment
  EXPECT_EQ(zz.st.zzl_radd, 0x3000u + 5000);
  // Where the copier copies by itself, the PC's write position stays.
  EXPECT_EQ(zz.st.zzl_wadd, zz.can(Capability::page_copy_moves_write) ? 0x5000u + 5000 : 0x5000u);
  EXPECT_EQ(span(l->bench().bytes(2), 0x5000, 5000), span(patterned(0x20000), 0x3000, 5000));
}

// Three RAM targets holding what the master holds, one of them with a byte
// changed behind the copier's back; read and write side at the data.
std::unique_ptr<RealisationUnderTest> verify_bench(std::unique_ptr<RealisationUnderTest> l) {
  const Bytes image = test::verify_image();
  Bytes master = image;
  // The master differs from the targets in its flags byte alone, an EPROM's in place of a RAM's.
  // Verifying starts at 10, behind the header, so this difference must not count against any
  // target.
  master[0] = 0x7E;
  insert_pack(l->bench(), 0, "eprom:32k", master);
  for (int slot = 1; slot <= 3; ++slot) insert_pack(l->bench(), slot, "ram:32k", image);
  PackAccess& zz = l->zz();
  zz.zz_wsel(0x07);
  // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value and does not
  // compile in a function that returns one.
  EXPECT_EQ(zz.zz_wlon(0x80), 0);
  // Inverting all bits makes sure the byte differs from the pattern. It is done after the log-on,
  // so that the three targets are taken as alike and the change is left for the verify to find.
  l->bench().set_bytes(2, 4500, {static_cast<std::uint8_t>(~pattern(4500))});
  zz.zz_rtyp(0x80);
  EXPECT_EQ(zz.zz_rsel(0), 0);
  zz.zz_radd(10);
  zz.zz_wadd(10);
  return l;
}

TEST_P(PackAccessContract, VerifyMarksOnlyTheTargetThatDiffers) {
  for (int mode = 0; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    auto l = verify_bench(link());
    PackAccess& zz = l->zz();
    const Bytes image = test::verify_image();
    // A target that differs does not make the call fail: it returns 0, and the result is in the
    // records. The reference data and its sum are both passed in each mode, and all four modes
    // must reach the same verdicts.
    EXPECT_EQ(zz.zz_vcpy(mode, test::kVerifyData, image.data() + 10, test::verify_sum()), 0);
    EXPECT_EQ(zz.st.zzs_pk[1].res, R_GOOD);
    EXPECT_EQ(zz.st.zzs_pk[2].res, R_FVERY);
    EXPECT_EQ(zz.st.zzs_pk[3].res, R_GOOD);
    // The source selected again: at 0 where the PC read the targets back,
    // where it was where the copier compared by itself.
    EXPECT_EQ(zz.st.zzi_rsel, 0);
    EXPECT_EQ(zz.st.zzi_rtyp, 0x82);
    EXPECT_EQ(zz.st.zzl_radd, zz.can(Capability::byte_verify) ? 0u : 10u);
    EXPECT_EQ(zz.st.zzl_wadd, 10u);
  }
}

// ------------------------------------------------------ power and status

TEST_P(PackAccessContract, PowerOffLeavesNothingSelectedOrPowered) {
  auto l = link();
  PackAccess& zz = l->zz();
  insert_pack(l->bench(), 0, "eprom:32k", header(0x7E, 4));
  insert_pack(l->bench(), 1, "ram:32k", header(0x7C, 4));
  insert_pack(l->bench(), 2, "ram:32k", header(0x7C, 4));
  zz.zz_rtyp(0x80);
  ASSERT_EQ(zz.zz_rsel(0), 0);
  zz.zz_wsel(0x03);
  ASSERT_EQ(zz.zz_wlon(0x80), 0);
  const Bytes one = l->bench().bytes(1), two = l->bench().bytes(2);

  EXPECT_TRUE(zz.powered());

  zz.zz_poff();
  EXPECT_EQ(zz.st.zzi_rsel, -1);
  EXPECT_EQ(zz.st.zzi_wsel, -1);
  EXPECT_EQ(l->bench().power_state(), 0);
  EXPECT_FALSE(zz.powered());
  std::uint8_t b = 0x5A;
  EXPECT_EQ(zz.zz_read(&b, 1), 1);
  // Setting a position must not bring the selection back: the write after it is still refused, and
  // the two former targets keep their bytes.
  zz.zz_wadd(0x100);
  EXPECT_EQ(zz.zz_writ(&b, 1, {}), 1);
  EXPECT_EQ(l->bench().bytes(1), one);
  EXPECT_EQ(l->bench().bytes(2), two);
}

TEST_P(PackAccessContract, LeavingTheCopierSafeSwitchesEveryPackOff) {
  // Under programming voltage in the middle of a write selection, after a
  // read, and with nothing done since the connection opened.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    auto l = link();
    PackAccess& zz = l->zz();
    insert_pack(l->bench(), 0, "eprom:32k", header(0x7E, 4));
    insert_pack(l->bench(), 4, "eprom:32k");
    if (step == 0) {
      zz.zz_wsel(0x08);
      ASSERT_EQ(zz.zz_size(0), 0);
    } else if (step == 1) {
      zz.zz_rtyp(0x80);
      ASSERT_EQ(zz.zz_rsel(0), 0);
    }
    zz.leave_safe();
    EXPECT_FALSE(zz.powered());
    EXPECT_EQ(l->bench().power_state(), 0);
  }
}

TEST_P(PackAccessContract, TheStatusWordIsTheCopiersNumberAndType) {
  struct Case {
    std::uint16_t number;
    std::uint8_t type;
  };
  // The number fills the low 12 bits and the type the 4 above: number 0xABC with type 15 gives
  // 0xFABC, and 4095 with type 8 gives 0x8FFF, so neither field may spill into the other at its
  // largest value.
  for (const Case c : {Case{1, 5}, Case{0x123, 1}, Case{4095, 8}, Case{7, 0}, Case{0xABC, 15}}) {
    SCOPED_TRACE(c.number);
    sim::BenchConfig config;
    config.number = c.number;
    config.type = c.type;
    auto l = link(config);
    l->zz().zz_gtst();
    EXPECT_EQ(l->zz().st.zzu_stat, (c.type << 12) | c.number);
  }
}

}  // namespace
}  // namespace mc
