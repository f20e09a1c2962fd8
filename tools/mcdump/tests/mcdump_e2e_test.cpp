// SPDX-License-Identifier: GPL-2.0-or-later
// The built mcdump on simulated benches: image files, the screen, the log,
// silence mode, the usage screen, DEDAD, and bad input.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

// Each constant is a single keystroke, so a test builds a longer key sequence by joining them:
// kAnyKey + kEscape answers one prompt and abandons at the next.
const std::string kAnyKey = "\r";
const std::string kEscape = "\x1b";

// Runs mcdump in work/ on the bench. PATH is left out of the environment
// unless env gives it, so no DEDAD is found by chance.
ProgramRun mcdump(const BenchDir& b, const std::vector<std::string>& args,
                  const std::string& keys = "", std::vector<std::string> env = {}) {
  // Goes to the front of the list so that a PATH the caller passes comes after it and takes its
  // place; the DEDAD tests depend on that order.
  env.insert(env.begin(), "PATH=/nonexistent");
  return b.run("mcdump", args, keys, env);
}

// mcdump in work/ on a pseudo-terminal.
ProgramRun mcdump_on_pty(const BenchDir& b, const std::vector<std::string>& args,
                         const std::vector<std::string>& keys, std::vector<std::string> env = {}) {
  env.insert(env.begin(), "PATH=/nonexistent");
  return b.run_on_pty("mcdump", args, keys, env);
}

// The image has to stop just after the end marker, or at the pack's capacity when no marker is
// met. Each case builds a pack whose records could lead the walk astray in a different way, saves
// it, and compares the file byte for byte with what the bench reads back from the socket.
TEST(McdumpImage, WalksTheRecordsOfTheMasterToTheImageLength) {
  struct Case {
    const char* what;
    std::string kind;
    PackImage pack;
    // Zero means the pack's own built size, end marker included; the loop below fills it in. The
    // cases that give 8192 are those where the walk must stop at the capacity of an 8K pack.
    std::uint32_t length;  // expected L
  };
  PackImage full(1);
  full.dir("MAIN", 0x90);
  // The 4 is the long record's own head: length byte, type and 16-bit data length. With 21 bytes
  // already used, the data would be 8192 - 21 - 4 = 8167 bytes, so the record ends exactly at 8192
  // and leaves no room for an end marker.
  full.long_rec(static_cast<std::uint16_t>(8192 - full.here() - 4));
  PackImage past(1);
  // The record claims 0x3000 = 12288 data bytes, more than the whole pack. The resize that follows
  // cuts off its tail and the end marker, so the walk must limit the copy to the capacity and not
  // trust the record's length.
  past.dir("MAIN", 0x90).long_rec(0x3000).end();  // runs on past 8192
  past.bytes.resize(8192);
  PackImage garbage(1);
  garbage.dir("MAIN", 0x90).rec(0x90, "AB");
  // Read as records, the filler gives length byte 0x11 and type 0x11 over and over, so the two
  // 0xFF bytes of an end marker do not turn up and the capacity has to end the walk.
  garbage.bytes.resize(8192, 0x11);  // no end marker anywhere
  PackImage big(16);
  big.dir("MAIN", 0x90);
  // Seven long records bring 105000 data bytes, past 65536 but within the 131072 of a 128K pack.
  // The walk therefore crosses a 64K boundary, and the length needs the top byte of the image's
  // three-byte field.
  for (int i = 0; i < 7; ++i) big.long_rec(15000).rec(0x90, "REC\tX");
  big.end();

  std::vector<Case> cases;
  // Type 0x10 is 0x90 with the top bit clear, a deleted record. Its bytes still belong in the
  // image, which is a plain copy of the pack and not a selection of live records.
  cases.push_back({"records and an end marker", "eprom:8k",
                   PackImage(1).dir("MAIN", 0x90).rec(0x90, "A\tB").rec(0x10, "gone").end(), 0});
  cases.push_back({"records filling the pack to its last byte", "eprom:8k", full, 8192});
  // An end marker is two 0xFF bytes, so a first byte of 0xFF must not end the walk by itself; the
  // type has to be looked at as well.
  cases.push_back({"a long record whose length byte is 0xFF", "eprom:8k",
                   PackImage(1).dir("MAIN", 0x90).long_rec(300, 0xFF).rec(0x90, "Z").end(), 0});
  // The 0x1FF = 511 data bytes must still be stepped over by the 16-bit length. Taken for a short
  // record of length 0, the walk would go on inside the data and read it as record heads.
  cases.push_back({"a deleted long record (type 0x00)", "eprom:8k",
                   PackImage(1).dir("MAIN", 0x90).long_rec(0x1FF, 0x00, 0x00).rec(0x90, "Z").end(),
                   0});
  // The counterpart of the case before: length byte 0 with type 0x90 is a short record of two
  // bytes, so a zero length alone marks neither a long record nor the end.
  cases.push_back({"a record with length byte 0 is copied and the walk goes on", "eprom:8k",
                   PackImage(1).dir("MAIN", 0x90).rec(0x90, "").rec(0x90, "after").end(), 0});
  cases.push_back({"records that run past the pack's end", "eprom:8k", past, 8192});
  cases.push_back({"a pack without an end marker", "eprom:8k", garbage, 8192});
  cases.push_back({"a 128K segmented pack", "eprom:128k", big, 0});

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.length == 0) c.length = c.pack.here();
    BenchDir b;
    b.insert(0, c.pack, c.kind);
    const ProgramRun r = mcdump(b, {"dump"}, kAnyKey);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Bytes file = slurp_bytes(b.work / "DUMP.MCI");
    // The six bytes taken off are the lead, the letters MCI and the three-byte length; the field
    // counts pack bytes and leaves the lead out.
    EXPECT_EQ(length_field(file), file.size() - 6);
    EXPECT_EQ(file, image_file(b.bytes(0), c.length));
  }
}

