// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's commands, through a real pseudo-terminal: a small PC
// side writes the request frames as raw bytes and checks the replies and
// what the packs hold afterwards.
#include <gtest/gtest.h>

#include "sim/bench.h"
#include "sim/pack_image.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"
#include "sim/testing/serial_pc.h"

namespace mc::sim {
namespace {

using test::be24;
using test::Bytes;
using test::cmd;
using test::cmd24;
using test::SerialPc;

// A fixed time stamp keeps the headers, and so the expected replies, the same in each run.
constexpr TimeStamp kStamp = {1, 2, 95, 3, 4, 5};
constexpr std::uint8_t kPoff = 0x01, kRtyp = 0x02, kWsel = 0x03, kWlon = 0x04, kSize = 0x05,
                       kWadd = 0x06, kPcpy = 0x07, kVpak = 0x08, kWrit = 0x09, kVdat = 0x0A,
                       kRsel = 0x0C, kRadd = 0x0D, kRead = 0x0E, kDisp = 0x15, kStat = 0x1A;

// A small valid pack: header, one directory entry, one record. The size byte counts units of 8
// KiB, so 32 KiB gives 4.
Bytes database(std::uint32_t capacity, std::uint8_t flags) {
  PackImage p(capacity);
  p.header(flags, static_cast<std::uint8_t>(capacity / 8192), kStamp)
      .directory("MAIN", kTypeMain)
      .record(0x90, "hello")
      .end();
  return p.bytes();
}

// Every byte from address 10 differs from its neighbours.
Bytes pattern(std::uint32_t capacity, std::uint8_t flags) {
  // The header in bytes 0 to 9 is kept so that the copier accepts the pack.
  Bytes b =
      PackImage(capacity).header(flags, static_cast<std::uint8_t>(capacity / 8192), kStamp).bytes();
  // Within a page neighbours differ by 7. The second term moves the same offset in the next page
  // by 3, so a read from a wrong page shows too; a * 7 alone would repeat every 256 bytes.
  for (std::uint32_t a = 10; a < capacity; ++a)
    b[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8) * 3);
  return b;
}

// The options come back by value, so a caller can add weak or dead bytes to them before inserting
// the pack.
PackOptions with_image(const Bytes& image) {
  PackOptions o;
  o.image = image;
  return o;
}

// The range isn't checked: from + n must not exceed the size of b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The first argument is taken by value, so the caller's bytes stay as they are and calls can be
// nested to build a request.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Step {
  const char* what;
  Bytes request;
  Bytes reply;
};

// The steps share one session, and the copier keeps its slots and positions between them, so their
// order matters. A wrong reply is reported under the step's name and the rest still run.
void run_steps(SerialPc& pc, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(pc.ask(s.request), s.reply);
  }
}

