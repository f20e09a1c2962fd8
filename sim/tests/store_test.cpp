// SPDX-License-Identifier: GPL-2.0-or-later
// A bench kept in a directory: kinds, saving, opening, the demo bench, and
// saves cut short by SIGKILL.
#include "sim/store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "gtest/gtest.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "sim/testing/bench_files.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using namespace benchfiles;

// Checks the text form of pack kinds and the directory a bench is kept in: creating, saving,
// opening, refusing spoiled files and sharing between programs. A typical test changes a Bench in
// its own TempDir, saves it, and opens the directory again once the first Bench is destroyed or
// released, since only one may hold it. Where nothing may change, snapshot(dir) is taken before
// and after and compared. Forked children stand for programs that are killed during a save or
// while they hold the bench. Byte patterns with different seeds tell packs and versions apart.
json read_json(const std::string& path) { return json::parse(read_text(path)); }
void write_json(const std::string& path, const json& j) { write_text(path, j.dump(2)); }

// Copies n bytes from offset at. There is no range check, so at + n must not exceed b.size(). The
// casts are there because iterator arithmetic takes a signed offset.
Bytes slice_of(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Byte i is i * 7 + seed modulo 256, so pattern(3, 250) gives 250, 1, 8. As 7 is odd, the values
// repeat only after 256 bytes, and two seeds that differ as bytes give patterns that differ at
// every offset.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

// ---- kinds ------------------------------------------------------------------

TEST(PackKind, ParsesEveryFormAndGivesItsCanonicalText) {
  using T = PackKind::Tech;
  // size is the total over all chips: flash:89b4x2 is 262144 bytes on two chips. In this table
  // segmented is true for every size above 64 KiB, and also for flash:89b8, which is just 64 KiB.
  struct Case {
    const char* text;
    T tech;
    std::uint32_t size;
    bool paged, segmented;
    int chips;
    const char* canonical;
  };
  // Without a suffix a kind is paged. The canonical text is in lower case and spells out the
  // addressing for eprom and ram, spells only "linear" for gen1, and has none for flash.
  const Case cases[] = {
      {"eprom:8k", T::eprom, 8192, true, false, 1, "eprom:8k:paged"},
      {"eprom:16k:linear", T::eprom, 16384, false, false, 1, "eprom:16k:linear"},
      {"EPROM:32K:Paged", T::eprom, 32768, true, false, 1, "eprom:32k:paged"},
      {"eprom:64k:linear", T::eprom, 65536, false, false, 1, "eprom:64k:linear"},
      {"eprom:128k", T::eprom, 131072, true, true, 1, "eprom:128k:paged"},
      {"eprom:128k:linear", T::eprom, 131072, false, true, 1, "eprom:128k:linear"},
      {"ram:8k:linear", T::ram, 8192, false, false, 1, "ram:8k:linear"},
      {"ram:64k", T::ram, 65536, true, false, 1, "ram:64k:paged"},
      {"ram:128k", T::ram, 131072, true, true, 1, "ram:128k:paged"},
      {"flash:89b8", T::flash, 65536, true, true, 1, "flash:89b8"},
      {"flash:89B4x2", T::flash, 262144, true, true, 2, "flash:89b4x2"},
      {"flash:89bd", T::flash, 262144, true, true, 1, "flash:89bd"},
      {"flash:01a7x2", T::flash, 262144, true, true, 2, "flash:01a7x2"},
      {"flash:012ax2", T::flash, 524288, true, true, 2, "flash:012ax2"},
      {"gen1:8k", T::gen1, 8192, true, false, 1, "gen1:8k"},
      {"gen1:64k", T::gen1, 65536, true, false, 1, "gen1:64k"},
      {"gen1:256k", T::gen1, 262144, true, true, 1, "gen1:256k"},
      {"gen1:512k:linear", T::gen1, 524288, false, true, 1, "gen1:512k:linear"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PackKind k = PackKind::parse(c.text);
    EXPECT_EQ(k.tech, c.tech);
    EXPECT_EQ(k.size, c.size);
    EXPECT_EQ(k.paged, c.paged);
    EXPECT_EQ(k.segmented, c.segmented);
    EXPECT_EQ(k.chips, c.chips);
    EXPECT_EQ(k.text(), c.canonical);
    // The canonical text must parse back to itself, since a saved bench stores the kind as text
    // and reads it again on opening.
    EXPECT_EQ(PackKind::parse(k.text()).text(), c.canonical);
  }
}

// The text must appear in the message between double quotes, so even the empty argument leaves a
// visible trace, a pair of quotes. An exception of another type is not caught here and fails the
// test.
TEST(PackKind, BadKindsAreRefusedNamingTheArgument) {
  // Near misses of accepted forms: a leading zero in 032k, 32 without its k, an empty suffix after
  // the last colon, and gen1:96k, which lies between the accepted 64k and 256k. flash:89b4:paged
  // is refused although that chip is paged, because flash takes no addressing suffix.
  const char* bad[] = {
      "",          "eprom",      "eprom:",     "eprom:4k",     "eprom:256k",
      "eprom:48k", "eprom:032k", "eprom:32",   "ram:32k:x",    "ram:32k:paged:linear",
      "rom:32k",   "flash",      "flash:89b9", "flash:89b4x3", "flash:89b4:paged",
      "gen1:4k",   "gen1:1024k", "gen1:96k",   "eprom:32k:"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    try {
      PackKind::parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const BenchError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(text) + "\""), std::string::npos)
          << e.what();
    }
  }
}

