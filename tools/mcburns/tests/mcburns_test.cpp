// SPDX-License-Identifier: GPL-2.0-or-later
// The built make tool end to end on simulated benches: image files burnt
// into blank packs, the pack check and its messages, groups of alike
// packs, sequence mode, the header adapted to each target, the final
// table, the log, bad image files and a break while programming. Every
// test runs over each build of the tool given to the suite.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/testing/program_pty.h"
#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

// The builds of the tool: the program and the link it runs over.
struct Build {
  const char* link;
  std::string program;
};

std::string build_name(const ::testing::TestParamInfo<Build>& info) { return info.param.link; }

class Mcburns : public ::testing::TestWithParam<Build> {
 protected:
  // Runs the tool in work/ with keys on standard input (the end of the
  // input counts as Escape).
  ProgramRun burn(const BenchDir& b, const std::vector<std::string>& args,
                  const std::string& keys = " ") const {
    return run_program(GetParam().program, args, b.work, keys, b.env(), b.root);
  }
};

// A pack of size_units * 8 KiB whose header is the test packs' one, with
// records; n bytes in all when n is given (the rest made of a pattern
// that has no 0xFF).
PackImage pack_with_records(std::uint8_t size_units = 1, std::uint8_t flags = 0x5E,
                            const std::string& data = "A\tB") {
  PackImage p(size_units, flags);
  p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, data).rec(0x91, "SECOND\tRECORD").end();
  return p;
}

Bytes pattern_image(std::uint32_t n) {
  PackImage p(1);
  for (std::uint32_t i = p.here(); i < n; ++i) {
    p.bytes.push_back(static_cast<std::uint8_t>((i * 7 + 3) % 0xFF));
  }
  return tooltest::image_file(p.bytes, n);
}

// The image file of a pack's bytes, all of them.
Bytes image_file(const PackImage& p) {
  return tooltest::image_file(p.bytes, static_cast<std::uint32_t>(p.bytes.size()));
}

Bytes slice(const Bytes& v, std::size_t at, std::size_t n) {
  return {v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n)};
}

// The pack bytes of an image file (behind its six-byte lead).
Bytes pack_bytes_of(const Bytes& file) { return Bytes(file.begin() + 6, file.end()); }

// Whether the pack holds the image's pack bytes from address 10, with the
// header given.
::testing::AssertionResult holds(const Bytes& pack, const Bytes& image, const Bytes& header) {
  const Bytes want = pack_bytes_of(image);
  if (slice(pack, 0, 10) != header) return ::testing::AssertionFailure() << "header differs";
  if (slice(pack, 10, want.size() - 10) != slice(want, 10, want.size() - 10)) {
    return ::testing::AssertionFailure() << "data differs";
  }
  return ::testing::AssertionSuccess();
}

// Whether nothing but the sizing touched the pack: every byte from
// address 1 is blank.
bool unwritten(const Bytes& pack) {
  return std::all_of(pack.begin() + 1, pack.end(), [](std::uint8_t v) { return v == 0xFF; });
}

// The message row (row 10) of the check prompt after the first key: the
// second screen that asks for a key.
std::string check_message(const ProgramRun& r) {
  int prompts = 0;
  for (const auto& shot : snapshots(r.out)) {
    if (row(shot, 11).find("PRESS ANY KEY") == std::string::npos) continue;
    if (++prompts == 2) return row(shot, 10);
  }
  return std::string();
}

std::string centred(const std::string& text) {
  // Centred with its CR LF counted, the larger half of the fill in front.
  return std::string((80 - (text.size() + 2) + 1) / 2, ' ') + text;
}

Lines log_lines(const BenchDir& b, const std::string& name = "RUN.MBL") {
  Lines l = split_dos_lines(slurp(b.work / name));
  if (l.size() >= 2) l = Lines(l.begin() + 1, l.end() - 1);
  return l;
}