TEST(SerialCopier, ReadSideCommandsAnswerFromThePacks) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  const Bytes master = database(32 * 1024, 0x7E);
  const Bytes big = pattern(128 * 1024, 0x7E);
  const Bytes linear = pattern(64 * 1024, 0x78);
  Bytes bad = database(32 * 1024, 0x7E);
  // Spoils the flags byte alone. The reply carries its own status, 0xA8, but still the ten bytes
  // found.
  bad[0] = 0xC2;
  Bytes odd_size = database(32 * 1024, 0x7E);
  // Claims 3 units, 24 KiB, where the pack has 4. This gets a status different from that of bad
  // flags.
  odd_size[1] = 3;
  bench.insert(0, test::eprom(32), with_image(master));
  bench.insert(3, test::eprom(16));
  bench.insert(4, test::ram(64, false), with_image(linear));
  bench.insert(5, test::eprom(128), with_image(big));
  bench.insert(6, test::eprom(32), with_image(bad));
  bench.insert(7, test::eprom(32), with_image(odd_size));
  SerialPc pc(bench);
  const Bytes zeros(10, 0x00), blank(10, 0xFF);
  // A select answers with a status, a kind byte and ten header bytes; a read answers with a
  // status, a three-byte length and the data, and moves the position on. The read at 0x1BF80
  // starts 128 bytes before the segment boundary 0x1C000 and runs to 0x1C380. 1024 bytes are the
  // most a read may ask for, so 1025 is refused. Under the fixed type the spoilt header of slot 6
  // no longer matters.
  run_steps(
      pc,
      {
          {"status", cmd(kStat), {0x00, 0x10, 0x00, 0x50, 0x01}},
          {"type from the header", cmd(kRtyp, {0x80}), {0x00}},
          {"master", cmd(kRsel, {0}), cat({0x00, 0x01}, slice(master, 0, 10))},
          {"master data", cmd24(kRead, 12), cat({0x00, 0x00, 0x00, 0x0C}, slice(master, 0, 12))},
          {"empty slot", cmd(kRsel, {2}), cat({0xAD, 0x00}, zeros)},
          {"blank pack", cmd(kRsel, {3}), cat({0xAF, 0x00}, blank)},
          {"bad flags", cmd(kRsel, {6}), cat({0xA8, 0x00}, slice(bad, 0, 10))},
          {"bad size byte", cmd(kRsel, {7}), cat({0xAE, 0x00}, slice(odd_size, 0, 10))},
          {"internal RAM", cmd(kRsel, {9}), cat({0xAF, 0x04}, blank)},
          {"linear RAM pack", cmd(kRsel, {4}), cat({0x00, 0x02}, slice(linear, 0, 10))},
          {"linear position", cmd24(kRadd, 0x1234), {0x00}},
          {"linear read", cmd24(kRead, 300),
           cat({0x00, 0x00, 0x01, 0x2C}, slice(linear, 0x1234, 300))},
          {"reads go on", cmd24(kRead, 4),
           cat({0x00, 0x00, 0x00, 0x04}, slice(linear, 0x1234 + 300, 4))},
          {"segmented pack", cmd(kRsel, {5}), cat({0x00, 0x03}, slice(big, 0, 10))},
          {"near a segment's end", cmd24(kRadd, 0x1BF80), {0x00}},
          {"across pages and segments", cmd24(kRead, 1024),
           cat({0x00, 0x00, 0x04, 0x00}, slice(big, 0x1BF80, 1024))},
          {"more than a block", cmd24(kRead, 1025), {0x98}},
          {"fixed type", cmd(kRtyp, {0x22}), {0x00}},
          {"bad header under a fixed type", cmd(kRsel, {6}), cat({0x00, 0x01}, slice(bad, 0, 10))},
          {"fixed type reads linearly", cmd24(kRead, 3),
           cat({0x00, 0x00, 0x00, 0x03}, slice(bad, 0, 3))},
          {"unknown command", cmd(0x30), {0x98}},
          {"arguments of the wrong length", cmd(kRsel, {1, 2}), {0x98}},
          {"slot out of range", cmd(kRsel, {10}), {0x98}},
          {"power off", cmd(kPoff), {0x00}},
          {"no read slot", cmd24(kRead, 4), {0xAC, 0x00, 0x00, 0x00}},
      });
  // Checks the effect of the power off step on the bench itself, not just its reply.
  EXPECT_EQ(bench.power_state(), 0);
  EXPECT_TRUE(bench.trace().refused.empty());
}

