// SPDX-License-Identifier: GPL-2.0-or-later
// The pack image file through the frame's DOS file layer: what a writer
// puts on disk at each step, and every way a read of the format fails.
#include "tools/image/image_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "pack/pack.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads through the host's own streams, so what the writer left on disk is checked without going
// through the file layer under test.
Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string t = s.str();
  return Bytes(t.begin(), t.end());
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// a reader opens it.
void spit(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A lead with the length filled in, high byte first, built apart from ImageWriter so that the two
// can be compared.
Bytes lead(std::uint32_t length) {
  return {'M',
          'C',
          'I',
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// i * 7 alone would repeat every 256 bytes; adding i >> 8 makes the blocks differ (with seed 0,
// byte 0 is 0 and byte 256 is 1), so swapped or repeated chunks show up in a comparison.
Bytes pattern(std::uint32_t n, std::uint8_t seed = 0) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
  return b;
}

// Runs in a temporary directory, which is the DOS current directory.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mciXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The process leaves the directory before it is removed, so the next test starts from a
    // current directory that exists.
    fs::current_path(old_);
    // With an error code remove_all() reports a failed clean-up here instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  mc::Frame f_;
  fs::path dir_, old_;
};

TEST_F(ImageFileTest, WriterPutsTheLengthInLast) {
  const Bytes pack = pattern(3000);
  mc::ImageWriter w(f_);
  ASSERT_EQ(w.create("PAK.MCI"), mc::R_GOOD);
  ASSERT_EQ(w.write_lead(), mc::R_GOOD);
  // Pieces of every size, crossing the 1024-byte writes.
  const std::uint32_t pieces[] = {10, 2, 1, 1021, 1024, 1, 941};
  // The first three pieces stage 13 bytes. The piece of 1021 fills the chunk with 1011 and leaves
  // 10, the piece of 1024 does so again with 1014, and the last two bring the stage to 952 bytes
  // for finish() to write.
  std::uint32_t at = 0;
  for (std::uint32_t n : pieces) {
    ASSERT_EQ(w.write(pack.data() + at, n), mc::R_GOOD);
    at += n;
  }
  ASSERT_EQ(at, pack.size());
  // count() covers staged bytes too: 952 of the 3000 are not in the file yet.
  EXPECT_EQ(w.count(), 3000u);
  ASSERT_EQ(w.finish(), mc::R_GOOD);
  EXPECT_FALSE(w.is_open());
  EXPECT_EQ(slurp(dir_ / "PAK.MCI"), cat(lead(3000), pack));
}

TEST_F(ImageFileTest, FileCutShortKeepsBlanksInItsLengthField) {
  {
    mc::ImageWriter w(f_);
    ASSERT_EQ(w.create("CUT.MCI"), mc::R_GOOD);
    ASSERT_EQ(w.write_lead(), mc::R_GOOD);
    // Exactly two chunks, so write() has put everything in the file and the destructor finds no
    // staged bytes to drop.
    ASSERT_EQ(w.write(pattern(2048).data(), 2048), mc::R_GOOD);
  }  // given up without finish
  const Bytes file = slurp(dir_ / "CUT.MCI");
  ASSERT_EQ(file.size(), 6u + 2048);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'M', 'C', 'I', ' ', ' ', ' '}));

  // Read back, the blanks are a length of 0x202020.
  mc::ImageReader r(f_);
  std::uint8_t hed[10];
  // load() succeeds because it needs only a length of at least 10 and ten header bytes; it does
  // not compare L with the size of the file.
  ASSERT_EQ(r.load("CUT.MCI", hed), mc::R_GOOD);
  EXPECT_EQ(r.length(), 0x202020u);
}