TEST(McdumpImage, ScreenAndLogOfASave) {
  BenchDir b;
  const PackImage pack = PackImage(1).dir("MAIN", 0x90).rec(0x90, "HELLO").end();
  b.insert(0, pack);
  const ProgramRun r = mcdump(b, {"-lDump", "master"}, kAnyKey);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Bytes file = slurp_bytes(b.work / "MASTER.MCI");
  ASSERT_EQ(file, image_file(pack.bytes, pack.here()));
  // The end marker itself is part of the image, so the file closes with its two 0xFF bytes.
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0xFF);

  const auto shots = snapshots(r.out);
  ASSERT_GE(shots.size(), 2u);
  const Snapshot& ask = shots.front();
  // The title is 40 characters wide, so 20 blanks centre it on an 80-column row.
  EXPECT_EQ(row(ask, 0), std::string(20, ' ') + "COPIER PAK UNMAKE UTILITY (IBM PARALLEL)");
  EXPECT_NE(row(ask, 1).find("VERSION 1.4  "), std::string::npos);
  EXPECT_EQ(row(ask, 10), std::string(25, ' ') + "INSERT MEMCART IN MASTER SLOT");
  EXPECT_NE(row(ask, 11).find("PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON"), std::string::npos);

  const Snapshot& end = shots.back();
  EXPECT_EQ(row(end, 6), std::string(34, ' ') + "PAK      0");
  EXPECT_EQ(row(end, 7), std::string(33, ' ') + "STATUS   GOOD");
  EXPECT_NE(row(end, 10).find("SAVING TO " + upper(dos(b.work / "MASTER.MCI"))), std::string::npos);
  // The pack in use is only a few dozen bytes long, yet the address ends at 0x400 = 1024: it
  // follows the blocks read, not the bytes kept. 01FFF is the last address of an 8K pack, 8191.
  EXPECT_EQ(row(end, 12),
            std::string(16, ' ') + "READING FROM MASTER AT ADDRESS  00400 (OF 01FFF)");
  EXPECT_EQ(row(end, 14), std::string(35, ' ') + "END OF PAK");
  EXPECT_EQ(last_screen(r).find("ERROR"), std::string::npos);

  // Start time, the master's result and header, end time.
  const std::string log = slurp(b.work / "DUMP.MDL");
  // The result code, a tab, then the ten header bytes in hex. The last two are the 16-bit sum of
  // the four words before them: 5e01 + 2103 + 050c + 1e2d = a23d.
  const std::string record = "0\t5e 01 21 03 05 0c 1e 2d a2 3d \r\n";
  // Both time lines take 19 characters, so the exact total also proves that nothing else was
  // logged.
  ASSERT_EQ(log.size(), 19 + record.size() + 19) << log;
  EXPECT_EQ(log.substr(19, record.size()), record);
  EXPECT_EQ(log[8], '\t');
}