// ---- saving and opening ---------------------------------------------------------

TEST(Store, CreateWritesABenchThatOpensWithItsConfiguration) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  BenchConfig c;
  // 4095 is the largest number accepted; the bad-file cases below show 4096 refused.
  c.number = 4095;
  c.type = 3;
  c.bios.model = 0xF8;
  c.bios.com1 = 0x3BC;
  c.bios.com2 = 0;
  c.loop = 1200;
  // The returned bench is dropped at the end of this statement, which lets the directory go before
  // it is opened below.
  Bench::create(dir, c);

  // Reading the JSON directly checks what is on disk, which a save and an open sharing the same
  // mistake would not show.
  const json d = read_json(dir + "/bench.json");
  EXPECT_EQ(d["number"], 4095);
  EXPECT_EQ(d["power"], 0);
  EXPECT_TRUE(fs::exists(dir + "/ram.bin"));
  EXPECT_EQ(saved_power_state(dir), 0);

  auto b = Bench::open(dir);
  EXPECT_EQ(b->directory(), dir);
  EXPECT_EQ(b->config().number, 4095);
  EXPECT_EQ(b->config().type, 3);
  EXPECT_EQ(b->config().bios.model, 0xF8);
  EXPECT_EQ(b->config().bios.com1, 0x3BC);
  EXPECT_EQ(b->config().bios.com2, 0);
  EXPECT_EQ(b->config().loop, 1200u);
  for (int s = 0; s <= 8; ++s) EXPECT_FALSE(b->occupied(s)) << s;
  // Sockets 0 to 8 take packs; 9 is the internal RAM of 256 KiB, which a new bench fills with
  // 0xFF.
  EXPECT_EQ(b->bytes(9), Bytes(256 * 1024, 0xFF));
}

// Both ways of making a bench must refuse before they write anything, so the snapshot covers the
// two attempts together.
TEST(Store, CreateRefusesADirectoryThatHoldsABenchAndLeavesItAlone) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  Bench::create_demo(dir);
  const auto before = snapshot(dir);
  EXPECT_THROW(Bench::create(dir, BenchConfig{}), BenchError);
  EXPECT_THROW(Bench::create_demo(dir), BenchError);
  EXPECT_EQ(snapshot(dir), before);
}

TEST(Store, EverythingSavedComesBackAndRemovedPacksLeaveNoFiles) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  {
    // The first bench lives only in this block, so that it no longer holds the directory when the
    // bench is opened again below.
    auto b = Bench::create(dir, BenchConfig{});
    PackOptions o;
    // The image is shorter than the pack: the 31768 bytes after it are expected as 0xFF.
    o.image = pattern(1000, 3);
    // Maps an offset to milliseconds. 0x7FFF is the last byte of a 32 KiB pack, the highest offset
    // that a weak entry may name.
    o.weak_ms = {{5, 3}, {0x7FFF, 200}};
    o.dead = {17, 0x1000};
    b->insert(0, PackKind::parse("eprom:32k"), o);
    PackOptions f;
    f.erase_pulses = 7;
    b->insert(8, PackKind::parse("flash:89b4x2"), f);
    b->insert(2, PackKind::parse("ram:128k:linear"));
    b->insert(3, PackKind::parse("gen1:16k"));
    // 0x1FFF0 + 16 = 0x20000, so this write ends exactly at the end of the 128 KiB pack.
    b->set_bytes(2, 0x1FFF0, pattern(16, 9));
    b->set_bytes(9, 0x20000, pattern(300, 1));
    // 0xE9 followed by 0x01 is not valid UTF-8, yet display lines are kept in a JSON file. The
    // saved form must bring back every byte value, not just plain text.
    b->set_display({std::string("COPYING \xE9\x01 ok"), "SLOT 3"});
    b->save();
  }
  auto b = Bench::open(dir);
  ASSERT_TRUE(b->occupied(0));
  EXPECT_EQ(b->kind(0)->text(), "eprom:32k:paged");
  Bytes master(32768, 0xFF);
  // The temporary pattern lives until the end of the full expression, so copying from its begin()
  // is valid.
  std::copy_n(pattern(1000, 3).begin(), 1000, master.begin());
  EXPECT_EQ(b->bytes(0), master);
  const PackOptions faults = b->faults(0);
  EXPECT_EQ(faults.weak_ms, (std::map<std::uint32_t, std::uint32_t>{{5, 3}, {0x7FFF, 200}}));
  EXPECT_EQ(faults.dead, (std::set<std::uint32_t>{17, 0x1000}));
  EXPECT_EQ(b->kind(8)->text(), "flash:89b4x2");
  EXPECT_EQ(b->faults(8).erase_pulses, 7u);
  EXPECT_EQ(b->kind(3)->text(), "gen1:16k");
  Bytes ram_pack(131072, 0xFF);
  std::copy_n(pattern(16, 9).begin(), 16, ram_pack.begin() + 0x1FFF0);
  EXPECT_EQ(b->bytes(2), ram_pack);
  Bytes internal(256 * 1024, 0xFF);
  std::copy_n(pattern(300, 1).begin(), 300, internal.begin() + 0x20000);
  EXPECT_EQ(b->bytes(9), internal);
  // A line comes back padded with spaces to 16 characters: these 13 get three more.
  EXPECT_EQ(b->display()[0], std::string("COPYING \xE9\x01 ok   "));
  EXPECT_EQ(b->display()[1], "SLOT 3          ");

  b->remove(0);
  b->remove(8);
  b->save();
  for (const auto& [name, content] : snapshot(dir)) {
    // rfind with position 0 can match only at the start of the name, so this tests for a prefix:
    // neither the description nor the bytes of a removed pack may stay.
    EXPECT_NE(name.rfind("slot0", 0), 0u) << name;
    EXPECT_NE(name.rfind("slot8", 0), 0u) << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  b.reset();  // a bench is held by one at a time
  auto again = Bench::open(dir);
  EXPECT_FALSE(again->occupied(0));
  EXPECT_FALSE(again->occupied(8));
  EXPECT_TRUE(again->occupied(2));
}