TEST_F(ImageFileTest, WriterEmptiesAnExistingFile) {
  // The old file is longer than the 18 bytes written next, so a create() that did not empty it
  // would leave a tail for the comparison to find.
  spit(dir_ / "OLD.MCI", pattern(5000));
  mc::ImageWriter w(f_);
  ASSERT_EQ(w.create("OLD.MCI"), mc::R_GOOD);
  ASSERT_EQ(w.write_lead(), mc::R_GOOD);
  ASSERT_EQ(w.write(pattern(12).data(), 12), mc::R_GOOD);
  ASSERT_EQ(w.finish(), mc::R_GOOD);
  EXPECT_EQ(slurp(dir_ / "OLD.MCI"), cat(lead(12), pattern(12)));
}

TEST_F(ImageFileTest, WriterFailures) {
  mc::ImageWriter w(f_);
  EXPECT_EQ(w.create("NODIR\\PAK.MCI"), mc::R_FOPEN);
  EXPECT_EQ(w.write_lead(), mc::R_FWFIL);  // nothing open

  // /dev/full can be opened but fails writes with a full-disk error, which reaches the writer's
  // failure path without filling a real disk.
  fs::create_symlink("/dev/full", dir_ / "FULL.MCI");
  ASSERT_EQ(w.create("FULL.MCI"), mc::R_GOOD);
  // The full disk shows at the latest when the staged bytes go out.
  int rc = w.write_lead();
  if (rc == mc::R_GOOD) rc = w.write(pattern(4096).data(), 4096);
  if (rc == mc::R_GOOD) rc = w.finish();
  EXPECT_EQ(rc, mc::R_FWFIL);
  // A failure at any of the three steps must leave the file closed, whichever step reported it.
  EXPECT_FALSE(w.is_open());
}

TEST_F(ImageFileTest, ReaderTakesLeadHeaderAndData) {
  const Bytes pack = pattern(2500, 3);
  spit(dir_ / "GOOD.MCI", cat(lead(2500), pack));
  mc::ImageReader r(f_);
  std::uint8_t hed[10] = {};
  // The name is given in lower case while the file on disk is in upper case: DOS names do not
  // depend on case.
  ASSERT_EQ(r.load("good.mci", hed), mc::R_GOOD);
  EXPECT_EQ(r.length(), 2500u);
  EXPECT_EQ(Bytes(hed, hed + 10), Bytes(pack.begin(), pack.begin() + 10));
  EXPECT_EQ(r.remaining(), 2490u);

  Bytes data;
  std::uint8_t buf[1024];
  ASSERT_EQ(r.seek_data(), mc::R_GOOD);
  while (r.remaining() > 0) {
    // The 2490 bytes behind the header come in pieces of 1024, 1024 and 442.
    const std::uint32_t n = std::min<std::uint32_t>(r.remaining(), 1024);
    ASSERT_EQ(r.read_data(buf, n), mc::R_GOOD);
    data.insert(data.end(), buf, buf + n);
  }
  EXPECT_EQ(data, Bytes(pack.begin() + 10, pack.end()));
  // With nothing remaining even one byte is refused, while a request for no bytes still succeeds.
  EXPECT_EQ(r.read_data(buf, 1), mc::R_FRFIL);
  EXPECT_EQ(r.read_data(buf, 0), mc::R_GOOD);
}

TEST_F(ImageFileTest, ReaderNeverTakesBytesBehindTheImage) {
  // L = 12: the header and two data bytes; the rest of the file is not
  // part of the image.
  spit(dir_ / "TAIL.MCI", cat(cat(lead(12), pattern(12)), Bytes(2000, 0xEE)));
  mc::ImageReader r(f_);
  std::uint8_t hed[10];
  ASSERT_EQ(r.load("TAIL.MCI", hed), mc::R_GOOD);
  std::uint8_t buf[1024] = {};
  // Two bytes remain, so three are refused before the file is touched. The next read therefore
  // still starts at the first data byte, where load() left the position.
  EXPECT_EQ(r.read_data(buf, 3), mc::R_FRFIL);
  ASSERT_EQ(r.read_data(buf, 2), mc::R_GOOD);
  EXPECT_EQ(buf[0], pattern(12)[10]);
  EXPECT_EQ(buf[1], pattern(12)[11]);
  EXPECT_EQ(r.read_data(buf, 1), mc::R_FRFIL);
  // Still the initial 0 and not 0xEE, so no byte from behind the image reached the buffer.
  EXPECT_EQ(buf[2], 0);
}