TEST(McdumpImage, TechnicalLabels) {
  BenchDir b;
  b.insert(0, PackImage(1).end());
  const ProgramRun r = mcdump(b, {"-t", "dump"}, kAnyKey);
  ASSERT_EQ(r.status, 0);
  // With -t the result is right-aligned in eight columns after STATUS: four blanks before GOOD
  // here, three before BHEAD in the header error test.
  EXPECT_EQ(row(snapshots(r.out).back(), 7), std::string(32, ' ') + "STATUS    GOOD");
}

TEST(McdumpMaster, OverridingAHeaderErrorSavesTheFirst128K) {
  BenchDir b;
  PackImage pack(1, 0x00);  // not a GEN2 header
  pack.dir("MAIN", 0x90).end();
  b.insert(0, pack, "eprom:64k");
  // The first key answers the insert prompt, the second the wait that follows the bad status.
  const ProgramRun r = mcdump(b, {"-e", "-t", "-lrun", "bad"}, kAnyKey + kAnyKey);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto shots = snapshots(r.out);
  ASSERT_GE(shots.size(), 3u);
  // The key is awaited although -e took the pack.
  EXPECT_NE(text(shots[1]).find("STATUS   BHEAD"), std::string::npos);
  // REPLACE PAK would mean that the pack was refused and another one was wanted; -e has to
  // suppress that request.
  EXPECT_EQ(text(shots[1]).find("REPLACE PAK"), std::string::npos);

  const Bytes file = slurp_bytes(b.work / "BAD.MCI");
  // A bad header gives no usable size, so the save runs over 0x20000 = 131072 bytes whatever pack
  // is in the socket. This one holds just 64K, which is why the comparison below is limited to its
  // first 8192 bytes.
  ASSERT_EQ(file.size(), 6u + 0x20000);
  EXPECT_EQ(length_field(file), 0x20000u);
  const Bytes master = b.bytes(0);
  EXPECT_TRUE(std::equal(master.begin(), master.begin() + 8192, file.begin() + 6));
  EXPECT_NE(row(shots.back(), 12).find("(OF 1FFFF)"), std::string::npos);

  // The log keeps the failing code, -8, even though -e let the save go on, followed by the header
  // bytes as they were read. The CR LF in front ties the code to the start of a line.
  const std::string log = slurp(b.work / "RUN.MDL");
  EXPECT_NE(log.find("\r\n-8\t00 01 21 03 05 0c 1e 2d "), std::string::npos) << log;
}

TEST(McdumpMaster, EmptyAndBlankMasters) {
  struct Case {
    const char* what;
    bool blank;  // else empty
    std::vector<std::string> args;
    const char* shown;
    int status;  // a blank master left at Escape failed
  };
  const Case cases[] = {
      {"empty", false, {"dump"}, "INSERT PAK", 0},
      {"empty, -e", false, {"-e", "dump"}, "INSERT PAK", 0},
      {"blank", true, {"dump"}, "REPLACE PAK", 1},
      {"blank, -e", true, {"-e", "dump"}, "REPLACE PAK", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchDir b;
    if (c.blank) b.insert_blank(0);
    // A key at the first prompt, then the end of input (Escape).
    const ProgramRun r = mcdump(b, c.args, kAnyKey);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : "mcdump: 1 of 1 pack failed: master Pak is blank\n");
    const auto shots = key_waits(r.out);
    ASSERT_GE(shots.size(), 2u);
    EXPECT_EQ(row(shots[1], 10), std::string(40 - std::string(c.shown).size() / 2, ' ') + c.shown);
    EXPECT_NE(row(shots[1], 11).find("PRESS ANY KEY"), std::string::npos);
    EXPECT_FALSE(fs::exists(b.work / "DUMP.MCI"));
  }
}