TEST(SerialCopier, TheDisplayShowsTextAfterAClear) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  SerialPc pc(bench);
  const std::string title = "MCDUMP  UTILITY   (IBM SERIAL)";
  // The length byte counts the clear code 0x0C as well as the text: 30 characters and 1 make 31.
  Bytes disp = {kDisp, static_cast<std::uint8_t>(title.size() + 1), 0x0C};
  disp.insert(disp.end(), title.begin(), title.end());
  EXPECT_EQ(pc.ask(disp), Bytes{0x00});
  // The text has no line break: the first 16 characters fill the upper line and the remaining 14
  // run on into the lower one.
  EXPECT_EQ(bench.display()[0], "MCDUMP  UTILITY ");
  EXPECT_EQ(bench.display()[1], "  (IBM SERIAL)  ");
  // Without the clear, text goes on where the last ended.
  EXPECT_EQ(pc.ask({kDisp, 0x02, 'A', 'B'}), Bytes{0x00});
  // The title ended after column 14 of the lower line, so the two letters take its last two
  // places.
  EXPECT_EQ(bench.display()[1], "  (IBM SERIAL)AB");
  EXPECT_EQ(pc.ask({kDisp, 0x01, 0x0C}), Bytes{0x00});
  EXPECT_EQ(bench.display()[0], std::string(16, ' '));
  // A length that disagrees with the frame changes nothing.
  EXPECT_EQ(pc.ask({kDisp, 0x05, 'X'}), Bytes{0x98});
  // The X must not appear: the request is refused as a whole before anything is shown.
  EXPECT_EQ(bench.display()[0], std::string(16, ' '));
}

TEST(SerialCopier, FramesItCannotTakeAreAnsweredAndTheNextIsTakenAgain) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  SerialPc pc(bench);
  // Announces more than the copier's buffer: read to its end, refused.
  Bytes huge = {0x13, 0x88};
  // The two length bytes 0x13 0x88 announce 5000, and exactly that many follow. With fewer, the
  // copier would still be waiting for the end of the frame.
  huge.resize(2 + 5000, 0x01);
  pc.write_raw(huge);
  // Read as raw bytes, framing included: a length of 1, then the refusal 0x98.
  EXPECT_EQ(pc.receive(3, pc.now() + test::kTimeoutUs), (Bytes{0x00, 0x01, 0x98}));
  pc.write_raw({0x00, 0x00});
  EXPECT_EQ(pc.receive(3, pc.now() + test::kTimeoutUs), (Bytes{0x00, 0x01, 0x98}));
  // A full, correct answer shows that the copier found the start of this frame, with no bytes left
  // over from the two refused ones.
  EXPECT_EQ(pc.ask(cmd(kStat)), (Bytes{0x00, 0x10, 0x00, 0x50, 0x01}));
}

