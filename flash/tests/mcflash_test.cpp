// SPDX-License-Identifier: GPL-2.0-or-later
// mcflash end to end: the built program on simulated benches made with
// mcrig, its output lines, exit status, the files it writes and the packs
// as the bench holds them afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::Bytes;
using tooltest::PackImage;
using tooltest::ProgramRun;
namespace fs = std::filesystem;

// The usage tests compare the program's whole standard output with this text by equality, so the
// tabs, the spelling and the CR LF pairs are all under test, and so is the blank line at the end.
const std::string kUsage =
    "MCFLASH - FLASH MEMCART COPIER UTILITY - V1.01 Beta\r\n"
    "Erases and programs flash packs, reads any pack\r\n"
    "format:\tMCFLASH <command> <pack number> <filename>\r\n"
    "\t<command>\teither R for Read or W for Write\r\n"
    "\t<pack number>\t1 to 8\r\n"
    "\t<filename>\tdefault extension .BIN\r\n"
    ".BIN and .MCI files can both be read and writen.\r\n"
    "\r\n";

// A plain substring search: text before or after the part goes unnoticed. Tests that care what
// surrounds a message therefore put the neighbouring line ends, or the line before, into part.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The CR LF in front ties the match to the start of a line, and the two behind it rule out any
// text after msg. A caller can join it straight onto the expected last line of progress output, as
// in "Writing" + status_line(...), which proves that nothing was printed between the two.
std::string status_line(int slot, bool write, const std::string& msg) {
  return "\r\nStatus of Pack " + std::to_string(slot) + (write ? " Write: " : " Read: ") + msg +
         "\r\n\r\n";
}

// A bench whose PC runs the calibration loop at loop (2000: timing mode 2,
// one program pulse a byte).
struct FlashBench : BenchDir {
  // A test that passes its own list replaces the default as a whole, the loop value included.
  // Those that need a certain timing mode must therefore name --loop again beside their other
  // options.
  explicit FlashBench(std::vector<std::string> init = {"--loop", "2000"}) : BenchDir(init) {}
  ProgramRun flash(const std::vector<std::string>& args) const { return run("mcflash", args); }
  // The write command looks for a second chip where a one-chip pack has
  // none: its identifier command reaches nothing, and the bench says so.
  void one_chip_written() { expect_refusal("where no chip is fitted"); }
  // Both overloads take names relative to the work directory. The program turns the names it is
  // given into upper case, so a file meant to be found or read back has to be named in capitals
  // here.
  void file(const std::string& name, const Bytes& b) const { tooltest::spit(work / name, b); }
  Bytes file(const std::string& name) const { return tooltest::slurp_bytes(work / name); }
  // The image may be shorter than the pack: what lies behind it reads 0xFF, so {} gives a blank
  // pack. The bytes replace those of a default PackImage entirely, so no header is added and a
  // test that wants one has to supply it.
  void pack(int slot, const std::string& kind, const Bytes& image,
            const std::vector<std::string>& extra = {}) const {
    PackImage p;
    p.bytes = image;
    insert(slot, p, kind, extra);
  }
};

// An image of the given header flags and size byte whose records end at 10.
Bytes header_only(std::uint8_t flags, std::uint8_t size = 8) {
  // The header takes bytes 0 to 9, so the end mark pushed here lands at offset 10, where the first
  // record would start. The result is 11 bytes, the smallest formatted image that these tests use.
  Bytes b = PackImage(size, flags).bytes;
  b.push_back(0xFF);
  return b;
}

// Puts a six-byte file header before the data: three letters, then the length in 24 bits with the
// high byte first, so 70000 (0x11170) becomes 01 11 70. magic needs at least three characters, and
// a length above 0xFFFFFF would lose its top bits. The layout stays the same for other letters,
// although a read writes only 16 bits of length and an 0xFF after MCB.
Bytes with_mci(const Bytes& data, const char* magic = "MCI") {
  Bytes b(6 + data.size());
  for (int i = 0; i < 3; ++i) b[i] = static_cast<std::uint8_t>(magic[i]);
  b[3] = static_cast<std::uint8_t>(data.size() >> 16);
  b[4] = static_cast<std::uint8_t>(data.size() >> 8);
  b[5] = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), b.begin() + 6);
  return b;
}

// ---------------------------------------------------------------- frame