TEST(McdumpMaster, ReplacedMasterIsTestedAgain) {
  BenchDir b;
  b.insert_blank(0);
  // Escape at the first prompt: nothing is tested, nothing saved.
  ProgramRun r = mcdump(b, {"dump"}, kEscape + kAnyKey);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapshots(r.out).size(), 1u);
  // Two keys after REPLACE PAK: the blank pack is tested three times.
  r = mcdump(b, {"dump"}, kAnyKey + kAnyKey + kAnyKey + kEscape);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(key_waits(r.out).size(), 4u);
}

TEST(McdumpSilence, WithoutCoordinatesNothingIsShownAndNoKeyAwaited) {
  BenchDir b;
  const PackImage pack = PackImage(1).dir("MAIN", 0x90).end();
  b.insert(0, pack);
  // No keys are supplied, so a prompt would meet the end of input, count as Escape and leave no
  // image to compare.
  ProgramRun r = mcdump(b, {"-s", "dump"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp_bytes(b.work / "DUMP.MCI"), image_file(pack.bytes, pack.here()));

  // A master that fails its test ends the run at once.
  b.remove(0);
  b.insert_blank(0);
  r = mcdump(b, {"-s", "other"});
  // An exit status holds the low eight bits of the program's negative result, so -19 arrives as
  // 256 - 19 = 237. The other tests write their expected statuses in the same way.
  EXPECT_EQ(r.status, 256 - 19);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(b.work / "OTHER.MCI"));
}

TEST(McdumpSilence, WithCoordinatesOnlyTheAddressIsShown) {
  BenchDir b;
  PackImage pack(1);
  pack.dir("MAIN", 0x90).long_rec(3000).end();
  b.insert(0, pack);
  const ProgramRun r = mcdump(b, {"dump", "-s10,5"});
  EXPECT_EQ(r.status, 0);
  const auto shots = snapshots(r.out);
  ASSERT_FALSE(shots.empty());
  for (const Snapshot& s : shots) {
    // A snapshot stops after row 5, the row asked for; the five rows above must exist but stay
    // empty, in every snapshot of the run and not just the last.
    ASSERT_EQ(s.size(), 6u) << text(s);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row(s, i), "");
  }
  // The pack holds a little over 3000 bytes, and the next multiple of 1024 is 3072 = 0xC00. The
  // ten blanks are the column from -s10,5.
  EXPECT_EQ(row(shots.back(), 5), std::string(10, ' ') + "00C00");
}

TEST(McdumpUsage, QuestionMarkShowsTheUsage) {
  BenchDir b;
  ProgramRun r = mcdump(b, {"?"});
  EXPECT_EQ(r.status, 0);
  std::string screen = last_screen(r);
  // The line feeds at both ends of the searched text make it match a whole row and not a part of
  // one.
  EXPECT_NE(screen.find("\nUsage: MCDUMP <filename>[ options]\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n[ -e]            Overide errors in initial testing.\n"),
            std::string::npos);
  EXPECT_NE(screen.find("\n                 with a bidirectional parallel port.\n"),
            std::string::npos);
  EXPECT_NE(screen.find("\n[ -f<Xnn>]       Flag to be passed to DEDAD.\n"), std::string::npos);
  EXPECT_NE(screen.find("\n[ -r<name>]      Flagged parameter to be passed to DEDAD.\n"),
            std::string::npos);
  EXPECT_EQ(row(snapshots(r.out).back(), 3), "Usage: MCDUMP <filename>[ options]");
  EXPECT_EQ(screen.find("ERROR"), std::string::npos);

  // A bad flag beside the question mark still shows the usage text, but the run then ends with the
  // parameter error and not with 0.
  r = mcdump(b, {"?", "-z"});
  EXPECT_EQ(r.status, 256 - 24);
  screen = last_screen(r);
  // The message scrolls the top of the usage text away.
  EXPECT_NE(screen.find("\n[ -r<name>]      Flagged parameter to be passed to DEDAD.\n"),
            std::string::npos);
  EXPECT_NE(screen.find("\n\n\n\nERROR: Invalid parameters\n"), std::string::npos);
}