// A file replaced by a new one gets another inode number, even when its content is the same.
// Comparing the numbers by file name therefore shows which files a save has put in place anew.
TEST(Store, ASaveRewritesOnlyWhatChanged) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  auto b = Bench::create_demo(dir);
  auto inodes = [&] {
    std::map<std::string, ino_t> m;
    for (const auto& e : fs::directory_iterator(dir)) {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      m[e.path().filename().string()] = st.st_ino;
    }
    return m;
  };
  const auto before = inodes();
  b->save();
  EXPECT_EQ(inodes(), before);

  b->set_bytes(4, 100, {0x12});
  b->save();
  const auto after = inodes();
  for (const auto& [name, ino] : after) {
    // The changed pack may get new files, under new names too; every other file must keep its
    // inode.
    if (name.rfind("slot4", 0) == 0) continue;
    // A name that was not there before counts as inode 0, so a new file outside slot 4 fails as
    // well.
    EXPECT_EQ(before.count(name) ? before.at(name) : 0, ino) << name << " was rewritten";
  }
  b.reset();
  EXPECT_EQ(Bench::open(dir)->bytes(4)[100], 0x12);
}

// The record outlives the process: a second bench opened on the directory starts with the saved
// entries and adds its own after them. Clearing the list and saving is what removes it from disk.
TEST(Store, TheRefusalRecordIsKeptAcrossSaves) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  const std::string empty_socket = "slot 2: write of 0x11 to an empty socket";
  const std::string switched_off = "slot 1: write of 0x22 with the packs switched off";
  {
    auto b = Bench::create(dir, BenchConfig{});
    b->insert(1, PackKind::parse("ram:8k"));
    test::PortCycles port(*b);
    port.init();
    port.pset(1);
    // Selection is active low: 0xFD has bit 1 clear and selects slot 2, which is empty, while 0xFE
    // further down has bit 0 clear and selects slot 1.
    port.csel(0xFD);
    port.sdev(4);
    port.wrdv(0x11);
    b->save();
    EXPECT_EQ(saved_refusals(dir), std::vector<std::string>{empty_socket});
  }
  auto b = Bench::open(dir);
  EXPECT_EQ(b->trace().refused, std::vector<std::string>{empty_socket});
  b->trace().reset();  // a reset of the counters keeps the record
  test::PortCycles port(*b);
  // No pset follows this init, so the packs have no power and the write to slot 1 is refused for
  // that reason, although the slot holds a RAM pack.
  port.init();
  port.csel(0xFE);
  port.sdev(4);
  port.wrdv(0x22);
  b->save();
  EXPECT_EQ(saved_refusals(dir), (std::vector<std::string>{empty_socket, switched_off}));

  b->trace().refused.clear();
  b->save();
  EXPECT_TRUE(saved_refusals(dir).empty());
  EXPECT_EQ(snapshot(dir).count("refused.txt"), 0u) << "an empty record leaves no file";
}

// The saved power state only records how the bench was left. It is read with saved_power_state and
// is not put back into a bench that is opened.
TEST(Store, ThePowerStateAtTheTimeOfSavingIsRecorded) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  auto b = Bench::create(dir, BenchConfig{});
  test::PortCycles port(*b);
  port.init();
  port.pset(3);
  ASSERT_EQ(b->power_state(), 3);
  b->save();
  EXPECT_EQ(read_json(dir + "/bench.json")["power"], 3);
  EXPECT_EQ(saved_power_state(dir), 3);
  // The bench has to be let go here, or the open on the next line would find it in use.
  b->release();
  EXPECT_EQ(Bench::open(dir)->power_state(), 0) << "a copier starts powered off";
  port.pset(0);
  b->save();
  EXPECT_EQ(saved_power_state(dir), 0);
}