// The header bytes as the log shows them.
std::string hex_bytes(const Bytes& b) {
  std::string s;
  char t[4];
  for (std::uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02x ", v);
    s += t;
  }
  return s;
}

TEST_P(Mcburns, OneImageGoesToEveryPackAndTheLogShowsEachSlot) {
  BenchDir b;
  for (int slot : {1, 2, 3}) b.insert_blank(slot);
  const PackImage master = pack_with_records();
  // Bytes behind the image's length are not part of it.
  Bytes file = image_file(master);
  file.insert(file.end(), {'J', 'U', 'N', 'K'});
  spit(b.work / "IMAGE.MCI", file);

  const ProgramRun r = burn(b, {"image", "-t", "-lrun"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string last = last_screen(r);
  EXPECT_NE(last.find(status_row({"  GOOD ", "  GOOD ", "  GOOD "})), std::string::npos) << last;
  EXPECT_NE(last.find("FINISHED WRITING TO PAK(S)"), std::string::npos) << last;
  EXPECT_EQ(last.find("ERROR"), std::string::npos) << last;
  const Bytes header = slice(master.bytes, 0, 10);
  for (int slot : {1, 2, 3}) {
    SCOPED_TRACE(slot);
    const Bytes pack = b.bytes(slot);
    EXPECT_TRUE(holds(pack, image_file(master), header));
    EXPECT_TRUE(std::all_of(pack.begin() + static_cast<long>(master.bytes.size()), pack.end(),
                            [](std::uint8_t v) { return v == 0xFF; }));
  }

  const Lines log = log_lines(b);
  ASSERT_EQ(log.size(), 8u) << slurp(b.work / "RUN.MBL");
  for (int slot = 1; slot <= 3; ++slot) EXPECT_EQ(log[slot - 1], "0\t" + hex_bytes(header));
  for (int slot = 4; slot <= 8; ++slot) EXPECT_EQ(log[slot - 1].substr(0, 3), "-3\t");
}

// On a terminal the writing shows the image file, the pack or packs
// written and the address reached.
TEST_P(Mcburns, TheWritingShowsTheFileAndTheAddressReached) {
  BenchDir b;
  b.insert_blank(1);
  b.insert_blank(2);
  const PackImage master = pack_with_records();
  spit(b.work / "IMAGE.MCI", image_file(master));
  spit(b.work / "IMAGE1.MCI", image_file(master));
  char length[8];
  std::snprintf(length, sizeof length, "%05X", static_cast<unsigned>(master.bytes.size()));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"image"},
       {"READING FROM " + upper(dos(b.work / "IMAGE.MCI")),
        std::string("WRITING TO PAK(S)   AT ADDRESS 00000  (OF ") + length + ")"}},
      {{"image", "-m"},
       {"READING FROM " + upper(dos(b.work / "IMAGE1.MCI")),
        std::string("WRITING TO PAK 2    AT ADDRESS 00000  (OF ") + length + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    b.remove(1);
    b.remove(2);
    b.insert_blank(1);
    b.insert_blank(2);
    std::vector<std::string> env = b.env();
    env.push_back("TERM=vt100");
    const ProgramRun r = run_on_pty(GetParam().program, c.args, b.work, {" ", "\x1b"}, env);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string& text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    EXPECT_NE(r.out.find(length), std::string::npos) << "the address reached";
  }
}

TEST_P(Mcburns, PacksOfTwoSizesNeedMixedModeAndGetTheirOwnSizeByte) {
  BenchDir b;
  b.insert_blank(1, "eprom:8k");
  b.insert_blank(2, "eprom:32k");
  const PackImage master = pack_with_records(4);
  spit(b.work / "IMAGE.MCI", image_file(master));

  const ProgramRun refused = burn(b, {"image"});
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(check_message(refused),
            centred("PAKS ARE NOT ALL THE SAME SIZE/TYPE - CHECK MEMCARTS"));
  EXPECT_TRUE(unwritten(b.bytes(1)));
  EXPECT_TRUE(unwritten(b.bytes(2)));

  const ProgramRun mixed = burn(b, {"image", "-b0", "-t"});
  ASSERT_EQ(mixed.status, 0) << mixed.out << mixed.err;
  EXPECT_NE(last_screen(mixed).find(status_row({"  GOOD ", "  GOOD "})), std::string::npos)
      << last_screen(mixed);
  // Each group's header has its own size byte and checksum.
  EXPECT_TRUE(holds(b.bytes(1), image_file(master), slice(PackImage(1).bytes, 0, 10)));
  EXPECT_TRUE(holds(b.bytes(2), image_file(master), slice(PackImage(4).bytes, 0, 10)));
}

// Packs of one size but another paging are two groups: each is written
// with its own paging bit in the header, whatever the write of the group
// before left in the slot table.
TEST_P(Mcburns, MixedPacksOfOneSizeButAnotherPagingAreWrittenApart) {
  BenchDir b;
  b.insert_blank(1, "eprom:32k:paged");
  b.insert_blank(2, "eprom:8k:linear");
  b.insert_blank(3, "eprom:8k:paged");
  b.insert_blank(4, "eprom:8k:linear");
  const PackImage master = pack_with_records(1);
  spit(b.work / "IMAGE.MCI", image_file(master));

  const ProgramRun mixed = burn(b, {"image", "-b0", "-t"});
  ASSERT_EQ(mixed.status, 0) << mixed.out << mixed.err;
  EXPECT_NE(last_screen(mixed).find(status_row({"  GOOD ", "  GOOD ", "  GOOD ", "  GOOD "})),
            std::string::npos)
      << last_screen(mixed);
  const Bytes paged32 = slice(PackImage(4, 0x5E).bytes, 0, 10);
  const Bytes linear8 = slice(PackImage(1, 0x5A).bytes, 0, 10);
  const Bytes paged8 = slice(PackImage(1, 0x5E).bytes, 0, 10);
  EXPECT_TRUE(holds(b.bytes(1), image_file(master), paged32));
  EXPECT_TRUE(holds(b.bytes(2), image_file(master), linear8));
  EXPECT_TRUE(holds(b.bytes(3), image_file(master), paged8));
  EXPECT_TRUE(holds(b.bytes(4), image_file(master), linear8));
}

TEST_P(Mcburns, TheCheckStopsOnPacksItCannotUse) {
  struct Case {
    const char* what;
    std::vector<std::string> kinds;  // blank packs in slots 1, 2 ...
    std::uint32_t length;            // of the image
    std::vector<std::string> flags;
    const char* message;
  };
  const Case cases[] = {
      {"a pack not of the size -b asks for",
       {"eprom:8k", "eprom:32k"},
       100,
       {"-b32"},
       "NOT ALL PAK(S) ARE SPECIFIED SIZE - REPLACE MEMCART(S)"},
      {"... also with -e",
       {"eprom:8k", "eprom:32k"},
       100,
       {"-b32", "-e"},
       "NOT ALL PAK(S) ARE SPECIFIED SIZE - REPLACE MEMCART(S)"},
      {"a pack one byte smaller than the image",
       {"eprom:8k"},
       8193,
       {},
       "PAK(S) TOO SMALL - REPLACE MEMCART(S)"},
      {"-w0x3 reads as 0: no slot",
       {"eprom:8k", "eprom:8k"},
       100,
       {"-w0x3"},
       "NO PAKS PRESENT - INSERT MEMCART(S)"},
      {"no packs at all", {}, 100, {}, "NO PAKS PRESENT - INSERT MEMCART(S)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchDir b;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      b.insert_blank(static_cast<int>(i) + 1, c.kinds[i]);
    }
    spit(b.work / "IMAGE.MCI", pattern_image(c.length));
    std::vector<std::string> args{"image"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProgramRun r = burn(b, args);
    // Packs the check refused, left at Escape: the run failed (with no
    // pack at all, nothing did).
    const bool none = std::string(c.message).starts_with("NO PAKS PRESENT");
    EXPECT_EQ(r.status, none ? 0 : 1) << r.err;
    EXPECT_EQ(check_message(r), centred(c.message)) << r.out;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_TRUE(unwritten(b.bytes(static_cast<int>(i) + 1))) << "slot " << i + 1;
    }
  }
}

TEST_P(Mcburns, APackExactlyTheImageLongIsUsed) {
  BenchDir b;
  b.insert_blank(1);
  const Bytes image = pattern_image(8192);
  spit(b.work / "FULL.MCI", image);
  const ProgramRun r = burn(b, {"full", "-t"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(last_screen(r).find(status_row({"  GOOD "})), std::string::npos) << last_screen(r);
  EXPECT_EQ(b.bytes(1), pack_bytes_of(image));
}

TEST_P(Mcburns, WithETooSmallPacksAreWrittenUnlessPacksAreMixed) {
  const Bytes image = pattern_image(8200);
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "-b0 -e" : "-e");
    BenchDir b;
    b.insert_blank(1, "eprom:8k");
    b.insert_blank(2, "eprom:16k");
    spit(b.work / "BIG.MCI", image);
    std::vector<std::string> args{"big", "-e", "-t"};
    if (mixed) {
      args.push_back("-b0");
    } else {
      // The image's bytes beyond 8 KiB reach the small pack's counter
      // again at address 0, which already holds its header.
      b.expect_refusal("bits that");
    }
    const ProgramRun r = burn(b, args);
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(last_screen(r).find(status_row({" TSMAL ", "  GOOD "})), std::string::npos)
        << last_screen(r);
    const Bytes small = b.bytes(1);
    if (mixed) {
      EXPECT_TRUE(unwritten(small));
    } else {
      EXPECT_EQ(slice(small, 10, 1000), slice(pack_bytes_of(image), 10, 1000));
    }
    const Bytes two = b.bytes(2);
    EXPECT_EQ(slice(two, 10, 8190), slice(pack_bytes_of(image), 10, 8190));
  }
}

TEST_P(Mcburns, TheSlotMaskIsDecimalOrHexadecimalAfterX) {
  BenchDir b;
  for (int slot : {1, 2, 3}) b.insert_blank(slot);
  const PackImage master = pack_with_records();
  spit(b.work / "IMAGE.MCI", image_file(master));
  const ProgramRun r = burn(b, {"image", "-wX3", "-t"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(last_screen(r).find(status_row({"  GOOD ", "  GOOD "})), std::string::npos)
      << last_screen(r);
  const Bytes header = slice(master.bytes, 0, 10);
  EXPECT_TRUE(holds(b.bytes(1), image_file(master), header));
  EXPECT_TRUE(holds(b.bytes(2), image_file(master), header));
  EXPECT_TRUE(unwritten(b.bytes(3)));
}

TEST_P(Mcburns, SequenceModeGivesEachPackTheNextImage) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "slot 2 fails" : "all good");
    BenchDir b;
    for (int slot = 1; slot <= 4; ++slot) {
      if (slot == 2 && failing) {
        // A byte of the first record's data that never programs.
        b.mcrig({"insert", b.rig.string(), "2", "eprom:8k", "--dead", "35"});
        b.expect_refusal("never programs");
      } else {
        b.insert_blank(slot);
      }
    }
    const std::vector<PackImage> images = {pack_with_records(1, 0x5E, "ZERO"),
                                           pack_with_records(1, 0x5E, "ONE"),
                                           pack_with_records(1, 0x5E, "TWO")};
    spit(b.work / "NAME.MCI", image_file(images[0]));
    spit(b.work / "NAME1.MCI", image_file(images[1]));
    spit(b.work / "NAME2.MCI", image_file(images[2]));

    const ProgramRun r = burn(b, {"name", "-m", "-t"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    const std::string last = last_screen(r);
    EXPECT_NE(last.find("NO MORE PAK IMAGES FOUND"), std::string::npos) << last;
    const Bytes header = slice(images[0].bytes, 0, 10);
    EXPECT_TRUE(holds(b.bytes(1), image_file(images[0]), header));
    if (failing) {
      EXPECT_NE(last.find(status_row({"  GOOD ", " FVERY ", "  GOOD ", "  GOOD "})),
                std::string::npos)
          << last;
      EXPECT_TRUE(holds(b.bytes(3), image_file(images[1]), header));
      EXPECT_TRUE(holds(b.bytes(4), image_file(images[2]), header));
    } else {
      // No image was left for slot 4: it stays unverified.
      EXPECT_NE(last.find(status_row({"  GOOD ", "  GOOD ", "  GOOD ", " FVERY "})),
                std::string::npos)
          << last;
      EXPECT_TRUE(holds(b.bytes(2), image_file(images[1]), header));
      EXPECT_TRUE(holds(b.bytes(3), image_file(images[2]), header));
      EXPECT_TRUE(unwritten(b.bytes(4)));
    }
  }
}

TEST_P(Mcburns, TheHeaderTakesTheTargetsKindSizeAndANewChecksum) {
  struct Case {
    const char* what;
    std::uint8_t image_flags, image_size;
    const char* kind;
    std::uint8_t flags, size;  // of the header written
  };
  const Case cases[] = {
      {"from a linear RAM pack onto a paged EPROM", 0x58, 1, "eprom:8k", 0x5E, 1},
      {"from a paged EPROM onto a linear one", 0x5E, 1, "eprom:8k:linear", 0x5A, 1},
      {"from a large pack onto a smaller one", 0x5E, 8, "eprom:16k", 0x5E, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchDir b;
    b.insert_blank(1, c.kind);
    const PackImage master = pack_with_records(c.image_size, c.image_flags);
    spit(b.work / "IMAGE.MCI", image_file(master));
    const ProgramRun r = burn(b, {"image", "-t"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(last_screen(r).find(status_row({"  GOOD "})), std::string::npos) << last_screen(r);
    EXPECT_TRUE(
        holds(b.bytes(1), image_file(master), slice(PackImage(c.size, c.flags).bytes, 0, 10)));
  }
}

TEST_P(Mcburns, AByteThatNeverProgramsFailsOnlyItsPack) {
  BenchDir b;
  b.insert_blank(1);
  b.mcrig({"insert", b.rig.string(), "2", "eprom:8k", "--dead", "0x20"});
  b.expect_refusal("never programs");
  b.insert_blank(3);
  const PackImage master = pack_with_records();
  spit(b.work / "IMAGE.MCI", image_file(master));
  const ProgramRun r = burn(b, {"image", "-t", "-lRUN"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(last_screen(r).find(status_row({"  GOOD ", " FVERY ", "  GOOD "})), std::string::npos)
      << last_screen(r);
  const Bytes header = slice(master.bytes, 0, 10);
  EXPECT_TRUE(holds(b.bytes(1), image_file(master), header));
  EXPECT_TRUE(holds(b.bytes(3), image_file(master), header));
  const Lines log = log_lines(b);
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0], "0\t" + hex_bytes(header));
  EXPECT_EQ(log[1].substr(0, 4), "-11\t");
  EXPECT_EQ(log[2], "0\t" + hex_bytes(header));
}

TEST_P(Mcburns, BadImageFilesEndTheRunBeforeAnyPackIsTouched) {
  struct Case {
    const char* what;
    Bytes file;  // empty: no file
    const char* name;
    int status;
    const char* message;
  };
  const Bytes good = image_file(pack_with_records());
  Bytes lower = good;
  lower[0] = 'm';
  lower[1] = 'c';
  lower[2] = 'i';
  const Case cases[] = {
      {"the lead in lower case", lower, "IMAGE", 236, "Invalid header in file "},
      {"a length of 0", {'M', 'C', 'I', 0, 0, 0}, "IMAGE", 238, "Failed to read from file "},
      {"a short lead", {'M', 'C', 'I', 0}, "IMAGE", 238, "Failed to read from file "},
      {"a short header",
       {'M', 'C', 'I', 0, 0, 20, 0x5E, 1, 0x21},
       "IMAGE",
       238,
       "Failed to read from file "},
      {"a length too short for a header",
       {'M', 'C', 'I', 0, 0, 4, 0x5E, 1, 0x21, 3, 5, 0xC, 0x1E, 0x2D, 0, 0},
       "IMAGE",
       238,
       "Failed to read from file "},
      {"no such file", {}, "MISSING", 240, "Cannot open file "},
      {"a name too long", {}, "ABCDEFGHI", 242, "Bad filename "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchDir b;
    b.insert_blank(1);
    if (!c.file.empty()) spit(b.work / "IMAGE.MCI", c.file);
    // The log written after the failure leaves the message naming the image.
    const ProgramRun r = burn(b, {c.name, "-lRUN"}, "");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // A name that cannot be completed is shown as given.
    const std::string file = std::string(c.name) == "ABCDEFGHI"
                                 ? std::string(c.name)
                                 : upper(dos(b.work / (std::string(c.name) + ".MCI")));
    EXPECT_NE(last_screen(r).find(std::string("ERROR: ") + c.message + file), std::string::npos)
        << last_screen(r);
    EXPECT_EQ(b.bytes(1), Bytes(8192, 0xFF));
    EXPECT_EQ(log_lines(b).size(), 8u);
  }
}

TEST_P(Mcburns, FailuresOnceTheImageIsOpen) {
  const PackImage master = pack_with_records();
  {
    SCOPED_TRACE("no copier answers");
    BenchDir b({"--type", "0"});
    b.insert_blank(1);
    spit(b.work / "IMAGE.MCI", image_file(master));
    const ProgramRun r = burn(b, {"image"});
    EXPECT_EQ(r.status, 241) << r.out << r.err;
    EXPECT_NE(last_screen(r).find("ERROR: Copier not present"), std::string::npos)
        << last_screen(r);
    EXPECT_EQ(b.bytes(1), Bytes(8192, 0xFF));
  }
  {
    SCOPED_TRACE("the next name of the series is too long");
    BenchDir b;
    b.insert_blank(1);
    b.insert_blank(2);
    spit(b.work / "ABCDEFGH.MCI", image_file(master));
    const ProgramRun r = burn(b, {"abcdefgh", "-m"});
    EXPECT_EQ(r.status, 242) << r.out << r.err;
    EXPECT_NE(last_screen(r).find("ERROR: Bad filename " + upper(dos(b.work / "ABCDEFGH1.MCI"))),
              std::string::npos)
        << last_screen(r);
    EXPECT_TRUE(holds(b.bytes(1), image_file(master), slice(master.bytes, 0, 10)));
    EXPECT_TRUE(unwritten(b.bytes(2)));
  }
  {
    SCOPED_TRACE("the file ends before the length it gives");
    BenchDir b;
    b.insert_blank(1);
    Bytes file = image_file(master);
    const std::uint32_t claimed = static_cast<std::uint32_t>(master.bytes.size()) + 100;
    file[3] = static_cast<std::uint8_t>(claimed >> 16);
    file[4] = static_cast<std::uint8_t>(claimed >> 8);
    file[5] = static_cast<std::uint8_t>(claimed);
    spit(b.work / "CUT.MCI", file);
    const ProgramRun r = burn(b, {"cut", "-t"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(last_screen(r).find("ERROR"), std::string::npos) << last_screen(r);
    EXPECT_NE(last_screen(r).find(status_row({" FVERY "})), std::string::npos) << last_screen(r);
    EXPECT_EQ(slice(b.bytes(1), 0, 10), slice(master.bytes, 0, 10)) << "the header is written";
  }
}

TEST_P(Mcburns, SilenceModeWritesOneBatchAndShowsOnlyTheAddress) {
  BenchDir b;
  b.insert_blank(1);
  const PackImage master = pack_with_records();
  spit(b.work / "IMAGE.MCI", image_file(master));

  const ProgramRun quiet = burn(b, {"image", "-s"}, "");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(holds(b.bytes(1), image_file(master), slice(master.bytes, 0, 10)));

  b.remove(1);
  b.insert_blank(1);
  const ProgramRun placed = burn(b, {"image", "-s10,20"}, "");
  EXPECT_EQ(placed.status, 0) << placed.err;
  const auto shots = snapshots(placed.out);
  ASSERT_EQ(shots.size(), 1u) << placed.out;
  char address[8];
  std::snprintf(address, sizeof address, "%05X", static_cast<unsigned>(master.bytes.size()));
  EXPECT_EQ(text(shots[0]), std::string(20, '\n') + std::string(10, ' ') + address + "\n");
}

TEST_P(Mcburns, BadFlagsAreRefusedAndTheUsageShown) {
  BenchDir b;
  b.insert_blank(1);
  spit(b.work / "IMAGE.MCI", image_file(pack_with_records()));
  for (const char* flag : {"-b7", "-b", "-bK8", "-w256", "-w", "-wX", "-wXG", "-x", "-p3"}) {
    SCOPED_TRACE(flag);
    const ProgramRun r = burn(b, {"image", flag});
    EXPECT_EQ(r.status, 232);
    EXPECT_NE(last_screen(r).find("ERROR: Invalid parameters"), std::string::npos)
        << last_screen(r);
  }
  EXPECT_TRUE(unwritten(b.bytes(1)));
  // Leading digits are the number: 8K is 8.
  EXPECT_EQ(burn(b, {"image", "-b8K"}, "").status, 0);

  const ProgramRun usage = burn(b, {"?"});
  EXPECT_EQ(usage.status, 0);
  const std::string screen = last_screen(usage);
  for (const char* line :
       {"Usage: MCBURNS <filename>[ Options]",
        "[ -b<nnn>]       Only blow paks of size nnn (8,16,32,64,128).",
        "[ -w<xnn>]       Only blow paks for which a 1 appears in hex 8 bit mask nn.",
        "[ -p<port>]      Specify serial port to use (0, 1 or 2).",
        "[ -t]            Technical mode - display pack status in technical format."}) {
    EXPECT_NE(screen.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
}

TEST_P(Mcburns, ABurntPackGivesTheMastersRecordsAndImageBack) {
  BenchDir b;
  const PackImage master = pack_with_records();
  b.insert(0, master);
  for (int slot = 1; slot <= 8; ++slot) b.insert_blank(slot);
  ASSERT_EQ(b.run("mcdump", {"master", "-s"}).status, 0);
  const Bytes image = slurp_bytes(b.work / "MASTER.MCI");

  const ProgramRun r = burn(b, {"master", "-t"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Both extract tools find the master's records on every pack.
  for (const char* extract : {"mcget", "mcgets"}) {
    SCOPED_TRACE(extract);
    const fs::path out = b.root / extract;
    fs::create_directories(out);
    ASSERT_EQ(b.run(extract, {dos(out / "DATA"), "-s"}).status, 0);
    for (int n = 0; n < 8; ++n) {
      SCOPED_TRACE(n + 1);
      const fs::path file =
          out / (std::string("DATA") + (n == 0 ? "" : std::to_string(n)) + ".MCT");
      EXPECT_EQ(split_dos_lines(slurp(file)), Lines({"A\tB", "SECOND\tRECORD"}));
    }
  }

  // The burnt pack of slot 8 as the master gives the same image.
  const fs::path burnt = b.root / "burnt";
  spit(burnt, b.bytes(8));
  b.remove(0);
  b.mcrig({"insert", b.rig.string(), "0", "eprom:8k", "--image", burnt.string()});
  ASSERT_EQ(b.run("mcdump", {"again", "-s"}).status, 0);
  EXPECT_EQ(slurp_bytes(b.work / "AGAIN.MCI"), image);
}

// A break (Ctrl-C on the terminal) while the packs are programmed: the
// run ends with status 243 and the message, the terminal as it was,
// nothing left under power, and the bench saved whole (every pack holds a
// beginning of the image and blank bytes behind it).
TEST_P(Mcburns, ABreakWhileProgrammingLeavesTheBenchSafeAndWhole) {
  BenchDir b;
  // The largest packs, so that the write lasts long enough in host time for
  // the break to come in the middle of it on a loaded machine too.
  for (int slot = 1; slot <= 8; ++slot) b.insert_blank(slot, "eprom:128k");
  const Bytes image = pattern_image(131072);
  spit(b.work / "BIG.MCI", image);
  const std::string image_name = upper(dos(b.work / "BIG.MCI"));

  // -s0,0: no prompt, only the address reached, as it goes.
  mc::test::PtyProgram p({GetParam().program, image_name, "-s0,0"},
                         {{"MCCOPIER", "sim:" + b.rig.string()}, {"MCTRACE", std::nullopt}});
  ASSERT_TRUE(p.started());
  // Past 0x800 (the parallel link shows each 256 bytes, the serial one
  // each block of 1024 bytes behind the header).
  ASSERT_TRUE(p.read_until("008")) << p.output();
  p.send("\x03");
  const int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status)) << p.output();
  EXPECT_EQ(WEXITSTATUS(status), 243) << p.output();
  EXPECT_TRUE(mc::test::same_mode(p.mode(), p.initial_mode()));

  const ProgramRun shown = b.mcrig({"show", b.rig.string()});
  EXPECT_NE(shown.out.find("power state: 0"), std::string::npos) << shown.out;
  const Bytes want = pack_bytes_of(image);
  for (int slot = 1; slot <= 8; ++slot) {
    SCOPED_TRACE(slot);
    const Bytes pack = b.bytes(slot);
    ASSERT_EQ(pack.size(), 131072u);
    // The header has the target's size byte; the data follows it.
    std::size_t written = 10;
    while (written < pack.size() && pack[written] == want[written]) ++written;
    EXPECT_GE(written, 0x800u);
    EXPECT_LT(written, pack.size()) << "the break came after the writing";
    EXPECT_TRUE(std::all_of(pack.begin() + static_cast<long>(written) + 1, pack.end(),
                            [](std::uint8_t v) { return v == 0xFF; }));
  }
}

// The serial copier's display shows the program's title from the start of
// the run.
TEST(McburnsDisplay, TheCopierShowsTheTitle) {
  BenchDir b;
  spit(b.work / "IMAGE.MCI", image_file(pack_with_records()));
  ASSERT_EQ(b.run("mcburns", {"image"}, "").status, 0);
  const std::string shown = b.mcrig({"show", b.rig.string()}).out;
  EXPECT_NE(shown.find("display: | MCBURN UTILITY |\n         |  (IBM SERIAL)  |"),
            std::string::npos)
      << shown;
}

// The program itself, over the serial link, and the test build of the same
// tool over the parallel link.
const Build kBuilds[] = {
    {"serial", std::string(MC_BIN_DIR) + "/mcburns"},
    {"parallel", std::string(MC_TEST_BIN_DIR) + "/mcburns_parallel"},
};
INSTANTIATE_TEST_SUITE_P(Links, Mcburns, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
