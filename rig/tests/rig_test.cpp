// SPDX-License-Identifier: GPL-2.0-or-later
// mcrig end to end: the built program on bench directories in a temporary
// directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "rig/tests/rig_process.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "sim/store.h"
#include "sim/testing/bench_files.h"
#include "sim/testing/bench_guard.h"
#include "sim/testing/port_cycles.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace benchfiles;

using rigtest::mcrig;
using rigtest::RigRun;
using rigtest::start_mcrig;
using rigtest::wait_for;

// Runs the built mcrig as a child process on benches made in a temporary directory and checks its
// exit status, its text and the files it leaves. A test makes a bench with init or demo, gives it
// commands, then judges the result from what show prints, from the files, or by opening the
// directory with mc::sim::Bench. An open Bench holds the directory against other processes, so a
// test lets it go before the next command that needs the same bench, unless the waiting itself is
// under test. One class keeps mcrig serve running and talks to it in length-prefixed frames over
// its terminal.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Mcrig, InitMakesAnEmptyBenchWithTheGivenSettings) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  // The settings mix hexadecimal, in either letter case, with decimal, so both forms are parsed
  // here: 0x12C has to arrive as 300 and 0x3e8 as 0x3E8. None of the values given equals its
  // default, which the end of the test checks, so an option that is ignored shows up.
  RigRun r = mcrig({"init", dir, "--number", "0x12C", "--type", "3", "--model", "0xFC", "--com1",
                    "0x3e8", "--com2", "0", "--loop", "2499"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = mc::sim::Bench::open(dir);
  EXPECT_EQ(b->config().number, 300);
  EXPECT_EQ(b->config().type, 3);
  EXPECT_EQ(b->config().bios.model, 0xFC);
  EXPECT_EQ(b->config().bios.com1, 0x3E8);
  EXPECT_EQ(b->config().bios.com2, 0);
  EXPECT_EQ(b->config().loop, 2499u);
  b.reset();  // mcrig waits for a bench held by another

  r = mcrig({"show", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "copier: number 300 (0x12C), type 3")) << r.out;
  EXPECT_TRUE(has(r.out, "model byte 0xFC, COM1 0x03E8, COM2 0x0000, loop 2499")) << r.out;
  EXPECT_TRUE(has(r.out, "power state: 0 (off)")) << r.out;
  for (int s = 1; s <= 8; ++s) EXPECT_TRUE(has(r.out, "slot " + std::to_string(s) + ": empty"));
  EXPECT_TRUE(has(r.out, "socket 0 (master): empty")) << r.out;

  // The defaults.
  ASSERT_EQ(mcrig({"init", tmp / "plain"}).status, 0);
  // This bench may stay open to the end of the test, because no further command is run on it.
  auto p = mc::sim::Bench::open(tmp / "plain");
  EXPECT_EQ(p->config().number, 1);
  EXPECT_EQ(p->config().type, 5);
  EXPECT_EQ(p->config().bios.model, 0xFE);
  EXPECT_EQ(p->config().bios.com1, 0x3F8);
  EXPECT_EQ(p->config().bios.com2, 0x2F8);
  EXPECT_EQ(p->config().loop, 3000u);
}

TEST(Mcrig, AnImageReadsBackAtAddressZeroWithTheRestBlank) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"init", dir}).status, 0);
  // 20000 bytes is less than the 131072 of the pack and no power of two, so the end of the image
  // falls inside the pack and the filling after it can be checked.
  Bytes image(20000);
  // Neighbouring bytes differ, so bytes swapped or moved by a few places would not compare equal.
  // The cast keeps the low eight bits: i = 0 gives 1, i = 1 gives 14, and i = 20 gives 261, stored
  // as 5.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  write_bytes(tmp / "image.bin", image);
  RigRun r = mcrig({"insert", dir, "3", "eprom:128k:linear", "--image", tmp / "image.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = mcrig({"read", dir, "3", tmp / "back.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes expected(131072, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_EQ(read_bytes(tmp / "back.bin"), expected);

  // An image of the whole capacity fills it.
  Bytes full(8192, 0x5A);
  write_bytes(tmp / "full.bin", full);
  ASSERT_EQ(mcrig({"insert", dir, "0", "ram:8k", "--image", tmp / "full.bin"}).status, 0);
  ASSERT_EQ(mcrig({"read", dir, "0", tmp / "master.bin"}).status, 0);
  EXPECT_EQ(read_bytes(tmp / "master.bin"), full);

  // Slot 9 is the internal RAM.
  ASSERT_EQ(mcrig({"read", dir, "9", tmp / "ram.bin"}).status, 0);
  EXPECT_EQ(read_bytes(tmp / "ram.bin"), Bytes(256 * 1024, 0xFF));
}

TEST(Mcrig, EveryKindCanBeInsertedShownAndRead) {
  // kind is what is typed to insert, shown is what show prints for it, and size is the length in
  // bytes that read has to deliver. An eprom or ram kind typed without a layout is shown as paged.
  struct Case {
    const char* kind;
    const char* shown;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"eprom:8k", "eprom:8k:paged", 8192},
      {"eprom:16k:linear", "eprom:16k:linear", 16384},
      {"eprom:32k:paged", "eprom:32k:paged", 32768},
      {"eprom:64k", "eprom:64k:paged", 65536},
      {"eprom:128k", "eprom:128k:paged", 131072},
      {"ram:8k:linear", "ram:8k:linear", 8192},
      {"ram:16k", "ram:16k:paged", 16384},
      {"ram:32k:linear", "ram:32k:linear", 32768},
      {"ram:64k", "ram:64k:paged", 65536},
      {"ram:128k:linear", "ram:128k:linear", 131072},
      {"flash:89b8", "flash:89b8", 65536},
      {"flash:89b4x2", "flash:89b4x2", 262144},
      {"flash:89bd", "flash:89bd", 262144},
      {"flash:01a7", "flash:01a7", 131072},
      {"flash:012ax2", "flash:012ax2", 524288},
      {"gen1:8k", "gen1:8k", 8192},
      {"gen1:32k", "gen1:32k", 32768},
      {"gen1:128k", "gen1:128k", 131072},
      {"gen1:512k", "gen1:512k", 524288},
  };
  // Nine sockets a bench: the kinds fill a few benches.
  TempDir tmp;
  const std::size_t n = std::size(cases);
  // first is the index of the kind that goes into socket 0 of a bench. The 19 kinds give first =
  // 0, 9 and 18, so three benches hold 9, 9 and 1 of them; the second condition of the inner loops
  // ends the last bench early.
  for (std::size_t first = 0; first < n; first += 9) {
    const std::string dir = tmp / ("rig" + std::to_string(first));
    ASSERT_EQ(mcrig({"init", dir}).status, 0);
    for (std::size_t i = first; i < n && i < first + 9; ++i) {
      SCOPED_TRACE(cases[i].kind);
      // The socket is the kind's place within its bench: index 12, flash:89bd, falls on the second
      // bench and goes into slot 12 - 9 = 3.
      const RigRun r = mcrig({"insert", dir, std::to_string(i - first), cases[i].kind});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const RigRun shown = mcrig({"show", dir});
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (std::size_t i = first; i < n && i < first + 9; ++i) {
      SCOPED_TRACE(cases[i].kind);
      const std::string s = std::to_string(i - first);
      // show names socket 0 differently from the others, so the expected text has to follow that.
      const std::string socket = i == first ? "socket 0 (master): " : "slot " + s + ": ";
      // The newline right after the kind makes the match exact at its end, and ties the blank
      // header line to this socket and not to some other one in the output.
      EXPECT_TRUE(has(shown.out, socket + cases[i].shown + "\n  header: blank\n")) << shown.out;
      ASSERT_EQ(mcrig({"read", dir, s, tmp / "pack.bin"}).status, 0);
      EXPECT_EQ(read_bytes(tmp / "pack.bin"), Bytes(cases[i].size, 0xFF));
    }
  }
}

TEST(Mcrig, WeakAndDeadBytesAreKeptAndShown) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"init", dir}).status, 0);
  // The dead addresses are given in descending order and the numbers in both notations. What show
  // prints is ascending and hexadecimal: 300 comes out as 0x012C, and 7 comes before 0x7FFF, the
  // last address of a 32 KiB pack.
  RigRun r = mcrig({"insert", dir, "2", "eprom:32k", "--weak", "0x10=5", "--weak", "300=12",
                    "--dead", "0x7FFF", "--dead", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto b = mc::sim::Bench::open(dir);
  EXPECT_EQ(b->faults(2).weak_ms, (std::map<std::uint32_t, std::uint32_t>{{16, 5}, {300, 12}}));
  EXPECT_EQ(b->faults(2).dead, (std::set<std::uint32_t>{7, 0x7FFF}));
  b.reset();
  r = mcrig({"show", dir});
  EXPECT_TRUE(has(r.out, "weak: 0x0010=5ms 0x012C=12ms")) << r.out;
  EXPECT_TRUE(has(r.out, "dead: 0x0007 0x7FFF")) << r.out;

  r = mcrig({"insert", dir, "3", "flash:89b4", "--erase-pulses", "40"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The Bench is a temporary that goes at the end of this statement, so the next command finds the
  // directory free.
  EXPECT_EQ(mc::sim::Bench::open(dir)->faults(3).erase_pulses, 40u);

  // 0x7FFFF is 524287, the last address of the 512 KiB that two chips of 256 KiB make together.
  // The address therefore counts through the whole pack and not within one chip.
  r = mcrig({"insert", dir, "4", "flash:012ax2", "--program-us", "0x20=78", "--dead", "0x7FFFF"});
  ASSERT_EQ(r.status, 0) << r.err;
  b = mc::sim::Bench::open(dir);
  EXPECT_EQ(b->faults(4).program_us, (std::map<std::uint32_t, std::uint32_t>{{0x20, 78}}));
  EXPECT_EQ(b->faults(4).dead, (std::set<std::uint32_t>{0x7FFFF}));
  b.reset();
  // One show serves for both flash packs: the program time belongs to slot 4, the erase pulses
  // checked last to slot 3.
  r = mcrig({"show", dir});
  EXPECT_TRUE(has(r.out,
                  "chips: 2 x 012a (manufacturer 0x01, device 0x2A, 256 KiB each), "
                  "capacity 512 KiB"))
      << r.out;
  EXPECT_TRUE(has(r.out, "program time: 0x0020=78us")) << r.out;
  EXPECT_TRUE(has(r.out, "erase pulses: 40")) << r.out;
}

// Each bad command line must fail naming the bad part and leave the bench as
// it was.
TEST(Mcrig, BadArgumentsAreNamedAndChangeNothing) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"demo", dir}).status, 0);
  // One byte more than the 32768 of an eprom:32k, the smallest image that does not fit.
  write_bytes(tmp / "big.bin", Bytes(32769, 0));
  // Nothing ever writes to this FIFO. Opening it for reading in the ordinary way would block, so
  // the command has to find out what it is before it reads.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  // args is the whole command line after the program's name; named is a piece of the error text
  // that points at the bad part.
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  // Many values lie just past a limit, to catch a check that is off by one: 0x8000 is the first
  // address beyond a 32 KiB pack, 0x10000 the first beyond 64 KiB. Where a good fault comes before
  // a bad one, as in short=2 nope=1, the good one must not be kept either.
  const std::vector<Case> cases = {
      {{"insert", dir, "1", "eprom:32k"}, "SLOT 1"},
      {{"insert", dir, "9", "eprom:32k"}, "SLOT 9"},
      {{"insert", dir, "x", "eprom:32k"}, "SLOT x"},
      {{"insert", dir, "-1", "eprom:32k"}, "SLOT -1"},
      {{"insert", dir, "7", "eprom:31k"}, "eprom:31k"},
      {{"insert", dir, "7", "flash:1234"}, "flash:1234"},
      {{"insert", dir, "7", "eprom:32k", "--image", tmp / "big.bin"}, "big.bin"},
      {{"insert", dir, "7", "eprom:32k", "--image", tmp / "none.bin"}, "none.bin"},
      {{"insert", dir, "7", "eprom:32k", "--image", tmp / "fifo"}, "fifo: not a regular file"},
      {{"insert", dir, "7", "eprom:32k", "--image", "/dev/zero"}, "zero: not a regular file"},
      {{"insert", dir, "7", "eprom:32k", "--weak", "0x8000=3"}, "--weak 0x8000=3"},
      {{"insert", dir, "7", "eprom:32k", "--weak", "12"}, "--weak 12"},
      {{"insert", dir, "7", "eprom:32k", "--weak", "12=0"}, "--weak 12=0"},
      {{"insert", dir, "7", "eprom:32k", "--weak", "1=0x"}, "--weak 1=0x"},
      {{"insert", dir, "7", "eprom:32k", "--dead", "32768"}, "--dead 32768"},
      {{"insert", dir, "7", "eprom:32k", "--dead", "08x"}, "--dead 08x"},
      {{"insert", dir, "7", "eprom:32k", "--erase-pulses", "3"}, "--erase-pulses"},
      {{"insert", dir, "7", "flash:89b4", "--erase-pulses", "0"}, "--erase-pulses"},
      {{"insert", dir, "7", "eprom:32k", "--program-us", "1=20"}, "--program-us 1=20"},
      {{"insert", dir, "7", "flash:89b8", "--program-us", "0x10000=20"}, "--program-us 0x10000=20"},
      {{"insert", dir, "7", "flash:89b8", "--program-us", "5=0"}, "--program-us 5=0"},
      {{"insert", dir, "7", "flash:89b8", "--weak", "5=2"}, "--weak 5=2"},
      {{"insert", tmp / "elsewhere", "7", "eprom:32k"}, tmp / "elsewhere"},
      {{"remove", dir, "7"}, "SLOT 7"},
      {{"remove", dir, "10"}, "SLOT 10"},
      {{"read", dir, "7", tmp / "out.bin"}, "SLOT 7"},
      {{"read", dir, "10", tmp / "out.bin"}, "SLOT 10"},
      {{"read", dir, "0", tmp / "no/such/dir.bin"}, "dir.bin"},
      {{"init", dir}, dir},
      {{"demo", dir}, dir},
      {{"init", tmp / "new", "--number", "4096"}, "--number"},
      {{"init", tmp / "new", "--type", "16"}, "--type"},
      {{"init", tmp / "new", "--model", "0x100"}, "--model"},
      {{"init", tmp / "new", "--com1", "0x10000"}, "--com1"},
      {{"init", tmp / "new", "--loop", "12k"}, "--loop"},
      {{"init", tmp / "new", "--number", "99999999999999999999999"}, "--number"},
      {{"serve", tmp / "elsewhere"}, tmp / "elsewhere"},
      {{"fault", dir, "bogus"}, "fault \"bogus\": unknown"},
      {{"fault", dir, "late"}, "fault \"late\": expected late=MS"},
      {{"fault", dir, "late=x"}, "fault \"late=x\""},
      {{"fault", dir, "late=3600001"}, "fault \"late=3600001\""},
      {{"fault", dir, "vanish=1:2"}, "fault \"vanish=1:2\""},
      {{"fault", dir, "silent=3"}, "fault \"silent=3\""},
      {{"fault", dir, "short=2", "nope=1"}, "fault \"nope=1\""},
      {{"fault", dir, "flip=10:5"}, "fault \"flip=10:5\": 10 is larger than 9"},
      {{"fault", dir, "flip=1:0x40000"}, "fault \"flip=1:0x40000\""},
      {{"fault", dir, "flip=1:5:0"}, "fault \"flip=1:5:0\": 0 is smaller than 1"},
      {{"fault", dir, "flip=1:5:256"}, "fault \"flip=1:5:256\""},
      {{"fault", dir, "flip=1"}, "expected flip=SLOT:ADDR[:MASK]"},
      {{"fault", dir, "flip=1::2"}, "fault \"flip=1::2\""},
      {{"fault", dir, "noise=0"}, "fault \"noise=0\""},
      {{"fault", dir, "noise=1000001"}, "fault \"noise=1000001\""},
      {{"fault", dir, "noise=5:1:2"}, "expected noise=PPM[:SEED]"},
      {{"fault", dir, "unplug"}, "expected unplug=N"},
      {{"fault", dir, "unplug=-1"}, "fault \"unplug=-1\""},
      {{"fault", dir, "pull=9:100"}, "fault \"pull=9:100\""},
      {{"fault", dir, "pull=3"}, "expected pull=SLOT:N"},
      {{"fault", dir, "vpp=0"}, "fault \"vpp=0\""},
      {{"fault", dir, "stuck=2:5"}, "expected stuck=SLOT:ADDR:VALUE"},
      {{"fault", dir, "stuck=2:5:0x100"}, "fault \"stuck=2:5:0x100\""},
      {{"fault", dir, "vpp=5", "flip=1:2:3:4"}, "fault \"flip=1:2:3:4\""},
      {{"fault", dir}, "SPEC... or --clear"},
      {{"fault", dir, "late=3", "--clear"}, "SPEC... or --clear"},
      {{"fault", tmp / "elsewhere", "silent"}, tmp / "elsewhere"},
      {{"show"}, "DIR"},
      {{"frobnicate", dir}, "frobnicate"},
  };
  // Taken once for the whole table, as no case may change the bench. If one did, the cases after
  // it would fail as well, so the first failure is the one to look at.
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const RigRun r = mcrig(c.args);
    // The status is only required not to be 0, because usage errors end with the argument parser's
    // own codes and not with 1.
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, c.named)) << r.err;
    EXPECT_EQ(snapshot(dir), before);
    // A refused init must not leave a directory behind, nor a refused read an output file. Both
    // names are shared by several cases, so a leftover would show in the later ones too.
    EXPECT_FALSE(fs::exists(tmp / "new"));
    EXPECT_FALSE(fs::exists(tmp / "out.bin"));
  }
}