// Each case spoils one thing of a good bench; opening must name the file
// (and the field) and change nothing.
TEST(Store, BadBenchFilesAreNamedAndNothingIsChanged) {
  struct Case {
    const char* what;
    // Gets the directory of a fresh copy of the good bench and spoils it before the bench is
    // opened.
    std::function<void(const std::string&)> spoil;
    std::vector<std::string> named;  // texts the message must hold
  };
  // Builds a spoiler that reads one JSON file, lets f change it and writes it back. The inner
  // lambda captures file and f by value because it runs long after edit has returned.
  auto edit = [](const char* file, std::function<void(json&)> f) {
    return [file, f](const std::string& dir) {
      json j = read_json(dir + "/" + file);
      f(j);
      write_json(dir + "/" + file, j);
    };
  };
  using Plant = std::function<void(const std::string&)>;
  // ASSERT_EQ returns from the function it stands in, which must return void. Here that is this
  // lambda alone, so the test itself goes on after a failed mkfifo.
  const Plant fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); };
  // The link leads to a character device, so a check has to look at what the link names and not
  // only at whether the name exists.
  const Plant zero = [](const std::string& p) { fs::create_symlink("/dev/zero", p); };
  const Plant huge = [](const std::string& p) {
    write_text(p, "x");
    // 64 << 20 is 64 MiB, far above the 256 KiB of the internal RAM, the largest bytes file in the
    // demo bench.
    fs::resize_file(p, 64u << 20);  // sparse: costs no disk
  };
  // Puts what plant makes in place of a bench file.
  auto in_place = [](const char* file, Plant plant) {
    return [file, plant](const std::string& dir) {
      // The name must be free first, since mkfifo and create_symlink both fail on a name that
      // exists.
      fs::remove(dir + "/" + file);
      plant(dir + "/" + file);
    };
  };
  // Finds the current bytes file through the description: a pack's bytes may be in a file ending
  // in -a or in -b, and "data" says which one counts.
  auto slot1 = [](const std::string& dir) {
    return read_json(dir + "/slot1.json")["data"].get<std::string>();
  };
  const std::vector<Case> cases = {
      {"no bench.json",
       [](const std::string& d) { fs::remove(d + "/bench.json"); },
       {"bench.json"}},
      {"bench.json not JSON",
       [](const std::string& d) { write_text(d + "/bench.json", "{\"n"); },
       {"bench.json", "JSON"}},
      // A number no type holds is refused like any other bad JSON.
      {"bench.json with a number too large to read",
       [](const std::string& d) { write_text(d + "/bench.json", "{\"number\": 2777E777}"); },
       {"bench.json", "JSON"}},
      {"description with a number too large to read",
       [](const std::string& d) { write_text(d + "/slot1.json", "[1e999]"); },
       {"slot1.json", "JSON"}},
      {"bench.json a list",
       [](const std::string& d) { write_text(d + "/bench.json", "[1]"); },
       {"bench.json"}},
      {"number too large",
       edit("bench.json", [](json& j) { j["number"] = 4096; }),
       {"bench.json", "\"number\""}},
      {"type a text",
       edit("bench.json", [](json& j) { j["type"] = "5"; }),
       {"bench.json", "\"type\""}},
      {"model negative",
       edit("bench.json", [](json& j) { j["model"] = -1; }),
       {"bench.json", "\"model\""}},
      {"loop missing",
       edit("bench.json", [](json& j) { j.erase("loop"); }),
       {"bench.json", "\"loop\"", "missing"}},
      {"power 4", edit("bench.json", [](json& j) { j["power"] = 4; }), {"bench.json", "\"power\""}},
      {"display of one line",
       edit("bench.json", [](json& j) { j["display"] = {"A"}; }),
       {"bench.json", "\"display\""}},
      {"display line too long",
       edit("bench.json",
            [](json& j) {
              // 17 characters, one more than a display line holds.
              j["display"] = {"12345678901234567", ""};
            }),
       {"bench.json", "\"display\""}},
      {"kind bad",
       edit("slot1.json", [](json& j) { j["kind"] = "eprom:33k"; }),
       {"slot1.json", "\"kind\"", "eprom:33k"}},
      {"description not JSON",
       [](const std::string& d) { write_text(d + "/slot1.json", "x"); },
       {"slot1.json"}},
      {"data elsewhere",
       edit("slot1.json", [](json& j) { j["data"] = "../ram.bin"; }),
       {"slot1.json", "\"data\""}},
      {"data missing",
       [&](const std::string& d) { fs::remove(d + "/" + slot1(d)); },
       {"slot1-", ".bin"}},
      {"data short",
       [&](const std::string& d) { fs::resize_file(d + "/" + slot1(d), 32767); },
       {"slot1-", ".bin", "32767"}},
      {"data long",
       [&](const std::string& d) { fs::resize_file(d + "/" + slot1(d), 65536); },
       {"slot1-", ".bin", "65536"}},
      {"weak beyond the pack",
       edit("slot1.json",
            [](json& j) {
              // Offsets in a 32 KiB pack end at 32767, so 32768 is the first one beyond it. The
              // inner pair begins with a number, so the JSON library makes it an array and not an
              // object.
              j["weak"] = {{32768, 5}};
            }),
       {"slot1.json", "\"weak\""}},
      {"weak of 0 ms",
       edit("slot1.json",
            [](json& j) {
              j["weak"] = {{1, 0}};
            }),
       {"slot1.json", "\"weak\""}},
      {"dead not a number",
       edit("slot1.json", [](json& j) { j["dead"] = {"x"}; }),
       {"slot1.json", "\"dead\""}},
      {"ram.bin short",
       [](const std::string& d) { fs::resize_file(d + "/ram.bin", 1000); },
       {"ram.bin", "1000"}},
      {"ram.bin missing", [](const std::string& d) { fs::remove(d + "/ram.bin"); }, {"ram.bin"}},
      // What is not a regular file of a sane size is refused at once,
      // never read (a FIFO would hang, /dev/zero never end).
      {"a FIFO as a pack's bytes", in_place("slot1-a.bin", fifo), {"slot1-a.bin", "refused"}},
      {"/dev/zero as a pack's bytes", in_place("slot1-a.bin", zero), {"slot1-a.bin", "refused"}},
      {"an oversized pack's bytes", in_place("slot1-a.bin", huge), {"slot1-a.bin", "refused"}},
      {"a FIFO as a description", in_place("slot2.json", fifo), {"slot2.json", "refused"}},
      {"/dev/zero as bench.json", in_place("bench.json", zero), {"bench.json", "refused"}},
      {"an oversized bench.json", in_place("bench.json", huge), {"bench.json", "refused"}},
      {"a FIFO as the internal RAM", in_place("ram.bin", fifo), {"ram.bin", "refused"}},
      {"an oversized internal RAM", in_place("ram.bin", huge), {"ram.bin", "refused"}},
  };
  TempDir good;
  // Made once and copied for each case, so that no case sees the damage of another. The returned
  // bench is dropped at once and holds nothing while copies are made.
  Bench::create_demo(good / "rig");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string dir = tmp / "rig";
    fs::copy(good / "rig", dir);
    c.spoil(dir);
    // Taken after the spoiling, so that a difference can come only from the attempt to open.
    const auto before = snapshot(dir);
    try {
      Bench::open(dir);
      // Records the failure but lets the loop go on to the remaining cases, which FAIL would not.
      ADD_FAILURE() << "opened";
    } catch (const BenchError& e) {
      for (const auto& text : c.named) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
      }
      // The directory is needed in the message as well, because names such as bench.json are the
      // same in every bench.
      EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshot(dir), before);
  }
}