TEST(SerialCopier, WritesProgramEveryTargetWithThePulsesOfThePhysics) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  const Bytes image = database(32 * 1024, 0x7E);
  PackOptions weak = with_image(image);
  // The second data byte falls on the weak cell of slot 1 and the third on the dead cell of slot
  // 2, so one write of five bytes covers both cases.
  weak.weak_ms[0x101] = 3;
  PackOptions dead = with_image(image);
  dead.dead.insert(0x102);
  bench.insert(1, test::eprom(32), weak);
  bench.insert(2, test::eprom(32), dead);
  bench.insert(3, test::eprom(32), with_image(image));
  guard.expect_refusal("slot 2: 0x00102 never programs");
  SerialPc pc(bench);
  // The expected answer to the log on: an overall status, then nine records of 11 bytes, each a
  // status and ten header bytes. Slots 4 to 8 are empty, and the ninth record, for the internal
  // RAM, is 0xAC as well.
  Bytes records = {0x00};
  for (int slot = 1; slot <= 8; ++slot) {
    records.push_back(slot <= 3 ? 0x00 : 0xAC);
    const Bytes h = slot <= 3 ? slice(image, 0, 10) : Bytes(10, 0x00);
    records.insert(records.end(), h.begin(), h.end());
  }
  records.push_back(0xAC);
  records.insert(records.end(), 10, 0x00);
  run_steps(pc, {{"targets", cmd(kWsel, {0x07}), {0x00}}, {"log on", cmd(kWlon, {0x80}), records}});
  // 0xFF is among the bytes because a blank cell already holds it, so it must cost no pulse. The
  // sum is 0x19B, which the compare by sum below sends as 0x01 0x9B.
  const Bytes data = {0x12, 0x34, 0x56, 0xFF, 0x00};
  bench.trace().reset();
  const std::uint64_t start = pc.now();
  // The write answers 0xA9 with mask 0x05: slots 1 and 3 succeeded and the bit of slot 2 is
  // missing.
  run_steps(pc, {{"position", cmd24(kWadd, 0x100), {0x00}},
                 {"write", cat(cat({kWrit}, be24(5)), data), {0xA9, 0x05}}});
  for (int slot = 1; slot <= 3; ++slot) {
    SCOPED_TRACE(slot);
    Bytes expect = data;
    if (slot == 2) expect = {0x12, 0x34, 0xFF, 0xFF, 0xFF};  // dropped at the dead byte
    EXPECT_EQ(slice(bench.bytes(slot), 0x100, 5), expect);
  }
  const Trace& t = bench.trace();
  // 0x12: one try and 4 ms; 0x34: three tries (the weak byte) and 12 ms;
  // 0x56: fifteen tries, slot 2 dropped, 64 ms for the others; 0x00: one
  // and 4 ms. Every pulse under settled programming voltage.
  std::vector<std::uint32_t> lengths;
  // Whole milliseconds: the division drops the extra microsecond of the access that ends a pulse,
  // so 1001 counts as 1.
  for (const Pulse& p : t.pulses) lengths.push_back(p.length_us / 1000);
  // The bytes in order: one try and 4; three tries and 12; fifteen tries and 64; one try and 4.
  // The closing pulse is four times the tries for the first two, but 64 after fifteen, not 60.
  std::vector<std::uint32_t> expected = {1, 4, 1, 1, 1, 12};
  expected.insert(expected.end(), 15, 1);
  expected.insert(expected.end(), {64, 1, 4});
  EXPECT_EQ(lengths, expected);
  // Pulse 21 is the 64 ms one, after 2 + 4 + 15 earlier pulses. Slot 2 must no longer be selected
  // for it.
  EXPECT_EQ(t.pulses[21].slots, 0x05);
  // The pulses add up to 104 ms, so the time the PC sees must be longer than that. It fails if the
  // copier answers before the programming is done.
  EXPECT_GT(pc.now() - start, 1000u * (1 + 4 + 3 + 12 + 15 + 64 + 1 + 4));
  // A failed slot stays selected: the next block programs it again.
  run_steps(pc, {{"next block", cat(cat({kWrit}, be24(2)), {0x11, 0x22}), {0x00, 0x07}},
                 {"back", cmd24(kWadd, 0x105), {0x00}},
                 {"compare", cat(cat({kVdat, 0x00}, be24(2)), {0x11, 0x22}), {0x00, 0x07}},
                 {"compare from the start", cmd24(kWadd, 0x100), {0x00}},
                 {"first chunk", cat(cat({kVdat, 0x00}, be24(3)), slice(data, 0, 3)), {0x00, 0x05}},
                 {"a later chunk keeps the failure",
                  cat(cat({kVdat, 0x00}, be24(2)), slice(data, 3, 2)),
                  {0x00, 0x05}},
                 {"by sum", cmd24(kWadd, 0x100), {0x00}},
                 {"sum", cat(cat({kVdat, 0x01}, be24(5)), {0x01, 0x9B}), {0x00, 0x05}}});
}