TEST(Mcrig, ABadBenchFileIsNamedAndLeftAlone) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"demo", dir}).status, 0);
  { std::ofstream(dir + "/bench.json", std::ios::trunc) << "{ \"number\": "; }
  // Taken after the file was cut short, so the comparison asks that the broken text itself stays.
  // A command that wrote a fresh bench.json over it would be caught.
  auto before = snapshot(dir);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"show", dir},
                                               {"insert", dir, "7", "ram:8k"},
                                               {"remove", dir, "1"}}) {
    const RigRun r = mcrig(args);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, dir + "/bench.json")) << r.err;
    EXPECT_EQ(snapshot(dir), before);
  }

  // A pack description with a bad kind.
  const std::string other = tmp / "other";
  ASSERT_EQ(mcrig({"demo", other}).status, 0);
  // The description is parsed and written back with one field changed, so it remains valid JSON.
  // The error then has to come from checking the value of kind, and has to name that field as well
  // as the file.
  auto d = nlohmann::json::parse(read_text(other + "/slot2.json"));
  d["kind"] = "eprom:12k";
  std::ofstream(other + "/slot2.json", std::ios::trunc) << d.dump();
  before = snapshot(other);
  const RigRun r = mcrig({"show", other});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.err, other + "/slot2.json")) << r.err;
  EXPECT_TRUE(has(r.err, "\"kind\"")) << r.err;
  EXPECT_EQ(snapshot(other), before);

  // A FIFO and /dev/zero in place of a pack's bytes are refused at once.
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "/dev/zero");
    // Each round has a bench of its own, since the pack file replaced below spoils the bench for
    // good.
    const std::string third = tmp / (fifo ? "fifo" : "zero");
    ASSERT_EQ(mcrig({"demo", third}).status, 0);
    const std::string bytes = third + "/slot1-a.bin";
    fs::remove(bytes);
    if (fifo) {
      // With no writer, an ordinary open for reading would wait here without end, just as reading
      // /dev/zero would never reach an end. A test that hangs at this place means the file was
      // opened or read before its type was checked.
      ASSERT_EQ(::mkfifo(bytes.c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/zero", bytes);
    }
    // insert puts its pack into slot 7, yet the bad file belongs to slot 1: a command that changes
    // one socket must still refuse a bench with a bad file in another.
    for (const char* command : {"show", "insert"}) {
      const RigRun refused = std::string(command) == "show"
                                 ? mcrig({"show", third})
                                 : mcrig({"insert", third, "7", "ram:8k"});
      EXPECT_EQ(refused.status, 1);
      EXPECT_TRUE(has(refused.err, bytes + ": refused: ")) << refused.err;
    }
  }
}