// A failed open must not create the directory it was asked for, so a mistyped path leaves nothing
// behind.
TEST(Store, OpeningAMissingDirectoryNamesIt) {
  TempDir tmp;
  const std::string dir = tmp / "nowhere";
  try {
    Bench::open(dir);
    FAIL() << "opened";
  } catch (const BenchError& e) {
    EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir));
}

// ---- saves cut short --------------------------------------------------------

// Two versions of a bench that differ in every pack, the kinds included, so
// a pack's description and its bytes must always go together.
void make_version(Bench& b, int v) {
  // The bench may still hold the other version, so every socket is emptied before it is filled
  // again.
  for (int s = 0; s <= 8; ++s) {
    if (b.occupied(s)) b.remove(s);
  }
  // Odd sockets get first and even ones second. Socket 1 is thus a 32 KiB EPROM in version 0 and a
  // 64 KiB linear RAM in version 1, so a description paired with the other version's bytes does
  // not even agree in size.
  const PackKind first = PackKind::parse(v == 0 ? "eprom:32k" : "ram:64k:linear");
  const PackKind second = PackKind::parse(v == 0 ? "flash:89b4" : "eprom:8k");
  for (int s = 0; s <= 8; ++s) {
    PackOptions o;
    const PackKind& k = s % 2 ? first : second;
    // Seeds are 0 to 8 for version 0 and 100 to 108 for version 1, so no two packs share a
    // pattern.
    o.image = pattern(k.size, static_cast<std::uint8_t>(v * 100 + s));
    // Only version 1 has a dead byte, at the offset equal to the socket number, which lets the
    // test tell whose description a pack came back with.
    if (v == 1) o.dead = {static_cast<std::uint32_t>(s)};
    b.insert(s, k, o);
  }
  b.set_bytes(9, 0, pattern(256 * 1024, static_cast<std::uint8_t>(v + 50)));
  b.set_display({v == 0 ? "VERSION ZERO" : "VERSION ONE", ""});
}