TEST(SerialCopier, WritesFollowEachKindOfAddressing) {
  struct Case {
    const char* kind;
    std::uint8_t flags;
    std::uint32_t address;
    std::uint32_t over_ms;  // the over-programming pulse after one try (0: RAM)
  };
  // The four bytes from each address reach the end of the pack or cross a boundary. 0x1FFC and
  // 0xFFFC run to the last byte of 8 and 64 KiB; 0x3FFE and 0x1BFFE cross a multiple of 0x4000,
  // 0x7FFE crosses 0x8000 and 0x20FE a page of 256 bytes.
  const Case cases[] = {
      {"eprom:8k:paged", 0x7E, 0x1FFC, 4},   {"eprom:64k:linear", 0x7A, 0xFFFC, 2},
      {"eprom:128k:paged", 0x7E, 0x3FFE, 3}, {"eprom:128k:linear", 0x7A, 0x1BFFE, 3},
      {"ram:128k:paged", 0x7C, 0x7FFE, 0},   {"ram:16k:linear", 0x78, 0x20FE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Bench bench;
    mc::test::BenchGuard guard(bench);
    const PackKind kind = PackKind::parse(c.kind);
    bench.insert(7, kind, with_image(database(kind.size, c.flags)));
    SerialPc pc(bench);
    run_steps(pc, {{"target", cmd(kWsel, {0x40}), {0x00}}});
    // The status of slot 7: past the overall status and six records of 11 bytes, at index 67. With
    // at(), a reply that is too short throws instead of being read past its end.
    EXPECT_EQ(pc.ask(cmd(kWlon, {0x80})).at(1 + 6 * 11), 0x00);
    bench.trace().reset();
    const Bytes data = {0x01, 0x02, 0x03, 0x04};
    run_steps(pc, {{"position", cmd24(kWadd, c.address), {0x00}},
                   {"write", cat(cat({kWrit}, be24(4)), data), {0x00, 0x40}},
                   {"again", cmd24(kWadd, c.address), {0x00}},
                   {"compare", cat(cat({kVdat, 0x00}, be24(4)), data), {0x00, 0x40}}});
    EXPECT_EQ(slice(bench.bytes(7), c.address, 4), data);
    std::vector<std::uint32_t> lengths;
    for (const Pulse& p : bench.trace().pulses) lengths.push_back(p.length_us / 1000);
    std::vector<std::uint32_t> expected;
    // One try and one closing pulse for each of the four bytes. For RAM the loop doesn't run, so
    // the expected list stays empty: plain writes make no pulses.
    for (int i = 0; c.over_ms != 0 && i < 4; ++i) expected.insert(expected.end(), {1, c.over_ms});
    EXPECT_EQ(lengths, expected);
  }
}

TEST(SerialCopier, CopyAndCompareInsideTheCopier) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  const Bytes source = pattern(32 * 1024, 0x7E);
  bench.insert(0, test::eprom(32), with_image(source));
  bench.insert(4, test::eprom(32));
  // Filled with zeros, so that a copy which missed this pack can't pass for a good one.
  bench.insert(5, test::ram(32), with_image(Bytes(32 * 1024, 0x00)));
  SerialPc pc(bench);
  // At 1 ms and a closing 4 ms for each byte, 1200 bytes take about 6 s of pulses on the 32 KiB
  // EPROM. A larger count must be weighed against the reply's time limit.
  const std::uint32_t n = 1200;  // programmed within the ten seconds of a reply
  // Copying and comparing both move the read and the write position, so each pass sets them again.
  // In the last pass the target is read one byte further than the source. Neighbouring bytes
  // differ, so both targets drop out: the mask is 0x00 while the status stays 0x00.
  run_steps(pc, {
                    {"no read slot", cmd24(kPcpy, 10), {0xAC, 0x00}},
                    {"source", cmd(kRsel, {0}), cat({0x00, 0x00}, slice(source, 0, 10))},
                    {"targets", cmd(kWsel, {0x18}), {0x00}},
                    {"size", cmd(kSize, {0x00}),
                     [] {
                       // One record of 11 bytes for each slot: status, flags, size in units of 8
                       // KiB, eight zeros. Slots 4 and 5 are the targets and the others report
                       // 0xAC.
                       Bytes r = {0x00};
                       for (int slot = 1; slot <= 9; ++slot) {
                         const bool t = slot == 4 || slot == 5;
                         r.push_back(t ? 0x00 : 0xAC);
                         r.push_back(slot == 4 ? 0x7E : slot == 5 ? 0x7C : 0x00);
                         r.push_back(t ? 4 : 0);
                         r.insert(r.end(), 8, 0x00);
                       }
                       return r;
                     }()},
                    {"read from 10", cmd24(kRadd, 10), {0x00}},
                    {"write from 10", cmd24(kWadd, 10), {0x00}},
                    {"copy", cmd24(kPcpy, n), {0x00, 0x18}},
                    {"again: read", cmd24(kRadd, 10), {0x00}},
                    {"again: write", cmd24(kWadd, 10), {0x00}},
                    {"byte by byte", cat({kVpak, 0x00}, be24(n)), {0x00, 0x18}},
                    {"by sums", cmd24(kRadd, 10), {0x00}},
                    {"by sums, write", cmd24(kWadd, 10), {0x00}},
                    {"sums", cat({kVpak, 0x01}, be24(n)), {0x00, 0x18}},
                    {"one further", cmd24(kWadd, 11), {0x00}},
                    {"shifted", cmd24(kRadd, 10), {0x00}},
                    {"differs", cat({kVpak, 0x00}, be24(16)), {0x00, 0x00}},
                });
  for (int slot : {4, 5}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(slice(bench.bytes(slot), 10, n), slice(source, 10, n));
    // The copy started at 10, so byte 0 still holds what the sizing step wrote there.
    EXPECT_EQ(bench.bytes(slot)[0], 0x7F);  // the sizing marker
  }
}