TEST(Mcrig, TheDemoBenchShowsItsDecodedHeaders) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"demo", dir}).status, 0);
  const RigRun r = mcrig({"show", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  // The text stops before the checksum's digits, so the test does not depend on their value.
  // Whether the sum is right is covered by the check that the word bad appears nowhere.
  EXPECT_TRUE(has(r.out,
                  "socket 0 (master): eprom:32k:paged\n"
                  "  header: flags 0x7E (EPROM, paged, writable, not bootable, GEN2), size 4 (32 "
                  "KiB), date 1994-03-14 10:30:00, checksum 0x"))
      << r.out;
  EXPECT_TRUE(has(r.out, "files: MAIN (type 0x90, 0 records), PHONES (type 0x91, 4 records)"))
      << r.out;
  EXPECT_TRUE(has(r.out, "slot 4: eprom:32k:paged\n  header: blank")) << r.out;
  EXPECT_TRUE(has(r.out, "slot 5: ram:64k:paged\n  header: flags 0x7C (RAM, paged")) << r.out;
  EXPECT_TRUE(has(r.out, "slot 8: empty")) << r.out;
  EXPECT_FALSE(has(r.out, "bad")) << r.out;

  // A header whose checksum does not add up is told so.
  auto b = mc::sim::Bench::open(dir);
  // Overwrites one byte inside slot 2's header and leaves its checksum as it was, so the two no
  // longer agree.
  b->set_bytes(2, 9, {0x00});
  // b itself lives until the end of the test, so the bench has to be let go here: the show that
  // follows must find it free and see the changed byte.
  b->release();
  const RigRun spoiled = mcrig({"show", dir});
  EXPECT_TRUE(has(spoiled.out, " bad (the header sums to 0x")) << spoiled.out;
}

TEST(Mcrig, ShowTellsThePowerStateTheBenchWasLeftIn) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"demo", dir}).status, 0);
  {
    auto b = mc::sim::Bench::open(dir);
    // Declared after the bench it works on, like the port below, so at the closing brace both are
    // destroyed before the bench is. The brace also frees the directory for the show that follows.
    mc::test::BenchGuard guard(*b);
    mc::sim::test::PortCycles port(*b);
    port.init();
    port.pset(3);
    // Writes the copier's state to disk while its power state is still 3; show runs in another
    // process and can only see what is saved.
    b->save();
  }
  RigRun r = mcrig({"show", dir});
  EXPECT_TRUE(has(r.out, "power state: 3 (programming voltage)")) << r.out;
  // A change made by mcrig saves the copier as it starts: off.
  ASSERT_EQ(mcrig({"remove", dir, "8"}).status, 1);
  // Slot 8 is empty in the demo bench, so the removal before this one is refused. This one
  // succeeds, and it is the change whose saving puts the power state back to 0.
  ASSERT_EQ(mcrig({"remove", dir, "1"}).status, 0);
  r = mcrig({"show", dir});
  EXPECT_TRUE(has(r.out, "power state: 0 (off)")) << r.out;
}