// A child switches the bench between two versions and saves without pause until it is killed after
// a random delay. The parent then opens the directory and requires each pack to be entirely one
// version or the other. Different sockets may come from different versions, since the kill can
// fall between two packs.
TEST(Store, AProcessKilledWhileSavingLeavesEveryPackWhole) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  // Reference copies held in memory only; they are what the bytes on disk are compared with.
  Bench versions[2];
  for (int v = 0; v < 2; ++v) make_version(versions[v], v);
  {
    auto b = Bench::create(dir, BenchConfig{});
    make_version(*b, 0);
    b->save();
  }
  // The fixed seed repeats the same delays in every run, though where in a save the kill falls
  // still depends on the machine.
  std::mt19937 random(12345);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves only through _exit, which runs no destructors of the parent's objects.
      // Otherwise it would delete the TempDir that the parent still uses.
      try {
        auto b = Bench::open(dir);
        for (int i = 0; i < 100000; ++i) {
          // Consecutive saves alternate the versions, so each one has every pack to write, and the
          // starting version changes from round to round.
          make_version(*b, (i + round) % 2);
          b->save();
        }
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(2000, 40000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit instead of a signal means that opening or saving failed in the child, or that it ran
    // out of rounds, and then the kill tested nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself: " << status;

    // The child has been waited for, so the lock it held is gone and the bench can be opened.
    auto b = Bench::open(dir);
    for (int s = 0; s <= 9; ++s) {
      SCOPED_TRACE("socket " + std::to_string(s) + ", round " + std::to_string(round));
      const Bytes bytes = b->bytes(s);
      const bool is0 = bytes == versions[0].bytes(s);
      const bool is1 = bytes == versions[1].bytes(s);
      ASSERT_TRUE(is0 || is1) << "torn pack";
      // Socket 9 is the internal RAM and has no kind or faults to compare.
      if (s == 9) continue;
      // The description is checked against the same version that the bytes came from, which shows
      // that the two were switched over together.
      const Bench& same = versions[is0 ? 0 : 1];
      EXPECT_EQ(b->kind(s)->text(), same.kind(s)->text());
      EXPECT_EQ(b->faults(s).dead, same.faults(s).dead);
    }
  }
  // A later save tidies what the killed saves left behind.
  Bench::open(dir)->save();
  // Each of the nine packs is left with one description and one bytes file, so the directory ends
  // with 3 + 9 * 2 = 21 files.
  for (const auto& [name, content] : snapshot(dir)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  // bench.json, ram.bin, bench.lock, 9 packs
  EXPECT_EQ(snapshot(dir).size(), 1u + 1u + 1u + 9u * 2u);
}

// ---- files that are not what they seem ----------------------------------------

// A symbolic link planted at the name a save gives its temporary file
// redirects nothing: the file it names is untouched and the save is whole.
// A save tidies what killed saves of the bench left, and nothing else that
// is in the directory: other programs may keep their temporaries there.
TEST(Store, ASaveRemovesOnlyTheBenchsOwnStaleTemporaries) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  auto b = Bench::create_demo(dir);
  // A child that exits at once and is waited for gives a process number that no longer belongs to
  // a running process.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The parent of this process stands for another program that is still running, whose temporary
  // must be left alone.
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  // Stale names have the form .FILE.PID.tmp. Those kept differ in one point each: the process is
  // alive, or FILE is not one a save writes, such as slot9.json when slots end at 8, or
  // slot3-c.bin when only -a and -b are used.
  const Case cases[] = {
      {".bench.json." + dead + ".tmp", true},   {".slot3-a.bin." + dead + ".tmp", true},
      {".slot8.json." + dead + ".tmp", true},   {".ram.bin." + dead + ".tmp", true},
      {".refused.txt." + dead + ".tmp", true},  {".bench.json." + alive + ".tmp", false},
      {".notes.txt." + dead + ".tmp", false},   {".slot9.json." + dead + ".tmp", false},
      {".slot3-c.bin." + dead + ".tmp", false}, {".x.bench.json." + dead + ".tmp", false},
      {".bench.lock." + dead + ".tmp", false},  {"..bench.json." + dead + ".tmp", false},
  };
  for (const Case& c : cases) write_text(dir + "/" + c.name, "theirs");
  // Changes one byte so that the save below has something to write.
  b->set_bytes(1, 0, {0x42});
  b->save();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir + "/" + c.name), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(read_text(dir + "/" + c.name), "theirs");
    }
  }
}

// The links carry this process's own number, the one its save would use in its temporary names.
// The save must neither write through them to the victim nor leave one of them in place of a bench
// file.
TEST(Store, ALinkPlantedAtATemporaryNameChangesNothingOutsideTheBench) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  const std::string victim = tmp / "victim";
  write_text(victim, "precious");
  auto b = Bench::create_demo(dir);
  const std::string pid = std::to_string(::getpid());
  // Both -a and -b are planted, so it does not matter which of the two the save writes next.
  for (const char* name : {"slot4-a.bin", "slot4-b.bin", "slot4.json", "ram.bin", "bench.json"}) {
    fs::create_symlink(victim, dir + "/." + name + "." + pid + ".tmp");
  }
  // One change each for slot 4, the internal RAM and the display in bench.json, so that all the
  // files with planted links need writing.
  b->set_bytes(4, 0, {0x12, 0x34});
  b->set_bytes(9, 0, {0x56});
  b->set_display({"PLANTED", ""});
  b->save();
  EXPECT_EQ(read_text(victim), "precious");
  b.reset();
  auto again = Bench::open(dir);
  EXPECT_EQ(slice_of(again->bytes(4), 0, 2), Bytes({0x12, 0x34}));
  EXPECT_EQ(again->bytes(9)[0], 0x56);
  EXPECT_EQ(again->display()[0], "PLANTED         ");
  for (const char* name : {"slot4.json", "ram.bin", "bench.json"}) {
    // symlink_status does not follow links, so a link moved to the final name would be seen as a
    // link and fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + name))) << name;
  }
}