TEST(McflashFrame, TailsThatShowTheUsageText) {
  FlashBench b;
  // 0 and 9 are the first numbers outside 1 to 8. WRITE fails although it begins with W, because
  // the pack number may follow the command letter directly (W1NAME is a valid tail) and here an R
  // stands in its place.
  const std::vector<std::vector<std::string>> tails = {{},
                                                       {"?"},
                                                       {"W", "0", "X"},
                                                       {"W", "9", "X"},
                                                       {"X", "1", "NAME"},
                                                       {"WRITE", "1", "NAME"},
                                                       {"R"},
                                                       {"R", "A"}};
  for (const auto& tail : tails) {
    SCOPED_TRACE(testing::PrintToString(tail));
    const ProgramRun r = b.flash(tail);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST(McflashFrame, TheUsageTextNeedsNoCopier) {
  FlashBench b;
  // Runs the program without the bench's own environment so that MCCOPIER can name a bench
  // directory that was never made. The empty error output shows that the tail is judged before
  // anything complains about the copier.
  const ProgramRun r =
      tooltest::run_program(tooltest::bin("mcflash"), {"?"}, b.work, "",
                            {"MCCOPIER=sim:" + (b.root / "none").string()}, b.root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
}

// The names are checked through the line that announces them, so it does not matter here whether
// the run then succeeds. Reads do create files, and an existing file is an error, so the rows that
// read use names that differ from one another.
TEST(McflashFrame, TailsAndTheNamesTheyGive) {
  FlashBench b;
  b.file("X.BIN", header_only(0x5E));
  b.pack(1, "eprom:8k", tooltest::fresh_pack().bytes);
  b.pack(2, "eprom:8k", tooltest::fresh_pack().bytes);
  struct Case {
    std::vector<std::string> tail;
    std::string shows;
  };
  // Slot 8 is empty, and the first two rows look at two parts of the same output. W1NAME shows
  // that no spaces are needed, and a word after the name brings back the usage text. In DIR.X\NAME
  // the dot of the directory already counts as an extension, so no .BIN is added.
  const std::vector<Case> cases = {
      {{"w", "8", "x"}, "Format flash pack with X.BIN\r\n"},
      {{"w", "8", "x"}, status_line(8, true, "ERROR - Slot empty")},
      {{"W1NAME"}, status_line(1, true, "ERROR - Input file not found")},
      {{"R", "1"}, "Writing to .BIN\r\n"},
      {{"R", "2", "A.B", "C"}, "format:\tMCFLASH"},
      {{"R", "2", "DIR.X\\NAME"}, "Writing to DIR.X\\NAME\r\n"},
      {{"r", "2", "low.mci"}, "Writing to LOW.MCI\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tail));
    const ProgramRun r = b.flash(c.tail);
    EXPECT_TRUE(has(r.out, c.shows)) << r.out;
  }
  EXPECT_TRUE(fs::exists(b.work / "LOW.MCI"));
}

TEST(McflashFrame, NoCopierAnswering) {
  // These are the two ends of the range: number and type all zero bits, then 4095 (0xFFF) and 15
  // (0xF), all one bits. Either pair is taken as no copier at all, so neither can serve as an
  // identity for a bench that should answer.
  for (const auto& init : std::vector<std::vector<std::string>>{
           {"--number", "0", "--type", "0"}, {"--number", "4095", "--type", "15"}}) {
    SCOPED_TRACE(init[1]);
    FlashBench b(init);
    // The input file exists, so the error can only come from the copier and not from a failed
    // load.
    b.file("X.BIN", header_only(0x5E));
    const ProgramRun r = b.flash({"W", "3", "X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "reads any pack\r\nStatus of Pack 3 Write: ERROR - Copier not detected"))
        << r.out;
    EXPECT_TRUE(has(b.mcrig({"show", b.rig.string()}).out, "power state: 0 (off)"));
  }
}

TEST(McflashFrame, TheCopierLine) {
  struct Case {
    std::string type;
    std::string text;
  };
  // The type digit is printed directly before its description, so type 5 with "256k ram present"
  // reads "5256k ram present". Type 1 has no description, and only the digit remains.
  for (const Case& c : {Case{"5", "5256k ram present"}, Case{"3", "3128k ram present"},
                        Case{"7", "7External board"}, Case{"1", "1"}}) {
    SCOPED_TRACE(c.type);
    FlashBench b({"--number", "300", "--type", c.type, "--loop", "1000"});
    b.file("X.BIN", header_only(0x5E));
    const std::string line = "reads any pack   Copier no. 300 [012C] - " + c.text;
    // The read command does not calibrate; the write command shows the
    // value it measured (1000 within the timer's resolution, too fast)
    // before the status line.
    const ProgramRun read = b.flash({"R", "1", "Y"});
    // The line end follows the expected text at once, so a description printed for type 1, or
    // anything more for the others, would fail here. Slot 1 holds no pack, which is why the read
    // ends in an error.
    EXPECT_TRUE(has(read.out, line + "\r\n\r\nStatus of Pack 1 Read: ERROR")) << read.out;
    const ProgramRun write = b.flash({"W", "1", "X"});
    const std::size_t at = write.out.find(line + " (");
    ASSERT_NE(at, std::string::npos) << write.out;
    // Skips the two characters " (" behind the copier line. stoi then reads the digits and stops
    // at the closing bracket. The value is a measurement, so a band of two either way is allowed
    // around the loop of 1000.
    const int value = std::stoi(write.out.substr(at + line.size() + 2));
    EXPECT_GE(value, 998);
    EXPECT_LE(value, 1002);
    EXPECT_TRUE(has(write.out,
                    ") \r\nStatus of Pack 1 Write: ERROR - Processor speed is too "
                    "fast for Flash"))
        << write.out;
  }
}

TEST(McflashFrame, TheSpeedGateOnThePCsLoop) {
  struct Case {
    std::string loop;
    std::string status;
  };
  // The values fix the two limits only roughly: the fast one lies between 1000 and 1600, the slow
  // one between 4000 and 6000. A change of the limits within those gaps would not show here.
  for (const Case& c :
       {Case{"1000", "ERROR - Processor speed is too fast for Flash"}, Case{"1600", "GOOD"},
        Case{"4000", "GOOD"}, Case{"6000", "ERROR - Processor speed is too slow for Flash"}}) {
    SCOPED_TRACE(c.loop);
    FlashBench b({"--loop", c.loop});
    // Only a run that passes the speed check goes on to look for a second chip, so the bench's
    // refusal is announced for the GOOD rows alone.
    if (c.status == "GOOD") b.one_chip_written();
    b.pack(2, "flash:89b8", {});
    b.file("X.BIN", tooltest::fresh_pack().bytes);
    const ProgramRun r = b.flash({"W", "2", "X"});
    EXPECT_TRUE(has(r.out, status_line(2, true, c.status))) << r.out;
    EXPECT_EQ(r.status, c.status == "GOOD" ? 0 : 1);
    // Offset 10 is the first byte behind the header: 9 is what the fresh pack's records begin
    // with, and 0xFF is the blank pack as it was inserted. A refused speed must leave the pack
    // untouched, not merely report an error.
    EXPECT_EQ(b.bytes(2)[10], c.status == "GOOD" ? 9 : 0xFF);
  }
}

// ---------------------------------------------------------------- write

TEST(McflashWrite, TheChipsDecideTheSizeByteAndTheWholePackIsErased) {
  struct Case {
    std::string kind;
    std::uint32_t capacity;
    std::uint8_t size_byte;
  };
  // The size byte counts units of 8 KiB: 131072 / 8192 = 16 and 524288 / 8192 = 64. The 64 KiB
  // pack is the exception, with 9 where the division gives 8.
  for (const Case& c : {Case{"flash:89b8", 65536, 9}, Case{"flash:89b8x2", 131072, 16},
                        Case{"flash:012ax2", 524288, 64}}) {
    SCOPED_TRACE(c.kind);
    FlashBench b;
    if (c.kind == "flash:89b8") b.one_chip_written();
    Bytes old(c.capacity, 0x5A);  // every byte programmed before
    b.pack(4, c.kind, old);
    // The image gives its size as 1, which matches none of the packs. The size byte found
    // afterwards must therefore come from the chips and not from the file.
    const Bytes image = tooltest::fresh_pack(1, 0x7A).bytes;
    b.file("IMAGE.MCI", with_mci(image));
    const ProgramRun r = b.flash({"W", "4", "image.mci"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Format flash pack with IMAGE.MCI\r\nZeroing")) << r.out;
    EXPECT_TRUE(has(r.out, "\r\nErasing")) << r.out;
    EXPECT_TRUE(has(r.out, "\r\nWriting" + status_line(4, true, "GOOD"))) << r.out;
    // Zeroing and erasing print one dot for 8 KiB, so 65536 bytes give 8 dots and 524288 give 64.
    // The full row in both passes shows that they cover the pack's capacity and not just the
    // length of the image.
    const std::string dots(c.capacity / 8192, '.');
    EXPECT_TRUE(has(r.out, "Zeroing" + dots + "\r\nErasing" + dots + "\r\nWriting")) << r.out;
    const Bytes pack = b.bytes(4);
    EXPECT_EQ(pack[0], 0x36);  // 0x7A: bits 1 and 2 set, 3 and 6 cleared
    EXPECT_EQ(pack[1], c.size_byte);
    EXPECT_EQ(Bytes(pack.begin() + 2, pack.begin() + 8),
              Bytes(image.begin() + 2, image.begin() + 8));
    // Bytes 8 and 9 are left out of both comparisons because a write fills them itself. The
    // records from offset 10 on have to match exactly.
    EXPECT_EQ(Bytes(pack.begin() + 10, pack.begin() + image.size()),
              Bytes(image.begin() + 10, image.end()));
    // The pack held 0x5A throughout, so 0xFF in the whole area behind the image can only come from
    // the erase.
    EXPECT_EQ(std::count(pack.begin() + image.size(), pack.end(), 0xFF),
              static_cast<long>(c.capacity - image.size()));
    EXPECT_TRUE(has(b.mcrig({"show", b.rig.string()}).out, "power state: 0 (off)"));
  }
}

TEST(McflashWrite, PacksThatAreNoKnownFlashPack) {
  FlashBench b;
  b.expect_refusal("programming line idle");  // the identifier command to an EPROM
  b.file("X.BIN", header_only(0x5E));
  b.pack(1, "eprom:8k", {0x02, 0xA7, 0x01});  // reads 2 under master reset
  b.pack(2, "ram:16k", {});
  b.pack(3, "eprom:8k", tooltest::fresh_pack().bytes);
  struct Case {
    std::string slot, msg;
  };
  // The slots stop at different checks. Blank RAM and a formatted EPROM are turned away as no
  // flash at all, while the EPROM in slot 1 gets past that check through its first byte and fails
  // for its unknown type.
  for (const Case& c : {Case{"1", "Not a known Flash type"}, Case{"2", "Not a Flash Memcart"},
                        Case{"3", "Not a Flash Memcart"}, Case{"4", "Slot empty"}}) {
    SCOPED_TRACE(c.slot);
    const ProgramRun r = b.flash({"W", c.slot, "X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, status_line(std::stoi(c.slot), true, "ERROR - " + c.msg))) << r.out;
  }
  // The attempt to identify the chips must not have changed the EPROM's contents.
  EXPECT_EQ(b.bytes(1)[1], 0xA7);
}

TEST(McflashWrite, AnImageOfTheCapacityFitsOneByteMoreDoesNot) {
  FlashBench b;
  b.one_chip_written();
  b.pack(1, "flash:89b8", {});
  // The end mark at offset 10 makes everything behind it padding, yet the file's length is what
  // counts against the capacity: 65536 bytes fit and 65537 do not. The 0x00 in the last place
  // tells the two rules apart, since it is part of the length but must not reach the pack.
  Bytes image = header_only(0x5E);
  image.resize(65536, 0xFF);
  image.back() = 0x00;  // after the end mark: counted, never programmed
  b.file("FULL.BIN", image);
  image.push_back(0x00);
  b.file("OVER.BIN", image);
  ProgramRun r = b.flash({"W", "1", "OVER"});
  EXPECT_TRUE(has(r.out, status_line(1, true, "ERROR - Pack too small"))) << r.out;
  r = b.flash({"W", "1", "FULL"});
  EXPECT_TRUE(has(r.out, status_line(1, true, "GOOD"))) << r.out;
  const Bytes pack = b.bytes(1);
  // 0x5E with bits 1 and 2 set and bits 3 and 6 cleared is 0x16.
  EXPECT_EQ(pack[0], 0x16);
  // The whole rest of the pack, 65526 bytes, reads 0xFF. The last byte of the file was 0x00, so
  // programming stopped at the end mark.
  EXPECT_EQ(std::count(pack.begin() + 10, pack.end(), 0xFF), 65536 - 10);
}

TEST(McflashWrite, WriteProtectionFromTheImage) {
  struct Case {
    const char* what;
    Bytes header;
    bool writable;
  };
  // In the GEN2 headers bit 3 of byte 0 decides: it is set in 0x5E and clear in 0x56. A flash
  // header (0x36, bit 6 clear) has its protection in bit 7 of byte 8 instead. 0x7F has the other
  // seven bits set, so a test for a nonzero byte would take it for writable.
  const std::vector<Case> cases = {
      {"GEN2 writable", header_only(0x5E), true},
      {"GEN2 protected", header_only(0x56), false},
      {"flash writable", {0x36, 8, 1, 2, 3, 4, 5, 6, 0x80, 0x00, 0xFF}, true},
      {"flash protected", {0x36, 8, 1, 2, 3, 4, 5, 6, 0x7F, 0x00, 0xFF}, false},
  };
  FlashBench b;
  b.one_chip_written();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    b.pack(1, "flash:89b8", {});
    b.file("X.BIN", c.header);
    ASSERT_EQ(b.flash({"W", "1", "X"}).status, 0);
    const Bytes pack = b.bytes(1);
    // Whichever form the image used, the answer ends up in bit 7 of byte 8. The rest of that byte
    // changes from write to write, so only this bit is compared.
    EXPECT_EQ((pack[8] & 0x80) != 0, c.writable);
    EXPECT_EQ(pack[0] & 0x48, 0);  // never the GEN2 write-protect bit, never GEN2
    b.remove(1);
  }
}

TEST(McflashWrite, BytesThatNeedManyPulsesOrNeverProgram) {
  struct Case {
    std::vector<std::string> fault;
    std::string status;
  };
  // Timing mode 1 (loop 3000): 3 us pulses, so 78 us is the 26th pulse.
  const Case cases[] = {{{"--program-us", "20=78"}, "GOOD"},
                        {{"--program-us", "20=79"}, "ERROR - Write Fail"},
                        {{"--dead", "20"}, "ERROR - Write Fail"}};
  FlashBench b({"--loop", "3000"});
  b.one_chip_written();
  b.file("X.BIN", tooltest::fresh_pack().bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault[0] + " " + c.fault[1]);
    b.pack(1, "flash:89b8", {}, c.fault);
    const ProgramRun r = b.flash({"W", "1", "X"});
    EXPECT_TRUE(has(r.out, status_line(1, true, c.status))) << r.out;
    // A byte that does not zero ends that pass; erasing goes on.
    EXPECT_TRUE(has(r.out, "\r\nErasing........\r\nWriting")) << r.out;
    // 0x90 is the fresh pack's byte at offset 20. A byte that took no programming still reads
    // 0xFF, as in a blank pack.
    EXPECT_EQ(b.bytes(1)[20], c.status == "GOOD" ? 0x90 : 0xFF);
    EXPECT_TRUE(has(b.mcrig({"show", b.rig.string()}).out, "power state: 0 (off)"));
    b.remove(1);
  }
}

TEST(McflashWrite, EraseGivesUpAfterAThousandPulses) {
  FlashBench b;
  b.one_chip_written();
  b.file("X.BIN", tooltest::fresh_pack().bytes);
  // The two rows sit on either side of the limit: chips that erase at the 1000th pulse are still
  // good, and those that need one more are given up.
  for (const auto& [pulses, status] : std::vector<std::pair<std::string, std::string>>{
           {"1000", "GOOD"}, {"1001", "ERROR - Erase fail"}}) {
    SCOPED_TRACE(pulses);
    b.pack(1, "flash:89b8", {0x12}, {"--erase-pulses", pulses});
    const ProgramRun r = b.flash({"W", "1", "X"});
    EXPECT_TRUE(has(r.out, status_line(1, true, status))) << r.out;
    b.remove(1);
  }
}

TEST(McflashWrite, LoadingFiles) {
  FlashBench b;
  b.one_chip_written();
  const Bytes image = tooltest::fresh_pack().bytes;
  // 262144 bytes (256 KiB) is the largest image that loads, and OVER has one byte more. OVER would
  // not fit its 64 KiB pack either, but loading comes first, so the status is Bad File and not
  // Pack too small.
  Bytes big(262144, 0xFF);
  std::copy(image.begin(), image.end(), big.begin());
  Bytes over = big;
  over.push_back(0xFF);
  b.file("LOWER.MCI", with_mci(image, "mci"));
  b.file("MIXED.XYZ", with_mci(image, "Mcb"));
  b.file("PLAIN.BIN", image);
  b.file("EMPTY.BIN", {});
  b.file("BIG.BIN", big);
  b.file("OVER.BIN", over);
  struct Case {
    std::string name, shows;
  };
  const std::vector<Case> cases = {
      {"LOWER.MCI", status_line(1, true, "GOOD")},
      {"MIXED.XYZ", status_line(1, true, "GOOD")},
      {"PLAIN", status_line(1, true, "GOOD")},
      {"EMPTY", status_line(1, true, "GOOD")},
      {"BIG", status_line(1, true, "GOOD")},
      {"OVER", "ERROR - No system memory left\a\r\n" + status_line(1, true, "ERROR - Bad File")},
      {"NONE", status_line(1, true, "ERROR - Input file not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 256 KiB only where the image needs it: the zeroing pass costs.
    b.pack(1, c.name == "BIG" ? "flash:89bd" : "flash:89b8", {});
    const ProgramRun r = b.flash({"W", "1", c.name});
    EXPECT_TRUE(has(r.out, c.shows)) << r.out;
    const Bytes pack = b.bytes(1);
    // An empty file counts as an image of nothing but 0xFF, with an end mark where the records
    // would start. The write succeeds and leaves just a header made from 0xFF bytes, with the size
    // byte taken from the chip.
    if (c.name == "EMPTY") {
      EXPECT_EQ(pack[0], 0xB7);  // 0xFF with bits 3 and 6 cleared
      EXPECT_EQ(pack[1], 9);
    } else if (r.status == 0) {
      EXPECT_EQ(Bytes(pack.begin() + 10, pack.begin() + image.size()),
                Bytes(image.begin() + 10, image.end()));
    }
    // The next round inserts a new pack into slot 1, so no contents carry over from one file to
    // the next.
    b.remove(1);
  }
}

TEST(McflashWrite, RecordsThatBreakOffAreProgrammedToTheLastByte) {
  FlashBench b;
  Bytes image = PackImage(1).bytes;
  image.push_back(0x00);  // a zero length byte: the record walk stops here
  // The values wrap at 256, so the last one, 299, is stored as 43. It differs from an erased 0xFF,
  // and a write that stopped one byte short would be caught. With no end mark that the walk can
  // reach, the length of the file, 311 bytes, sets how far to program.
  for (int i = 0; i < 300; ++i) image.push_back(static_cast<std::uint8_t>(i));
  b.file("BROKEN.BIN", image);
  b.one_chip_written();
  b.pack(1, "flash:89b8", {});
  const ProgramRun r = b.flash({"W", "1", "BROKEN"});
  EXPECT_TRUE(has(r.out, status_line(1, true, "GOOD"))) << r.out;
  const Bytes pack = b.bytes(1);
  EXPECT_EQ(Bytes(pack.begin() + 10, pack.begin() + image.size()),
            Bytes(image.begin() + 10, image.end()));
}

// ----------------------------------------------------------------- read

TEST(McflashRead, TheInformationLine) {
  struct Case {
    std::string kind;
    Bytes header;
    std::string line;
  };
  // In byte 0 a clear bit 4 gives Bootable, a clear bit 3 in a GEN2 header gives Read Only, and a
  // set bit 7 gives GEN1. Flash headers take Read Only from bit 7 of byte 8. For the bootable
  // pack, byte 3 (0x12) is shown as Dev 12, byte 4 (0x13) as V1.3 and byte 5 (0x40) as Pri 40, all
  // in hexadecimal.
  const std::vector<Case> cases = {
      {"flash:89b4", {0x36, 16, 1, 2, 3, 4, 5, 6, 0x80, 0}, "128K Paged,Flash"},
      {"flash:89b4", {0x36, 16, 1, 2, 3, 4, 5, 6, 0x7F, 0}, "128K Paged,Read Only,Flash"},
      {"flash:89b8", {0x36, 9, 1, 2, 3, 4, 5, 6, 0x80, 0}, "64K Paged,Flash"},
      {"eprom:32k",
       {0x4E, 4, 0, 0x12, 0x13, 0x40, 0, 0, 0, 0},
       "32K Paged,Bootable,Eprom V1.3 Dev 12 Pri 40"},
      {"eprom:32k", {0x56, 4, 0, 0, 0, 0, 0, 0, 0, 0}, "32K Paged,Read Only,Eprom"},
      {"ram:16k:linear", {0x58, 2, 0, 0, 0, 0, 0, 0, 0, 0}, "16K Linear,Ram"},
      {"gen1:16k", {0xDE, 2, 0, 0, 0, 0, 0, 0, 0, 0}, "16K Paged,Eprom,GEN1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FlashBench b;
    Bytes image = c.header;
    image.push_back(0xFF);
    b.pack(5, c.kind, image);
    const ProgramRun r = b.flash({"R", "5", "OUT"});
    EXPECT_TRUE(has(r.out, "present\r\n" + c.line + "\r\nWriting to OUT.BIN\r\n")) << r.out;
    // The line has no end of its own: the status line's CR LF ends it.
    EXPECT_TRUE(has(
        r.out, "Written 12 [0000C] bytes of data to file OUT.BIN" + status_line(5, false, "GOOD")))
        << r.out;
    // The data is 12 bytes long: the 10 of the header, the end mark and one more 0xFF. After MCB
    // come 16 bits of length with the high byte first, then an 0xFF, so the file has 18 bytes in
    // total.
    EXPECT_EQ(b.file("OUT.BIN"),
              Bytes({'M', 'C', 'B', 0, 12, 0xFF, c.header[0], c.header[1], c.header[2], c.header[3],
                     c.header[4], c.header[5], c.header[6], c.header[7], c.header[8], c.header[9],
                     0xFF, 0xFF}));
  }
}

// A tail without a name reads into .BIN, a file whose name is its
// extension; .BIN starts with the text ".BIN", so the file gets an MCI
// header. The write command loads the same name.
TEST(McflashRead, NoNameReadsIntoDotBin) {
  FlashBench b;
  const Bytes image = header_only(0x5E, 1);
  b.pack(1, "eprom:8k", image);
  // Three ways to reach the same name: none given, .BIN spelled out, and command, slot and
  // lower-case name run together.
  for (const std::vector<std::string>& tail :
       {std::vector<std::string>{"R", "1"}, {"R", "1", ".BIN"}, {"r1.bin"}}) {
    SCOPED_TRACE(testing::PrintToString(tail));
    const ProgramRun r = b.flash(tail);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Writing to .BIN\r\nWritten 12 [0000C] bytes of data to file .BIN" +
                               status_line(1, false, "GOOD")))
        << r.out;
    ASSERT_TRUE(fs::exists(b.work / ".BIN"));
    const Bytes file = b.file(".BIN");
    ASSERT_EQ(file.size(), 18u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), Bytes({'M', 'C', 'I', 0, 0, 12}));
    Bytes data(image.begin(), image.begin() + 11);
    data.push_back(0xFF);
    EXPECT_EQ(Bytes(file.begin() + 6, file.end()), data);
    // Without this the next tail would stop at the existing file instead of writing it.
    fs::remove(b.work / ".BIN");
  }
  b.file(".BIN", header_only(0x5E));
  // Slot 2 is empty, so the run cannot succeed. The status "Slot empty", and not "Input file not
  // found", shows that the file named .BIN was found.
  const ProgramRun w = b.flash({"W", "2"});
  EXPECT_TRUE(has(w.out, "Format flash pack with .BIN\r\n")) << w.out;
  EXPECT_TRUE(has(w.out, status_line(2, true, "ERROR - Slot empty"))) << w.out;
}

TEST(McflashRead, SlotsWithNothingToRead) {
  FlashBench b;
  // An empty slot and a blank pack without a header give the same error. In both cases the run
  // must also leave no output file behind.
  b.pack(2, "eprom:8k", {});
  for (const std::string slot : {"1", "2"}) {
    SCOPED_TRACE(slot);
    const ProgramRun r = b.flash({"R", slot, "OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, status_line(std::stoi(slot), false, "ERROR - Unable to select pack")));
    EXPECT_FALSE(fs::exists(b.work / "OUT.BIN"));
  }
}

TEST(McflashRead, PacksAboveTheImageBuffer) {
  FlashBench b;
  Bytes image(524288, 0x00);
  const Bytes header = {0x36, 64, 1, 2, 3, 4, 5, 6, 0x80, 0};
  std::copy(header.begin(), header.end(), image.begin());
  image[10] = 0x00;  // broken records: the length is the last byte not 0xFF
  b.pack(1, "flash:012ax2", image);
  // The counts in the warning are hexadecimal: 0x40000 is the 262144 bytes that the buffer holds,
  // and 0x80000 the 524288 of the pack. The run goes on and saves the first half, with 04 00 00 as
  // its length.
  const ProgramRun r = b.flash({"R", "1", "BIG.MCI"});
  EXPECT_TRUE(has(r.out,
                  "512K Paged,Flash\r\nPack too big only first 40000 bytes read out of "
                  "80000 on pack\r\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Written 262144 [40000] bytes of data to file BIG.MCI")) << r.out;
  const Bytes file = b.file("BIG.MCI");
  ASSERT_EQ(file.size(), 6u + 262144u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), Bytes({'M', 'C', 'I', 0x04, 0x00, 0x00}));
  EXPECT_EQ(Bytes(file.begin() + 6, file.end()), Bytes(image.begin(), image.begin() + 262144));
}

TEST(McflashRead, SixtyFourKiBFlashPackReadsWhole) {
  FlashBench b;
  Bytes image(65536, 0x11);
  const Bytes header = {0x36, 9, 1, 2, 3, 4, 5, 6, 0x80, 0};
  std::copy(header.begin(), header.end(), image.begin());
  // The zero length byte breaks the record walk, so the last byte that is not 0xFF sets the
  // length. That is offset 65535, which gives 65536 bytes, one more than 16 bits can count, and
  // the pack still has to come out complete.
  image[10] = 0x00;
  b.pack(1, "flash:89b8", image);
  const ProgramRun r = b.flash({"R", "1", "P64"});
  EXPECT_TRUE(has(r.out, "64K Paged,Flash\r\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Written 65536 [10000] bytes")) << r.out;
  const Bytes file = b.file("P64.BIN");
  EXPECT_EQ(Bytes(file.begin() + 6, file.end()), image);
}

TEST(McflashRead, TheHeaderTheNameChoosesAndAnExistingFile) {
  FlashBench b;
  // Records to 69998, the end mark there: 70000 bytes of data.
  PackImage p(16, 0xDE);
  // A long record takes four bytes besides its data: 10 + 65535 + 4 + 4445 + 4 = 69998. The end
  // adds two more, which makes 70000.
  p.long_rec(65535, 2).long_rec(4445, 2).end();
  ASSERT_EQ(p.here(), 70000u);
  b.pack(3, "gen1:128k", p.bytes);
  struct Case {
    std::string name, file;
    Bytes header;
  };
  // 70000 is 0x11170, chosen because it does not fit into 16 bits. The MCB header keeps only 11
  // 70, while MCI has room for 01 11 70. Of the names here those in .BIN get MCB, and the others,
  // even the unknown .B, get MCI.
  const std::vector<Case> cases = {
      {"B", "B.BIN", {'M', 'C', 'B', 0x11, 0x70, 0xFF}},
      {"C.bin", "C.BIN", {'M', 'C', 'B', 0x11, 0x70, 0xFF}},
      {"D.MCI", "D.MCI", {'M', 'C', 'I', 0x01, 0x11, 0x70}},
      {"E.B", "E.B", {'M', 'C', 'I', 0x01, 0x11, 0x70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = b.flash({"R", "3", c.name});
    EXPECT_TRUE(has(r.out, "Written 70000 [11170] bytes of data to file " + c.file)) << r.out;
    const Bytes file = b.file(c.file);
    ASSERT_EQ(file.size(), 70006u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), c.header);
    EXPECT_EQ(Bytes(file.begin() + 6, file.end()), Bytes(p.bytes.begin(), p.bytes.begin() + 70000));
  }
  // The program never overwrites an output file: it reports the error and leaves the three bytes
  // as they were.
  b.file("KEEP.BIN", {1, 2, 3});
  const ProgramRun r = b.flash({"R", "3", "KEEP"});
  EXPECT_TRUE(
      has(r.out, "Writing to KEEP.BIN\r\n" + status_line(3, false, "ERROR - File already exists")))
      << r.out;
  EXPECT_EQ(b.file("KEEP.BIN"), Bytes({1, 2, 3}));
}

TEST(McflashRead, TheSavedLengthFromTheRecordsAndTheLastByte) {
  struct Case {
    const char* what;
    std::string kind;
    Bytes image;
    std::uint32_t length;
  };
  // Long records carry a length byte that is neither 0 nor 0xFF.
  PackImage to_300(1);
  to_300.long_rec(286, 2).end();
  Bytes short_of_end = to_300.bytes;
  short_of_end.resize(300);  // the end mark at 300 is the first filler byte
  PackImage full(1);
  full.long_rec(8178, 2);  // records to the last byte, no end mark
  Bytes untyped = PackImage(1).bytes;
  untyped.insert(untyped.end(), {0x05, 0xFF, 0xFF});  // a type never written: two bytes on
  // The saved length is the offset where the record walk ends plus two. A mark at 300 gives 302,
  // and records that fill all 8192 bytes give 8194, two more than the pack has. In the untyped
  // image the walk steps from 10 to 12, finds 0xFF there and gives 14.
  const std::vector<Case> cases = {
      {"end mark at 300", "eprom:8k", to_300.bytes, 302},
      {"last byte 299, end mark at 300", "eprom:8k", short_of_end, 302},
      {"records to the end of an 8 KiB pack", "eprom:8k", full.bytes, 8194},
      {"a record without its type", "eprom:8k", untyped, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlashBench b;
    b.pack(1, c.kind, c.image);
    const ProgramRun r = b.flash({"R", "1", "OUT.MCI"});
    EXPECT_EQ(r.status, 0) << r.out;
    const Bytes file = b.file("OUT.MCI");
    ASSERT_EQ(file.size(), 6u + c.length);
    Bytes expected = c.image;
    // Pads the image with 0xFF, or cuts it, to the expected length. For the full pack this means
    // that the two bytes past its end must be saved as 0xFF.
    expected.resize(c.length, 0xFF);
    EXPECT_EQ(Bytes(file.begin() + 6, file.end()), expected);
  }
}

// ---------------------------------------------------------------- break

TEST(McflashBreak, ACtrlCEndsTheRunWithTheCopierOff) {
  FlashBench b;
  // 512 KiB to zero, and chips that need more erase pulses than the
  // command gives: a long run.
  b.pack(1, "flash:012ax2", {0x12}, {"--erase-pulses", "1001"});
  b.file("X.BIN", tooltest::fresh_pack().bytes);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Started directly and not through flash(), because the signal has to arrive while the program
  // is still running.
  const pid_t pid = tooltest::start(tooltest::bin("mcflash"), {"W", "1", "X"}, b.work, b.env(),
                                    null, out[1], null);
  // The parent has to give up its own copy of the write end. Otherwise the loop below would never
  // see the end of the output, even after the program has exited.
  close(out[1]);
  std::string text;
  char buf[512];
  bool signalled = false;
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    // The output is gathered before it is searched, since one read may return only part of a word.
    // The flag keeps the later reads from sending the signal again.
    text.append(buf, static_cast<std::size_t>(n));
    if (!signalled && has(text, "Zeroing")) {  // the zeroing and erasing ahead take long
      kill(pid, SIGINT);
      signalled = true;
    }
  }
  close(out[0]);
  close(null);
  // The chips can never be erased within the limit, so a run that missed the signal would also end
  // with an error. It is the break message below that tells the two apart.
  EXPECT_EQ(tooltest::wait_status(pid), 1);
  EXPECT_TRUE(has(text, status_line(1, true, "ERROR - Unexpected break in program"))) << text;
  EXPECT_TRUE(has(b.mcrig({"show", b.rig.string()}).out, "power state: 0 (off)"));
}

// ----------------------------------------------------------- round trip

TEST(McflashRoundTrip, AMasterDumpedWrittenToFlashAndReadBack) {
  FlashBench b;
  // The demo bench's master, dumped by mcdump.
  tooltest::ProgramRun demo = b.mcrig({"demo", (b.root / "demo").string()});
  ASSERT_EQ(demo.status, 0);
  const ProgramRun dump =
      tooltest::run_program(tooltest::bin("mcdump"), {"MASTER", "-s"}, b.work, "",
                            {"MCCOPIER=sim:" + (b.root / "demo").string()}, b.root);
  ASSERT_EQ(dump.status, 0) << dump.err;
  const Bytes master = b.file("MASTER.MCI");
  // Six bytes of file header and ten of pack header come before the records, so the comparisons
  // below need more than 16 bytes.
  ASSERT_GT(master.size(), 16u);

  b.pack(6, "flash:89b4x2", {});
  ProgramRun r = b.flash({"W", "6", "MASTER.MCI"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = b.flash({"R", "6", "BACK.MCI"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "256K Paged,Flash\r\n")) << r.out;
  const Bytes back = b.file("BACK.MCI");
  ASSERT_EQ(back.size(), master.size());
  // The letters and the length survive the round trip, because a read takes the length from the
  // records and not from the size of the pack they lie on.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 6), Bytes(master.begin(), master.begin() + 6));
  // The header as rewritten, the records unchanged.
  EXPECT_EQ(back[6], static_cast<std::uint8_t>((master[6] | 0x06) & ~0x48));
  // 256 KiB in units of 8 KiB, taken from the two chips, whatever size the master had.
  EXPECT_EQ(back[7], 32);
  EXPECT_EQ(Bytes(back.begin() + 8, back.begin() + 14),
            Bytes(master.begin() + 8, master.begin() + 14));
  // Offsets 14 and 15 are bytes 8 and 9 of the pack header, which the write replaced, so the
  // comparison leaves them out and resumes with the records.
  EXPECT_EQ(Bytes(back.begin() + 16, back.end()), Bytes(master.begin() + 16, master.end()));

  // The flash pack's header is not one the pack tools take: a bad header
  // (-8) for slot 6 in mcget's log, and no file.
  const ProgramRun get = b.run("mcget", {"PHONES", "-s", "-w32", "-lLOG"});
  EXPECT_EQ(tooltest::split_dos_lines(tooltest::slurp(b.work / "LOG.MGL")).at(6), "-8\t0");
  EXPECT_FALSE(fs::exists(b.work / "PHONES.MCT"));
}

}  // namespace
