// SPDX-License-Identifier: GPL-2.0-or-later
// mcimage end to end: the built program on image files and plain pack
// bytes, held against the tools on simulated benches holding the same
// bytes. mcimage get must write what mcget writes from such a pack, and
// mcimage put followed by mcburns must give the pack mcput makes, for
// packs of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::Bytes;
using tooltest::image_file;
using tooltest::Lines;
using tooltest::PackImage;
using tooltest::ProgramRun;
using tooltest::slurp;
using tooltest::slurp_bytes;
using tooltest::spit;
namespace fs = std::filesystem;

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

ProgramRun mcimage(const BenchDir& b, const std::vector<std::string>& args) {
  return b.run("mcimage", args);
}

// A pack kind of the bench with the header flags that say the same.
struct Kind {
  const char* name;
  const char* kind;    // mcrig's KIND
  std::uint8_t units;  // size byte
  std::uint8_t flags;  // GEN2, writable, not bootable; EPROM/RAM, paged/linear
};
constexpr Kind kKinds[] = {
    {"Eprom8kPaged", "eprom:8k:paged", 1, 0x5E},
    {"Eprom16kLinear", "eprom:16k:linear", 2, 0x5A},
    {"Eprom32kPaged", "eprom:32k:paged", 4, 0x5E},
    {"Eprom64kLinear", "eprom:64k:linear", 8, 0x5A},
    {"Eprom128kPaged", "eprom:128k:paged", 16, 0x5E},
    {"Eprom128kLinear", "eprom:128k:linear", 16, 0x5A},
    {"Ram8kLinear", "ram:8k:linear", 1, 0x58},
    {"Ram64kPaged", "ram:64k:paged", 8, 0x5C},
    {"Ram128kPaged", "ram:128k:paged", 16, 0x5C},
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

// The pack's bytes, its whole capacity (blank behind the records).
Bytes whole(const PackImage& p) {
  Bytes b = p.bytes;
  b.resize(p.capacity(), 0xFF);
  return b;
}

// The image mcdump saves of a pack: the bytes up to its end marker.
Bytes mci(const PackImage& p) { return image_file(p.bytes, p.here()); }

// A boundary a record straddles: a page's, and on a 128 KiB pack its
// first segment's.
std::uint32_t boundary(const Kind& k) { return k.units >= 4 ? 0x4000 : 0x1000 * k.units; }

// A pack with the file DATA among others: a deleted record, an empty one,
// a long record in between, a record across a boundary, and a later entry
// of the same name that the tools pass over.
PackImage data_pack(const Kind& k) {
  PackImage p(k.units, k.flags);
  p.dir("MAIN", 0x90)
      .rec(0x90, "main record")
      .dir("DATA", 0x93)
      .rec(0x93, "A\tB;C")
      .rec(0x13, "old\tone")
      .rec(0x93, "")
      .long_rec(300)
      .rec(0x93, "after the long record")
      .skip_to(boundary(k) - 5)
      .rec(0x93, "across\tthe boundary")
      .dir("DATA", 0x94)
      .rec(0x94, "not DATA's")
      .end();
  return p;
}

class GetOnEveryKind : public testing::TestWithParam<Kind> {};

TEST_P(GetOnEveryKind, WritesWhatMcgetWrites) {
  const Kind& k = GetParam();
  const PackImage pack = data_pack(k);
  struct Flags {
    const char* name;
    std::vector<std::string> mcget, mcimage;
  };
  const Flags table[] = {
      {"plain", {}, {}},
      {"deleted and a delimiter", {"-d", "-f;"}, {"-d", "-f", ";"}},
      {"hexadecimal delimiter", {"-fx2c"}, {"-f", "x2c"}},
  };
  BenchDir b;
  b.insert(1, pack, k.kind);
  spit(b.work / "IMG.MCI", mci(pack));
  spit(b.work / "PLAIN.BIN", b.bytes(1));
  for (const Flags& f : table) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> args{"DATA", "-s"};
    args.insert(args.end(), f.mcget.begin(), f.mcget.end());
    const ProgramRun got = b.run("mcget", args, " ");
    ASSERT_EQ(got.status, 0) << got.err;
    const std::string want = slurp(b.work / "DATA.MCT");
    ASSERT_TRUE(contains(want, "across")) << "the walk must reach the boundary";
    for (const char* file : {"IMG.MCI", "PLAIN.BIN"}) {
      SCOPED_TRACE(file);
      std::vector<std::string> margs{"get", file, "data", "-o", "OUT.MCT"};
      margs.insert(margs.end(), f.mcimage.begin(), f.mcimage.end());
      const ProgramRun r = mcimage(b, margs);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(b.work / "OUT.MCT"), want);
      // Standard output gets the same bytes.
      margs.erase(margs.begin() + 3, margs.begin() + 5);
      EXPECT_EQ(mcimage(b, margs).out, want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GetOnEveryKind, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& i) { return i.param.name; });

// mcimage put on an image, then mcburns of it onto a blank pack, against
// mcput on a bench holding the pack; and mcimage put on the plain bytes.
struct PutCase {
  const char* name;
  Kind kind;
  PackImage pack;
  Lines lines;
  std::vector<std::string> flags;  // of both: -a, -f;
  bool fits = true;
};

PackImage with_data(const Kind& k, std::uint8_t type) {
  PackImage p(k.units, k.flags);
  p.dir("MAIN", 0x90).dir("DATA", type).rec(type, "first").rec(0x90, "main").rec(type, "second");
  return p.end();
}

std::vector<PutCase> put_cases() {
  const Kind eprom32 = kKinds[2];
  const Kind eprom8 = kKinds[0];
  std::vector<PutCase> cases;
  cases.push_back(
      {"NewFileOnAFreshPack", eprom32, tooltest::fresh_pack(4, 0x5E), {"A;B", "", "C"}, {"-f;"}});
  cases.push_back({"ReplacesTheOldRecords", eprom32, with_data(eprom32, 0x93), {"new"}, {}});
  cases.push_back({"AppendsToTheOldRecords", eprom32, with_data(eprom32, 0x93), {"new"}, {"-a"}});
  {
    PackImage p(4, 0x5E);
    p.dir("MAIN", 0x90).dir("ONE", 0x91).dir("THREE", 0x93).end();
    cases.push_back({"TakesTheLowestFreeType", eprom32, p, {"x"}, {}});
  }
  cases.push_back({"LongestLine",
                   eprom32,
                   tooltest::fresh_pack(4, 0x5E),
                   {std::string(254, 'L'), "short"},
                   {}});
  cases.push_back({"RamPackLinear", kKinds[7], with_data(kKinds[7], 0x91), {"r1", "r2"}, {}});
  {
    const Kind k = kKinds[4];
    PackImage p(k.units, k.flags);
    p.dir("MAIN", 0x90).skip_to(0x4000 - 7).end();
    cases.push_back({"AcrossASegment", k, p, {"one line", "another line"}, {}});
  }
  {
    PackImage p(1, 0x5E);
    p.dir("MAIN", 0x90).skip_to(8192 - 20).end();
    cases.push_back(
        {"DoesNotFit", eprom8, p, {"a line of thirty characters..", "and one more"}, {}, false});
  }
  return cases;
}

void PrintTo(const PutCase& c, std::ostream* os) { *os << c.name; }

class Put : public testing::TestWithParam<PutCase> {};

TEST_P(Put, BurnedGivesWhatMcputGives) {
  const PutCase& c = GetParam();
  const std::string data = tooltest::dos_lines(c.lines);

  BenchDir tool;
  tool.insert(1, c.pack, c.kind.kind);
  spit(tool.work / "DATA.MCT", data);
  std::vector<std::string> args{"DATA", "-s"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  // A pack the file does not fit fails: status 1.
  ASSERT_EQ(tool.run("mcput", args).status, c.fits ? 0 : 1);
  const Bytes want = tool.bytes(1);
  EXPECT_EQ(want == whole(c.pack), !c.fits) << "mcput must write exactly when the file fits";

  BenchDir image;
  spit(image.work / "DATA.MCT", data);
  spit(image.work / "IMG.MCI", mci(c.pack));
  spit(image.work / "PLAIN.BIN", whole(c.pack));
  std::vector<std::string> mflags;
  for (const auto& f : c.flags) {
    if (f.rfind("-f", 0) == 0) {
      mflags.insert(mflags.end(), {"-f", f.substr(2)});
    } else {
      mflags.push_back(f);
    }
  }
  for (const char* file : {"IMG.MCI", "PLAIN.BIN"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> margs{"put", file, "DATA", "DATA.MCT"};
    margs.insert(margs.end(), mflags.begin(), mflags.end());
    const ProgramRun r = mcimage(image, margs);
    EXPECT_EQ(r.status, c.fits ? 0 : 2) << r.err;
    EXPECT_FALSE(fs::exists(image.work / "TEMPREC.MPT"));
  }
  EXPECT_EQ(slurp_bytes(image.work / "PLAIN.BIN"), want);
  if (!c.fits) {
    EXPECT_EQ(slurp_bytes(image.work / "IMG.MCI"), mci(c.pack)) << "a refused put changes nothing";
    return;
  }
  // The image ends at its new end marker, as mcdump would save the pack.
  const Bytes img = slurp_bytes(image.work / "IMG.MCI");
  ASSERT_GE(img.size(), 8u);
  EXPECT_EQ(tooltest::length_field(img) + 6, img.size());
  EXPECT_EQ(img[img.size() - 1], 0xFF);
  EXPECT_EQ(img[img.size() - 2], 0xFF);

  BenchDir burn;
  burn.insert_blank(1, c.kind.kind);
  fs::copy_file(image.work / "IMG.MCI", burn.work / "IMG.MCI");
  const ProgramRun burned = burn.run("mcburns", {"IMG", "-s", "-w1"});
  ASSERT_EQ(burned.status, 0) << burned.err;
  EXPECT_EQ(burn.bytes(1), want);
}

INSTANTIATE_TEST_SUITE_P(Table, Put, testing::ValuesIn(put_cases()),
                         [](const testing::TestParamInfo<PutCase>& i) { return i.param.name; });

// The other commands on images of every kind.
class Commands : public testing::TestWithParam<Kind> {};

TEST_P(Commands, InfoLsCheckDiffNew) {
  const Kind& k = GetParam();
  const PackImage pack = data_pack(k);
  BenchDir b;
  spit(b.work / "IMG.MCI", mci(pack));

  const ProgramRun info = mcimage(b, {"info", "IMG.MCI"});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string kib = std::to_string(k.units * 8);
  EXPECT_TRUE(contains(info.out, "size: " + kib + " KiB")) << info.out;
  EXPECT_TRUE(contains(info.out, (k.flags & 2) != 0 ? "kind: EPROM" : "kind: RAM"));
  EXPECT_TRUE(contains(info.out, (k.flags & 4) != 0 ? "paged" : "linear"));
  EXPECT_TRUE(contains(info.out, "checksum:")) << info.out;
  EXPECT_TRUE(contains(info.out, ", good"));
  const std::uint32_t end = pack.here() - 2;
  // Built from a string, not a literal: GCC 12 reads a literal's insert
  // before a temporary as an overlapping copy.
  EXPECT_TRUE(contains(info.out, std::string("(") + std::to_string(end) + " bytes in use)"))
      << info.out;
  EXPECT_TRUE(contains(info.out, "room left: " + std::to_string(pack.capacity() - end) + " bytes"));

  const ProgramRun ls = mcimage(b, {"ls", "IMG.MCI"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  // DATA: four live records (one empty), one deleted; the second DATA
  // entry is passed over, its record counted as of no file.
  EXPECT_TRUE(contains(ls.out, "DATA      0x93        4        1")) << ls.out;
  EXPECT_FALSE(contains(ls.out, "0x94"));
  EXPECT_TRUE(contains(ls.out, "records of no file: 1 (10 bytes)")) << ls.out;

  const ProgramRun check = mcimage(b, {"check", "IMG.MCI"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_TRUE(contains(check.out, "sound"));
  EXPECT_TRUE(contains(check.out, "warning")) << "the long record's length byte 0";

  const ProgramRun same = mcimage(b, {"diff", "IMG.MCI", "IMG.MCI"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");

  const std::string size = kib + "k";
  std::vector<std::string> args{"new", "NEW.MCI", "--size", size};
  if ((k.flags & 2) == 0) args.push_back("--ram");
  if ((k.flags & 4) == 0) args.push_back("--linear");
  ASSERT_EQ(mcimage(b, args).status, 0);
  const Bytes made = slurp_bytes(b.work / "NEW.MCI");
  ASSERT_EQ(made.size(), 6u + 23u);
  EXPECT_EQ(made[6], k.flags);
  EXPECT_EQ(made[7], k.units);
  EXPECT_EQ(mcimage(b, {"check", "NEW.MCI"}).status, 0);
  EXPECT_TRUE(contains(mcimage(b, {"ls", "NEW.MCI"}).out, "MAIN      0x90        0        0"));
  EXPECT_EQ(mcimage(b, args).status, 2) << "an existing file is never overwritten";

  const ProgramRun differ = mcimage(b, {"diff", "IMG.MCI", "NEW.MCI"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_TRUE(contains(differ.out, "header date:")) << differ.out;
  EXPECT_TRUE(contains(differ.out, "file DATA: removed")) << differ.out;
  EXPECT_TRUE(contains(differ.out, "first difference at 0x00002")) << differ.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Commands, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& i) { return i.param.name; });

// What check finds, and where.
TEST(McimageCheck, NamesEachFaultWithItsAddress) {
  struct Case {
    const char* name;
    Bytes file;
    int status;
    std::string finding;
  };
  auto pack = [] { return PackImage(1, 0x5E).dir("MAIN", 0x90); };
  PackImage bad_sum = tooltest::fresh_pack();
  bad_sum.bytes[9] ^= 1;
  PackImage no_end = pack();
  no_end.skip_to(8192 - 2).rec(0x9E, "");
  PackImage past_end = pack();
  past_end.skip_to(8192 - 6).raw({200, 0x90, 1, 2, 3, 4});
  PackImage broken = pack();
  broken.raw({0x05, 0xFF, 0xFF, 0xFF});
  PackImage cut_write = pack();
  cut_write.rec(0x90, "ab\xff").end();
  PackImage bad_entry = pack();
  bad_entry.dir("BAD", 0x81).end();
  PackImage zero = pack();
  zero.rec(0x90, "").end();
  PackImage deleted_long = pack();
  deleted_long.long_rec(20, 3, 0x00).end();
  const PackImage fresh = tooltest::fresh_pack();
  Bytes cut = image_file(fresh.bytes, fresh.here());
  cut[5] = 15;  // the image ends inside the MAIN entry
  cut.resize(6 + 15);
  Bytes blank_length = image_file(fresh.bytes, fresh.here());
  blank_length[3] = blank_length[4] = blank_length[5] = ' ';
  Bytes behind = whole(fresh);
  behind[100] = 0;
  const Case table[] = {
      {"FreshPack", mci(fresh), 0, "sound"},
      {"Checksum", mci(bad_sum), 1, "fault 0x00008: header checksum"},
      {"BlankHeader", Bytes(8192, 0xFF), 1, "fault 0x00000: the pack header is blank"},
      {"NoEndMarker", whole(no_end), 0, "warning 0x02000: no end marker: the records fill"},
      {"RecordPastTheEnd", whole(past_end), 0, "warning 0x01FFA: a record of 200 bytes runs past"},
      {"BrokenHead", whole(broken), 1, "fault 0x00015: record head 0x05 0xFF"},
      {"CutWrite", mci(cut_write), 1, "fault 0x0001A: the end marker follows an erased byte"},
      {"EntryOfNoType", mci(bad_entry), 1, "names record type 0x81"},
      {"LengthZero", mci(zero), 0, "warning 0x00015: length byte 0"},
      {"DeletedLong", mci(deleted_long), 0, "warning 0x00015: a deleted long record"},
      {"ImageEndsInside", cut, 1, "the image ends inside the records"},
      {"NotBlankBehind", behind, 0, "warning 0x00064: a byte behind the end marker"},
      {"LengthNeverWritten", blank_length, 2, "never written"},
  };
  BenchDir b;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    spit(b.work / "F", c.file);
    const ProgramRun r = mcimage(b, {"check", "F"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.finding)) << r.out << r.err;
  }
}

// Every command on the demo bench's master, saved by mcdump, and mcimage
// get against mcget on the demo packs.
TEST(McimageDemo, EveryCommandOnTheDump) {
  BenchDir b;
  const fs::path demo = b.root / "demo";
  ASSERT_EQ(b.mcrig({"demo", demo.string()}).status, 0);
  const std::vector<std::string> env{"MCCOPIER=sim:" + demo.string()};
  ASSERT_EQ(b.run("mcdump", {"MASTER", "-s"}, "", env).status, 0);
  // Slot 4's blank pack and slot 5's empty RAM pack fail: status 1.
  ASSERT_EQ(b.run("mcget", {"PHONES", "-s", "-e"}, " ", env).status, 1);

  const ProgramRun ls = mcimage(b, {"ls", "MASTER.MCI"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_TRUE(contains(ls.out, "PHONES    0x91        4        0")) << ls.out;
  EXPECT_EQ(mcimage(b, {"info", "MASTER.MCI"}).status, 0);
  EXPECT_EQ(mcimage(b, {"check", "MASTER.MCI"}).out, "sound\n");
  const ProgramRun get = mcimage(b, {"get", "MASTER.MCI", "PHONES"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, slurp(b.work / "PHONES.MCT"));
  EXPECT_EQ(mcimage(b, {"get", "MASTER.MCI", "NOFILE"}).status, 2);

  fs::copy_file(b.work / "MASTER.MCI", b.work / "NEW.MCI");
  spit(b.work / "MORE.MCT", tooltest::dos_lines({"Edsger Dijkstra\tTH Eindhoven\t+31 40"}));
  ASSERT_EQ(mcimage(b, {"put", "NEW.MCI", "PHONES", "MORE.MCT", "-a"}).status, 0);
  const ProgramRun diff = mcimage(b, {"diff", "MASTER.MCI", "NEW.MCI"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_TRUE(contains(diff.out, "file PHONES: records 1 added")) << diff.out;
  EXPECT_EQ(mcimage(b, {"check", "NEW.MCI"}).status, 0);
  EXPECT_TRUE(contains(mcimage(b, {"get", "NEW.MCI", "PHONES"}).out, "Dijkstra"));
}

TEST(McimageCommandLine, HelpVersionAndRefusals) {
  BenchDir b;
  const ProgramRun version = mcimage(b, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mcimage ", 0), 0u);
  const ProgramRun help = mcimage(b, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"info", "ls", "get", "put", "new", "diff", "check"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(contains(help.out, std::string("  ") + command)) << help.out;
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  spit(b.work / "SHORT", Bytes{'M', 'C', 'I', 0});
  spit(b.work / "IMG.MCI", mci(tooltest::fresh_pack()));
  const Case table[] = {
      {"NoFile", {"info", "NONE.MCI"}, "NONE.MCI: No such file"},
      {"ShortLead", {"info", "SHORT"}, "too short to hold its lead"},
      {"Directory", {"ls", "."}, "not a regular file"},
      {"LongName", {"get", "IMG.MCI", "NINECHARS"}, "1 to 8 characters"},
      {"BadDelimiter", {"get", "IMG.MCI", "MAIN", "-f", "ab"}, "not a delimiter"},
      {"BadSize", {"new", "X.MCI", "--size", "256k"}, "--size 256k"},
      {"NoDataFile", {"put", "IMG.MCI", "DATA"}, "Cannot open file"},
      {"UnknownCommand", {"frob"}, ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = mcimage(b, c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
  }
  EXPECT_EQ(slurp_bytes(b.work / "IMG.MCI"), mci(tooltest::fresh_pack()));
}

}  // namespace