// ---- the bench as a shared device ------------------------------------------------

// Sets an environment variable for the length of a test.
struct ScopedEnv {
  std::string name;
  // The last argument, 1, replaces a value that is already set.
  ScopedEnv(const std::string& n, const std::string& value) : name(n) {
    ::setenv(n.c_str(), value.c_str(), 1);
  }
  // The variable is removed at the end, whatever it held before the test.
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// The message of the BenchError that opening dir throws; "" when it opens.
std::string refusal(const std::string& dir) {
  // An opened bench is a temporary that is dropped within the statement, so a successful call
  // leaves the bench free. Only BenchError is turned into text; other exceptions go on to the
  // caller.
  try {
    Bench::open(dir);
  } catch (const BenchError& e) {
    return e.what();
  }
  return "";
}

// Two benches on one directory take turns. Letting go saves what the holder changed, and taking
// again brings in what others saved meanwhile. A later save by the first must therefore not put
// its older copies of slots 2 and 3 back.
TEST(Store, ABenchIsHeldByOneAtATimeAndTakenAgainAsOthersLeftIt) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  // With a wait of 0 seconds, opening a bench that is in use is refused at once and does not slow
  // the test.
  const ScopedEnv wait("MCLOCKWAIT", "0");
  auto first = Bench::create_demo(dir);
  EXPECT_TRUE(first->held());
  EXPECT_NE(refusal(dir).find(dir + ": the simulated bench is still in use by another program"),
            std::string::npos);

  // The first changes slot 1 and lets the bench go, as at a key wait.
  first->set_bytes(1, 100, {0x11});
  first->release();
  EXPECT_FALSE(first->held());
  {
    auto second = Bench::open(dir);
    EXPECT_EQ(second->bytes(1)[100], 0x11) << "the change was saved when the bench was let go";
    second->set_bytes(2, 100, {0x22});
    second->remove(3);
    second->insert(8, PackKind::parse("ram:8k"));
    second->save();
    EXPECT_NE(refusal(dir), "") << "held until let go";
  }
  // second ended with its block, so the bench is free to be taken.
  first->take();
  EXPECT_TRUE(first->held());
  EXPECT_EQ(first->bytes(2)[100], 0x22);
  EXPECT_FALSE(first->occupied(3));
  ASSERT_TRUE(first->occupied(8));
  EXPECT_EQ(first->kind(8)->text(), "ram:8k:paged");
  EXPECT_EQ(first->bytes(1)[100], 0x11);
  // Changes a slot that second did not touch, so the final open can check that the work of both is
  // there.
  first->set_bytes(5, 7, {0x55});
  first->save();
  first.reset();

  auto last = Bench::open(dir);
  EXPECT_EQ(last->bytes(1)[100], 0x11);
  EXPECT_EQ(last->bytes(2)[100], 0x22) << "the first did not undo the second's write";
  EXPECT_EQ(last->bytes(5)[7], 0x55);
  EXPECT_FALSE(last->occupied(3));
}

// The lock must belong to the process and not to a file left on disk: a holder killed without any
// cleanup must not block the next program.
TEST(Store, AKilledHolderLeavesNoLock) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  Bench::create_demo(dir);
  // The child writes one byte once it has the bench. The parent's read blocks until then, so the
  // refusal is not tested too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto b = Bench::open(dir);
    // Keeping the result in an unused variable avoids a warning about ignoring what write returns.
    [[maybe_unused]] const ssize_t n = ::write(ready[1], "h", 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const ScopedEnv wait("MCLOCKWAIT", "0");
  EXPECT_NE(refusal(dir), "") << "held by the child";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The wait is still 0 seconds, so the bench must be free as soon as the child has been waited
  // for.
  EXPECT_EQ(refusal(dir), "");
  ::close(ready[0]);
  ::close(ready[1]);
}

// The variable is set only after the bench is made, so the refusal comes from opening it. The
// message quotes both the variable and its value.
TEST(Store, ABadLockWaitIsNamed) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  Bench::create(dir, BenchConfig{});
  const ScopedEnv wait("MCLOCKWAIT", "soon");
  EXPECT_NE(refusal(dir).find("MCLOCKWAIT=soon is not a number of seconds"), std::string::npos);
}