// mcrig read writes into a device or FIFO, or through a symbolic link that
// names no file, as "> FILE" would; a regular file (through a link too) is
// replaced whole by a new file that keeps its mode bits, so a hard link to
// the old one keeps the old bytes.
TEST(Mcrig, ReadWritesDevicesInPlaceAndReplacesRegularFiles) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"demo", dir}).status, 0);
  const Bytes master = read_bytes(dir + "/slot0-a.bin");
  // Makes sure there is something to compare: with an empty master, the checks below would pass
  // for a read that wrote nothing.
  ASSERT_EQ(master.size(), 32768u);

  write_text(tmp / "target.bin", "old");
  // Reading and writing for the owner alone is narrower than what a newly made file usually gets,
  // so the check below notices if the replacement does not take over the old file's mode.
  fs::permissions(tmp / "target.bin", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(tmp / "target.bin", tmp / "link.bin");
  RigRun r = mcrig({"read", dir, "0", tmp / "link.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(tmp / "link.bin"));
  EXPECT_EQ(read_bytes(tmp / "target.bin"), master);
  EXPECT_EQ(fs::status(tmp / "target.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  write_text(tmp / "plain.bin", "old");
  // The second name keeps the old inode in use for the whole test. Its number therefore cannot be
  // given to the new file, and the comparison of st_ino below is reliable.
  fs::create_hard_link(tmp / "plain.bin", tmp / "other.bin");
  struct stat before {};
  ASSERT_EQ(::stat((tmp / "plain.bin").c_str(), &before), 0);
  r = mcrig({"read", dir, "0", tmp / "plain.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(tmp / "plain.bin"), master);
  EXPECT_EQ(read_text(tmp / "other.bin"), "old") << "the old file, under its other name";
  struct stat after {};
  ASSERT_EQ(::stat((tmp / "plain.bin").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);

  // A link to a file not there yet makes that file.
  fs::create_symlink(tmp / "new.bin", tmp / "dangling.bin");
  r = mcrig({"read", dir, "0", tmp / "dangling.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The link must still be a link: the bytes go to the file it names, and the link is not itself
  // replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(tmp / "dangling.bin"));
  EXPECT_EQ(read_bytes(tmp / "new.bin"), master);

  r = mcrig({"read", dir, "0", "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Replacing the file by a new one, as is done for regular files, would turn the device into a
  // plain file when the test runs with enough rights.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A FIFO gets the bytes; its reader sees them all.
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  Bytes got;
  // Opening a FIFO blocks until its other end is opened too, so the reader has to run beside
  // mcrig. In one thread, either side would wait for the other.
  std::thread reader([&] { got = read_bytes(fifo); });
  r = mcrig({"read", dir, "0", fifo});
  // The join comes before the ASSERT, because that may return from the test and destroying a
  // thread not yet joined ends the whole program. It also makes got complete before it is
  // compared.
  reader.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(got, master);
  // Looks for leftovers of the replacing: no file ending in .tmp may remain beside the targets.
  for (const auto& e : fs::directory_iterator(tmp.path)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

TEST(Mcrig, ShowWritesControlBytesInNamesAsEscapes) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"init", dir}).status, 0);
  mc::sim::PackImage image(8192);
  // The name holds ESC ] 2 ; and BEL, which many terminals take as an order to set the window
  // title. Printed raw, a pack's directory could thus act on the terminal of whoever runs show.
  image.header(0x7E, 1, {1, 1, 94, 0, 0, 0}).directory("A\x1b]2;\aB", 0x91).end();
  write_bytes(tmp / "image.bin", image.bytes());
  ASSERT_EQ(mcrig({"insert", dir, "1", "eprom:8k", "--image", tmp / "image.bin"}).status, 0);
  const RigRun r = mcrig({"show", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "files: A\\x1B]2;\\x07B (type 0x91")) << r.out;
  // Searches the whole output, since the escaped name being there does not rule out that the raw
  // bytes are printed as well.
  EXPECT_FALSE(has(r.out, "\x1b")) << r.out;
  EXPECT_FALSE(has(r.out, "\a")) << r.out;
}

// A bench that a program holds is waited for, with a line saying so, and
// given up after MCLOCKWAIT seconds, changing nothing.
TEST(Mcrig, AHeldBenchIsWaitedForAndGivenUpAfterTheTimeOut) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"demo", dir}).status, 0);
  auto held = mc::sim::Bench::open(dir);
  const auto before = snapshot(dir);
  ::setenv("MCLOCKWAIT", "0", 1);
  // The child inherits this process's environment, so the MCLOCKWAIT set above is its waiting
  // time. At 0 it gives up at once, which is why the plain helper that waits for its end can be
  // used.
  RigRun r = mcrig({"insert", dir, "6", "ram:8k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(
      r.err, "mcrig: " + dir +
                 ": the simulated bench is still in use by another program after 0 s (MCLOCKWAIT)"))
      << r.err;
  EXPECT_EQ(snapshot(dir), before);

  // With time to wait, it waits and then runs.
  ::setenv("MCLOCKWAIT", "60", 1);
  int err[2];
  // O_CLOEXEC keeps the child from inheriting the pipe's ends as they are; it gets only the copy
  // made as its descriptor 2. When it exits, no writer is left and the read below sees the end.
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Started without waiting for it, as the test has to go on and let the bench go while the child
  // waits. The environment is handed over at the start, so MCLOCKWAIT can be unset right
  // afterwards.
  const pid_t pid = start_mcrig({"insert", dir, "6", "ram:8k"}, none, err[1]);
  ::unsetenv("MCLOCKWAIT");
  ::close(err[1]);
  ::close(none);
  std::string said;
  char buf[256];
  // A read may return part of the line, so the pieces are gathered until a newline comes. If the
  // child ends early, read returns 0 and the loop stops, and the comparison below then shows what
  // was said.
  while (said.find('\n') == std::string::npos) {
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(said, "mcrig: the simulated bench " + dir +
                      " is in use by another program; waiting up to 60 s for it\n");
  EXPECT_EQ(snapshot(dir), before) << "nothing done while it waits";
  held.reset();  // lets the bench go
  EXPECT_EQ(wait_for(pid), 0);
  ::close(err[0]);
  EXPECT_TRUE(mc::sim::Bench::open(dir)->occupied(6));
}

TEST(Mcrig, TheRefusalRecordChangesNothingShowPrints) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"demo", dir}).status, 0);
  const RigRun before = mcrig({"show", dir});
  {
    auto b = mc::sim::Bench::open(dir);
    mc::test::BenchGuard guard(*b);
    // Tells the guard beforehand of the one refusal that the port cycles below bring about: the
    // write of 0x44 to slot 8, which the demo bench leaves empty.
    guard.expect_refusal("slot 8: write of 0x44 to an empty socket");
    mc::sim::test::PortCycles port(*b);
    port.init();
    port.csel(0x7F);
    port.sdev(4);
    port.wrdv(0x44);
    b->save();
  }
  // Proves that a record was saved at all; without one, the equal outputs of show below would say
  // nothing.
  ASSERT_EQ(mc::sim::saved_refusals(dir).size(), 1u);
  const RigRun after = mcrig({"show", dir});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.err, before.err);
  // A change made by mcrig keeps the record.
  ASSERT_EQ(mcrig({"remove", dir, "1"}).status, 0);
  EXPECT_EQ(mc::sim::saved_refusals(dir).size(), 1u);
}

TEST(Mcrig, FaultsAreKeptInTheBenchAndShown) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  ASSERT_EQ(mcrig({"init", dir}).status, 0);
  EXPECT_TRUE(has(mcrig({"show", dir}).out, "\nfaults: none\n"));
  // The steps build on each other on one bench: specs is what a step gives to mcrig fault, shown
  // the whole faults line after it, with the earlier steps still counting.
  struct Step {
    std::vector<std::string> specs;
    std::string shown;
  };
  // A replaced fault loses its place and the new one goes to the end. After flip=1:0x15, shown as
  // flip=1:21, the spec flip=1:21:4 comes behind stuck. Within one command, pull=3:1000 gives way
  // to pull=3:20, which ends up behind pull=4:5. Numbers are shown in decimal whatever they were
  // typed in: 0x3FFFF as 262143.
  const Step steps[] = {
      {{"late=300", "short=0x2"}, "faults: late=300 short=2\n"},
      {{"late=500"}, "faults: short=2 late=500\n"},  // one of a kind: the new one counts
      {{"oversize", "oversize"}, "faults: short=2 late=500 oversize\n"},
      {{"--clear"}, "faults: none\n"},
      {{"silent", "vanish=3"}, "faults: silent vanish=3\n"},
      {{"--clear"}, "faults: none\n"},
      // Faults of one byte or socket: a new one for the same byte or
      // socket replaces the old one, others are added.
      {{"flip=1:0x15", "flip=1:22:0x80", "stuck=9:0x3FFFF:7"},
       "faults: flip=1:21 flip=1:22:128 stuck=9:262143:7\n"},
      {{"flip=1:21:4", "pull=3:1000", "pull=4:5", "pull=3:20"},
       "faults: flip=1:22:128 stuck=9:262143:7 flip=1:21:4 pull=4:5 pull=3:20\n"},
      {{"noise=50", "noise=100:7", "unplug=0", "vpp=25"},
       "faults: flip=1:22:128 stuck=9:262143:7 flip=1:21:4 pull=4:5 pull=3:20 noise=100:7 "
       "unplug=0 vpp=25\n"},
      {{"--clear"}, "faults: none\n"},
      {{"silent", "vanish=3"}, "faults: silent vanish=3\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shown);
    std::vector<std::string> args = {"fault", dir};
    args.insert(args.end(), step.specs.begin(), step.specs.end());
    const RigRun r = mcrig(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const RigRun shown = mcrig({"show", dir});
    // The newline in front, with the one that ends shown, makes this a match of the full line, so
    // an extra fault at either end would fail.
    EXPECT_TRUE(has(shown.out, "\n" + step.shown)) << shown.out;
  }
  const auto d = nlohmann::json::parse(read_text(dir + "/bench.json"));
  // The last step leaves two faults on purpose: the file keeps them as an array of the same specs,
  // in the order in which show prints them.
  EXPECT_EQ(d["faults"], nlohmann::json::parse(R"(["silent", "vanish=3"])"));
  // A fault bench.json cannot hold is named.
  auto bad = d;
  // The braces make an array of one string, so the field keeps its form and only the spec inside
  // it is wrong.
  bad["faults"] = {"late=x"};
  std::ofstream(dir + "/bench.json", std::ios::trunc) << bad.dump();
  const RigRun r = mcrig({"show", dir});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(has(r.err, dir + "/bench.json: field \"faults\": fault \"late=x\"")) << r.err;
}

// mcrig serve in the background: its terminal opened like a serial port.
class Served {
 public:
  // Returns once the server has printed its terminal's path and that terminal is open. Standard
  // output goes to a pipe, read here and by rest(), while standard error stays the test's own, so
  // messages appear in its log.
  explicit Served(const std::string& dir) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = start_mcrig({"serve", dir}, out[1], 2);
    ::close(out[1]);
    out_ = out[0];
    if (pid_ < 0) throw std::runtime_error("cannot start mcrig serve");
    path_ = read_line();
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path_);
    // Raw mode, because the frames are binary. With a terminal's usual settings a reply would be
    // held back until a newline came and echoed to the server, and a 0x0A written here would go
    // out as 0x0D 0x0A.
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~Served() {
    if (fd_ >= 0) ::close(fd_);
    // After stop() the process has been waited for and its number may belong to another one, so it
    // must not be signalled again. Otherwise it is killed and waited for, so that it no longer
    // runs when the bench directory is removed.
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  const std::string& path() const { return path_; }

  // The reply to a request; empty when none comes within a few host
  // seconds (a safety bound: the replies here take milliseconds).
  Bytes exchange(const Bytes& body) {
    // A frame is the body's length in two bytes, the high one first, and then the body. The five
    // bytes 15 03 0C 48 49 go out as 00 05 15 03 0C 48 49.
    Bytes frame = {static_cast<std::uint8_t>(body.size() >> 8),
                   static_cast<std::uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return {};
    Bytes got;
    // The first condition keeps got[0] and got[1] from being read before they are there. From then
    // on the length says how much to wait for: a reply of 12 bytes begins 00 0C and is complete at
    // 14.
    while (got.size() < 2 || got.size() < 2u + ((got[0] << 8) | got[1])) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return {};
      std::uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return {};
      got.insert(got.end(), buf, buf + n);
    }
    // Bytes that came beyond the stated length are returned too, so an overlong reply fails the
    // caller's comparison. A reply with an empty body cannot be told from none at all.
    return Bytes(got.begin() + 2, got.end());
  }

  // Sends the signal; the exit status, or -1 when it did not exit by itself.
  int stop(int signal) {
    ::kill(pid_, signal);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    ended_ = true;
    // A process that the signal itself killed gives -1, so a status of 0 means that mcrig caught
    // the signal and ended in its own way.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // What it printed after the path.
  std::string rest() {
    // Reads until the end of the pipe, which comes only when the server has exited; called before
    // stop(), it would block.
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

 private:
  // Takes one byte at a time so that nothing after the newline is consumed; whatever follows is
  // left for rest(). The wait is limited to ten seconds for each byte.
  std::string read_line() {
    std::string line;
    char c;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || ::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    throw std::runtime_error("mcrig serve printed no path: " + line);
  }

  pid_t pid_ = -1;
  int out_ = -1, fd_ = -1;
  std::string path_;
  // Set once stop() has waited for the process; the destructor then leaves pid_ alone.
  bool ended_ = false;
};

TEST(Mcrig, ServeOffersTheCopierOnATerminalAndSavesWhatItChanges) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir tmp;
    const std::string dir = tmp / "rig";
    ASSERT_EQ(mcrig({"demo", dir}).status, 0);
    // Declared before the server, so it is destroyed after it, when the process is gone and the
    // bench no longer changes.
    mc::test::BenchGuard guard(dir);
    Served served(dir);
    EXPECT_EQ(served.path().rfind("/dev/pts/", 0), 0u) << served.path();
    EXPECT_EQ(served.exchange({0x1A}), (Bytes{0x00, 0x10, 0x00, 0x50, 0x01}));
    // Each change is on disk by the time its reply comes.
    EXPECT_EQ(served.exchange({0x15, 0x03, 0x0C, 'H', 'I'}), Bytes{0x00});
    // The temporary Bench lets the directory go at the end of the statement, so the server can
    // take it again for the next request.
    EXPECT_EQ(mc::sim::Bench::open(dir)->display()[0], "HI              ");
    // Between commands the bench is free: a pack put in meanwhile is seen.
    ::setenv("MCLOCKWAIT", "0", 1);
    // With a waiting time of 0 this would fail if the server still held the bench, so a status of
    // 0 shows that it was free. The variable is set after the server's start and does not reach
    // it.
    EXPECT_EQ(mcrig({"insert", dir, "6", "eprom:8k"}).status, 0);
    ::unsetenv("MCLOCKWAIT");
    Bytes blank = {0xAF, 0x00};
    blank.insert(blank.end(), 10, 0xFF);
    EXPECT_EQ(served.exchange({0x0C, 0x06}), blank);
    EXPECT_EQ(served.exchange({0x03, 0x08}), Bytes{0x00});  // slot 4: a blank 32 KiB EPROM
    const Bytes sized = served.exchange({0x05, 0x01});
    // Stops the test if the reply is shorter, as the iterators in the next check would otherwise
    // point past its end.
    ASSERT_EQ(sized.size(), 100u);
    EXPECT_EQ(Bytes(sized.begin() + 34, sized.begin() + 37), (Bytes{0x00, 0x7E, 0x04}));
    // The reply could be right without anything being stored, so the pack is read from disk: the
    // flags 0x7E and the size 4 told in the reply now start slot 4, which was blank before.
    const Bytes pack = mc::sim::Bench::open(dir)->bytes(4);
    EXPECT_EQ(Bytes(pack.begin(), pack.begin() + 2), (Bytes{0x7E, 0x04}));
    EXPECT_EQ(served.stop(signal), 0);
    EXPECT_EQ(served.rest(), "");
    EXPECT_TRUE(has(mcrig({"show", dir}).out, "slot 4: eprom:32k:paged\n  header: flags 0x7E"));
  }
}

}  // namespace