TEST(McdumpFlags, InvalidParameters) {
  const std::vector<std::vector<std::string>> cases = {
      {},                  // no file name
      {"-e5", "dump"},     // -e takes no value
      {"-r", "dump"},      // -r needs a value
      {"-fAB", "dump"},    // delimiter of two characters
      {"-p3", "dump"},     // no such port
      {"-l", "dump"},      // log without a name
      {"dump", "second"},  // two file names
      {"-x", "dump"},      // no such flag
  };
  BenchDir b;
  b.insert(0, PackImage(1).end());
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    const ProgramRun r = mcdump(b, args, kAnyKey);
    EXPECT_EQ(r.status, 256 - 24);
    EXPECT_NE(last_screen(r).find("ERROR: Invalid parameters"), std::string::npos);
  }
  // Parameters are checked before any file is opened, so a refused command line leaves neither an
  // image nor a log behind.
  EXPECT_TRUE(fs::is_empty(b.work));
}

// DEDAD: the stand-in of the tests records its arguments and ends as told.
class McdumpDedad : public ::testing::Test {
 protected:
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"PATH=/nonexistent:" + std::string(MC_TEST_BIN_DIR),
                               "DEDAD_STUB_LOG=" + (b.root / "args").string()});
    return more;
  }
  std::string args() const { return slurp(b.root / "args"); }

  void SetUp() override { b.insert(0, PackImage(1).dir("MAIN", 0x90).rec(0x90, "A").end()); }
  BenchDir b;
};

TEST_F(McdumpDedad, StartsDedadWithTheCommandTail) {
  const ProgramRun r = mcdump(b, {"pak1", "-u", "-a", "-lrun", "-o"}, kAnyKey, env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The tail starts with the image name in upper case and without its extension. -u is mcdump's
  // own switch and is not passed on.
  EXPECT_EQ(args(), "PAK1\n-a\n-lRUN\n-o\n");
  EXPECT_TRUE(fs::exists(b.work / "PAK1.MCI"));
  EXPECT_TRUE(fs::exists(b.work / "RUN.MDL"));
  EXPECT_EQ(last_screen(r).find("ERROR"), std::string::npos);

  const ProgramRun all =
      mcdump(b, {"x", "-o", "-d", "-rNAME", "-f;", "-lL", "-s", "-a", "-u", "-e", "-t"}, "", env());
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(args(), "X\n-a\n-s\n-lL\n-f;\n-rNAME\n-d\n-o\n");
}

TEST_F(McdumpDedad, WithoutUDedadIsNotStarted) {
  const ProgramRun r = mcdump(b, {"pak1", "-a", "-o"}, kAnyKey, env());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(b.root / "args"));
}

TEST_F(McdumpDedad, OutcomesOfDedad) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    int status;
    const char* message;
    const char* line;  // the failure line begins so, on standard error
  };
  // A file of that name that cannot be executed.
  fs::create_directories(b.root / "noexec");
  // The file is found on PATH but lacks execute permission, so the start fails in a different way
  // from a missing program: -1 here, -130 there. Without any execute bit even root cannot run it.
  std::ofstream(b.root / "noexec" / "dedad") << "#!/bin/sh\n";
  fs::permissions(b.root / "noexec" / "dedad", fs::perms::owner_read | fs::perms::owner_write);
  const Case cases[] = {
      {"exit code 3", env({"DEDAD_STUB_EXIT=3"}), 3, "ERROR: unknown error [3]",
       "mcdump: unknown error [3]: the exit status of dedad\n"},
      {"no dedad",
       {"PATH=/nonexistent"},
       256 - 130,
       "ERROR: file does not exist: dedad\n",
       "mcdump: file does not exist: dedad\n"},
      {"killed", env({"DEDAD_STUB_SIGNAL=9"}), 256 - 3, "ERROR: operating system error",
       "mcdump: operating system error"},
      {"not executable",
       {"PATH=" + (b.root / "noexec").string()},
       256 - 1,
       "ERROR: failed: dedad\n",
       "mcdump: failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun r = mcdump(b, {"pak1", "-u", "-lrun"}, kAnyKey, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(last_screen(r).find(c.message), std::string::npos) << r.out;
    // rfind with position 0 can match only at the start, so this tests a prefix; the count below
    // then makes sure that the failure is reported in a single line.
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The image is saved before DEDAD starts and the log is written after.
    EXPECT_TRUE(fs::exists(b.work / "PAK1.MCI"));
    // The logged 0 is the result of the pack test; a failure of DEDAD changes the exit status but
    // not this record.
    EXPECT_NE(slurp(b.work / "RUN.MDL").find("\r\n0\t5e "), std::string::npos);
  }
}