// Runs f where the bench cannot be written: as another user when the test
// runs as root (whom permissions do not stop), else with the directory
// made read-only. f's result: 0 for success.
int on_read_only_bench(const std::string& dir, const std::function<int()>& f) {
  if (::geteuid() != 0) {
    // Without write permission on the directory no file in it can be created, renamed or removed.
    // The permission is put back after f, which must return and not throw, so that the TempDir can
    // be deleted.
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    const int rc = f();
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
    return rc;
  }
  // Giving up root cannot be undone, so f runs in a child and its result comes back as the exit
  // status.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Status 90 tells a failure here from a result of f.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(f());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 stands for a child that was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program that only reads must be able to open, release, take and save a bench it has no right
// to write. Save is called without a change, so it has nothing to store and must not fail.
TEST(Store, ABenchThatCannotBeWrittenServesAJobThatChangesNothing) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  Bench::create_demo(dir);
  // The other user has to pass through the temporary directory to reach the bench, which takes
  // execute permission on it.
  fs::permissions(tmp.path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const auto before = snapshot(dir);
  EXPECT_EQ(on_read_only_bench(dir,
                               [&] {
                                 try {
                                   auto b = Bench::open(dir);
                                   test::PortCycles port(*b);
                                   port.init();
                                   (void)b->bytes(1);
                                   b->release();
                                   b->take();
                                   b->save();
                                 } catch (const std::exception& e) {
                                   // A test failure recorded in the forked child would not reach
                                   // the parent, so the message is printed and the failure
                                   // returned as 1.
                                   std::fprintf(stderr, "%s\n", e.what());
                                   return 1;
                                 }
                                 return 0;
                               }),
            0);
  EXPECT_EQ(snapshot(dir), before);
}

// ---- the demo bench -----------------------------------------------------------

TEST(Store, TheDemoBenchOpensWithItsSamplePacks) {
  TempDir tmp;
  const std::string dir = tmp / "rig";
  Bench::create_demo(dir);
  auto b = Bench::open(dir);

  ASSERT_TRUE(b->occupied(0));
  EXPECT_EQ(b->kind(0)->text(), "eprom:32k:paged");
  const Bytes m = b->bytes(0);
  // Asserted before the fixed offsets below are read.
  ASSERT_EQ(m.size(), 32768u);
  EXPECT_EQ(m[0], 0x7E) << "GEN2 EPROM, paged, writable, not bootable";
  // The size byte counts units of 8 KiB: 4 * 8 is 32 KiB here, and the RAM pack below has 8 for 64
  // KiB.
  EXPECT_EQ(m[1], 4) << "32 KiB";
  EXPECT_TRUE(m[2] >= 1 && m[2] <= 31 && m[3] >= 1 && m[3] <= 12 && m[5] <= 23 && m[6] <= 59 &&
              m[7] <= 59);
  // The checksum is stored with its high byte first.
  EXPECT_EQ((m[8] << 8) | m[9], header_checksum(m.data()));
  // An entry starts with the number of bytes after its type: eight of name and one more make 9. It
  // takes 11 bytes in all, so the entries fill 10 to 20 and 21 to 31, and the records start at 32.
  const Bytes main_entry = {0x09, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90};
  EXPECT_EQ(Bytes(m.begin() + 10, m.begin() + 21), main_entry);
  const Bytes phones = {0x09, 0x81, 'P', 'H', 'O', 'N', 'E', 'S', ' ', ' ', 0x91};
  EXPECT_EQ(Bytes(m.begin() + 21, m.begin() + 32), phones);
  // Records of type 0x91 with TAB-separated fields, then the end marker.
  std::size_t pos = 32;
  int records = 0;
  // Walks the records by their length byte; 0xFF in that place is the end marker.
  while (m[pos] != 0xFF) {
    ASSERT_EQ(m[pos + 1], 0x91);
    const std::string data(m.begin() + static_cast<long>(pos) + 2,
                           m.begin() + static_cast<long>(pos) + 2 + m[pos]);
    EXPECT_NE(data.find('\t'), std::string::npos) << data;
    // The length leaves out itself and the type byte, hence the 2.
    pos += 2 + m[pos];
    ++records;
  }
  EXPECT_GE(records, 3);
  EXPECT_EQ(m[pos + 1], 0xFF);
  EXPECT_TRUE(std::all_of(m.begin() + static_cast<long>(pos), m.end(),
                          [](std::uint8_t v) { return v == 0xFF; }));

  // Slots 1 to 3 hold exact copies of the master in slot 0.
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(b->bytes(s), m) << s;
  EXPECT_EQ(b->kind(4)->text(), "eprom:32k:paged");
  EXPECT_EQ(b->bytes(4), Bytes(32768, 0xFF));
  EXPECT_EQ(b->kind(5)->text(), "ram:64k:paged");
  const Bytes r = b->bytes(5);
  EXPECT_EQ(r[0], 0x7C);
  EXPECT_EQ(r[1], 8);
  EXPECT_EQ((r[8] << 8) | r[9], header_checksum(r.data()));
  EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 21), main_entry);
  // The end marker follows the main entry directly, so this pack holds no data of its own.
  EXPECT_EQ(r[21], 0xFF);
  for (int s = 6; s <= 8; ++s) EXPECT_FALSE(b->occupied(s)) << s;
}

// The eight bytes are read as four words, high byte first, and added modulo 65536. In the second
// case 0xFFFF + 0xFFFF + 0x0002 + 0 is 0x20000, which leaves 0.
TEST(PackImage, TheHeaderChecksumSumsTheFourWords) {
  const std::uint8_t h[8] = {0x42, 0x08, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header_checksum(h), 0x4208);
  const std::uint8_t g[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0, 0};
  EXPECT_EQ(header_checksum(g), 0x0000);  // modulo 65536
}

}  // namespace
}  // namespace mc::sim