TEST(SerialCopier, SizingFindsWhatEachBlankPackIs) {
  struct Case {
    const char* kind;
    std::uint8_t status, flags, size;
  };
  // The four flag values tell the kinds apart by two bits: bit 1 is set for EPROM and bit 2 for
  // paged addressing. Sizes are in units of 8 KiB, so 128 KiB is 16.
  const Case cases[] = {
      {"eprom:8k:paged", 0x00, 0x7E, 1},   {"eprom:16k:linear", 0x00, 0x7A, 2},
      {"eprom:64k:linear", 0x00, 0x7A, 8}, {"eprom:128k:paged", 0x00, 0x7E, 16},
      {"ram:32k:paged", 0x00, 0x7C, 4},    {"ram:128k:linear", 0x00, 0x78, 16},
      {"ram:64k:linear", 0x00, 0x78, 8},
  };
  Bench bench;
  mc::test::BenchGuard guard(bench);
  for (int i = 0; i < 7; ++i) {
    PackOptions o;
    // The r of "ram" picks the RAM kinds. Their old contents must be gone afterwards, which the
    // count of 0xFF bytes below checks.
    if (cases[i].kind[0] == 'r') o.image = Bytes(1000, 0x5A);  // RAM packs lose what they hold
    bench.insert(i + 1, PackKind::parse(cases[i].kind), o);
  }
  // The one target that isn't blank. It must be reported as such and not sized.
  bench.insert(8, test::eprom(32), with_image(database(32 * 1024, 0x7E)));
  SerialPc pc(bench);
  EXPECT_EQ(pc.ask(cmd(kWsel, {0xFF})), Bytes{0x00});
  const Bytes r = pc.ask(cmd(kSize, {0x01}));  // unlike packs: no header is written
  // An assertion that ends the test, because the loop below indexes into the reply: one status and
  // nine records make 100 bytes.
  ASSERT_EQ(r.size(), 1u + 9 * 11);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(cases[i].kind);
    const std::size_t at = 1 + static_cast<std::size_t>(i) * 11;
    EXPECT_EQ(r[at], cases[i].status);
    EXPECT_EQ(r[at + 1], cases[i].flags);
    EXPECT_EQ(r[at + 2], cases[i].size);
    const Bytes b = bench.bytes(i + 1);
    // The marker clears bit 7 alone. The four flag values above also have bit 7 clear, so an EPROM
    // can still take any of them here later without a bit going from 0 to 1.
    EXPECT_EQ(b[0], 0x7F);
    EXPECT_EQ(std::count(b.begin() + 1, b.end(), 0xFF), static_cast<std::ptrdiff_t>(b.size() - 1));
  }
  EXPECT_EQ(r[1 + 7 * 11], 0xAB);  // slot 8 holds data
}