TEST_F(ImageFileTest, ReadFailuresOfTheFormat) {
  struct Case {
    const char* what;
    Bytes file;
    int lead;    // result of read_lead
    int header;  // result of read_header after a good lead
  };
  // The wrong-magic cases carry a usable length and enough data, so only the magic can fail them.
  // Files that end inside the magic or the length field give R_FRFIL, and lengths 9 and 10 sit on
  // either side of the shortest one that holds a header.
  const Case cases[] = {
      {"magic in lower case", cat(Bytes{'m', 'c', 'i', 0, 0, 20}, pattern(20)), mc::R_FHEAD, 0},
      {"other magic", cat(Bytes{'M', 'C', 'X', 0, 0, 20}, pattern(20)), mc::R_FHEAD, 0},
      {"six bytes with L = 0", lead(0), mc::R_FRFIL, 0},
      {"L = 0 before data", cat(lead(0), pattern(40)), mc::R_FRFIL, 0},
      {"empty file", {}, mc::R_FRFIL, 0},
      {"two bytes", {'M', 'C'}, mc::R_FRFIL, 0},
      {"magic only", {'M', 'C', 'I'}, mc::R_FRFIL, 0},
      {"five bytes", {'M', 'C', 'I', 0, 0}, mc::R_FRFIL, 0},
      {"fewer than 10 bytes after the lead", cat(lead(100), pattern(9)), mc::R_GOOD, mc::R_FRFIL},
      {"nothing after the lead", lead(100), mc::R_GOOD, mc::R_FRFIL},
      {"L shorter than a header", cat(lead(9), pattern(40)), mc::R_GOOD, mc::R_FRFIL},
      {"L of one", cat(lead(1), pattern(40)), mc::R_GOOD, mc::R_FRFIL},
      {"L of a header alone", cat(lead(10), pattern(10)), mc::R_GOOD, mc::R_GOOD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(dir_ / "T.MCI", c.file);
    mc::ImageReader r(f_);
    ASSERT_EQ(r.open("T.MCI"), mc::R_GOOD);
    EXPECT_EQ(r.read_lead(), c.lead);
    // Where read_lead() is meant to fail, the header column is just a filler and is not looked at.
    if (c.lead != mc::R_GOOD) continue;
    std::uint8_t hed[10];
    EXPECT_EQ(r.read_header(hed), c.header);
  }
}

TEST_F(ImageFileTest, ReaderOfAMissingFileAndOfShortData) {
  mc::ImageReader r(f_);
  std::uint8_t hed[10];
  // A failed open leaves the reader usable: the same object loads the next file.
  EXPECT_EQ(r.load("NONE.MCI", hed), mc::R_FOPEN);

  // The length promises more than the file holds.
  spit(dir_ / "SHORT.MCI", cat(lead(3000), pattern(1500)));
  ASSERT_EQ(r.load("SHORT.MCI", hed), mc::R_GOOD);
  std::uint8_t buf[1024];
  // Of the 1500 bytes 10 are header, so 1490 are left: the first piece fits and the second finds
  // only 466. By L there are still 1966 to come, so it is the short read that fails here, not the
  // count.
  EXPECT_EQ(r.read_data(buf, 1024), mc::R_GOOD);
  EXPECT_EQ(r.read_data(buf, 1024), mc::R_FRFIL);
  EXPECT_EQ(r.read_data(buf, 1025), mc::R_FRFIL);  // more than one piece
}

}  // namespace