TEST_F(McdumpDedad, DedadOwnsTheTerminalWhileItRuns) {
  const ProgramRun r = mcdump_on_pty(b, {"pak1", "-u"}, {kAnyKey},
                                     env({"DEDAD_STUB_TTY=" + (b.root / "tty").string()}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(args(), "PAK1\n");
  // The keyboard's raw mode is undone before DEDAD starts.
  EXPECT_EQ(slurp(b.root / "tty"), "icanon=1 echo=1\n");
}

TEST(McdumpBadInput, Failures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  BenchDir b;
  b.insert(0, PackImage(1).dir("MAIN", 0x90).end());
  // Opening /dev/full succeeds and writing to it fails with a full disk, so these cases reach the
  // write error and not the open error of the missing directory.
  fs::create_symlink("/dev/full", b.work / "FULL.MCI");
  const Case cases[] = {
      {"missing directory",
       {"nodir/x"},
       256 - 16,
       "ERROR: Cannot open file " + upper(dos(b.work / "NODIR" / "X.MCI"))},
      {"name longer than 8", {"abcdefghi"}, 256 - 14, "ERROR: Bad filename "},
      {"full disk",
       {"full"},
       256 - 17,
       "ERROR: Failed to write to file " + upper(dos(b.work / "FULL.MCI"))},
      {"full disk, with a log",
       {"full", "-llog"},
       256 - 17,
       "ERROR: Failed to write to file " + upper(dos(b.work / "FULL.MCI"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun r = mcdump(b, c.args, kAnyKey);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(last_screen(r).find(c.message), std::string::npos) << last_screen(r);
  }
  // Only the last case asks for a log, and its save fails, so the log is written after a failed
  // save too.
  EXPECT_TRUE(fs::exists(b.work / "LOG.MDL"));
}

TEST(McdumpBadInput, NoCopier) {
  BenchDir b({"--type", "0"});
  const ProgramRun r = mcdump(b, {"dump"}, kAnyKey);
  EXPECT_EQ(r.status, 256 - 15);
  EXPECT_NE(last_screen(r).find("ERROR: Copier not present"), std::string::npos);
}

// A disk that fills up part-way: the file stays with blanks in its length
// field. Needs the right to mount a small tmpfs.
TEST(McdumpBadInput, DiskFullPartWay) {
  BenchDir b;
  PackImage pack(16);
  pack.dir("MAIN", 0x90);
  // 120000 data bytes fit the 128K pack but not the 64K file system mounted below, so the disk
  // fills up in mid-copy.
  for (int i = 0; i < 8; ++i) pack.long_rec(15000);
  pack.end();
  b.insert(0, pack, "eprom:128k");
  const fs::path small = b.work / "small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no permission to mount a tmpfs";
  }
  const ProgramRun r = mcdump(b, {"small/dump"}, kAnyKey);
  // The file must be read before the unmount, which discards a tmpfs with its contents. The
  // unmount in turn comes before the checks, because a failing ASSERT returns at once and would
  // leave the mount in place.
  const Bytes file = slurp_bytes(small / "DUMP.MCI");
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 256 - 17) << r.out;
  ASSERT_GE(file.size(), 6u);
  EXPECT_LT(file.size(), pack.here());
  // The length goes in after the pack bytes, so an interrupted save can be told from a complete
  // image by its three blanks.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'M', 'C', 'I', ' ', ' ', ' '}));
}

}  // namespace