TEST(SerialCopier, SizingWithTheFlagWritesTheFreshHeaderOntoAlikeTargets) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  bench.insert(2, test::eprom(32));
  bench.insert(6, test::eprom(32));
  SerialPc pc(bench);
  // Mask 0x22 has bits 1 and 5 set, which are slots 2 and 6. Both hold the same kind of pack, the
  // condition for the header to be written.
  EXPECT_EQ(pc.ask(cmd(kWsel, {0x22})), Bytes{0x00});
  const Bytes r = pc.ask(cmd(kSize, {0x01}));
  for (int slot : {2, 6}) {
    SCOPED_TRACE(slot);
    const std::size_t at = 1 + static_cast<std::size_t>(slot - 1) * 11;
    EXPECT_EQ(slice(r, at, 3), (Bytes{0x00, 0x7E, 0x04}));
    const Bytes b = bench.bytes(slot);
    // The marker 0x7F became 0x7E by clearing bit 0, which an EPROM allows.
    EXPECT_EQ(b[0], 0x7E);
    EXPECT_EQ(b[1], 0x04);
    // The checksum stands in bytes 8 and 9, high byte first: it is worked out again from the
    // header read back.
    EXPECT_EQ((b[8] << 8) | b[9], header_checksum(b.data()));
    EXPECT_EQ(slice(b, 10, 11), (Bytes{0x09, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90}));
    // The image is 10 header bytes and 11 more, so 21 is the first free address and must still be
    // blank.
    EXPECT_EQ(b[21], 0xFF);
  }
  // The write address stands behind the image.
  EXPECT_EQ(pc.ask(cat(cat({kWrit}, be24(1)), {0x42})), (Bytes{0x00, 0x22}));
  // No position was sent before this write, so the byte shows where the sizing left the write
  // address.
  EXPECT_EQ(bench.bytes(2)[21], 0x42);
}

TEST(SerialCopier, TheInternalRamTakesEveryByte) {
  Bench bench;
  mc::test::BenchGuard guard(bench);
  SerialPc pc(bench);
  // Slots 1 to 8 are empty and report 0xAC; the ninth record is the internal RAM, whose size 32
  // stands for 32 * 8 KiB = 256 KiB.
  Bytes records = {0x00};
  for (int slot = 1; slot <= 8; ++slot) {
    records.push_back(0xAC);
    records.insert(records.end(), 10, 0x00);
  }
  records.insert(records.end(), {0x00, 0x7C, 32});
  records.insert(records.end(), 8, 0x00);
  // An empty target mask chooses the internal RAM, and success is then reported as mask 0x01. The
  // four bytes run from 0x7FFE to 0x8001, over the edge of a 32 KiB bank. The 0xFF values show
  // that they are stored and compared like any other byte.
  run_steps(pc,
            {{"the RAM", cmd(kWsel, {0x00}), {0x00}},
             {"size", cmd(kSize, {0x01}), records},
             {"across a bank", cmd24(kWadd, 0x7FFE), {0x00}},
             {"write", cat(cat({kWrit}, be24(4)), {0xFF, 0x01, 0xFF, 0x02}), {0x00, 0x01}},
             {"compare", cmd24(kWadd, 0x7FFE), {0x00}},
             {"same", cat(cat({kVdat, 0x00}, be24(4)), {0xFF, 0x01, 0xFF, 0x02}), {0x00, 0x01}}});
  const Bytes ram = bench.bytes(9);
  EXPECT_EQ(slice(ram, 0x7FFE, 4), (Bytes{0xFF, 0x01, 0xFF, 0x02}));
  // With a single target the size command also wrote its header, so flags and size are found at
  // the start of the RAM.
  EXPECT_EQ(slice(ram, 0, 2), (Bytes{0x7C, 32}));
  // With that header in place the RAM is selected with status 0x00; a blank one answers 0xAF in
  // the read test above.
  EXPECT_EQ(pc.ask(cmd(kRsel, {9})), cat({0x00, 0x04}, slice(ram, 0, 10)));
}

}  // namespace
}  // namespace mc::sim
