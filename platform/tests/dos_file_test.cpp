// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS file layer on host files: modes, text lines, untranslated
// records, seeks and the error codes.
#include "platform/dos_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace mc {
namespace {

// Exercises DosFile on real temporary files: text lines, untranslated records, seeks, permissions
// and error codes. Each test puts bytes in a TempFile, opens it by path with a mode word, and
// checks both the return codes and the bytes left on disk. TempFile owns only the path, which it
// unlinks at the end, so a test may remove the file early to have DosFile create it.
struct TempFile {
  std::string path;
  TempFile() {
    char p[] = "/tmp/mcdosfile-XXXXXX";
    close(mkstemp(p));
    path = p;
  }
  ~TempFile() { unlink(path.c_str()); }
  void put(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
  // Opens the file afresh, so bytes a DosFile still held back would be missing; tests that compare
  // written data close it first.
  std::string get() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

std::unique_ptr<DosFile> open_ok(const std::string& path, std::uint16_t mode) {
  int err = 0;
  std::unique_ptr<DosFile> f(DosFile::open(path, mode, err));
  // An ASSERT cannot be used in a function that returns a value, so a failed open is reported here
  // and the caller still gets the null pointer.
  EXPECT_NE(f, nullptr) << "mode " << std::hex << mode << " error " << std::dec << err;
  return f;
}

TEST(DosFile, TextLinesReadWithoutLineEndsUpToCtrlZ) {
  TempFile t;
  // CR LF and a lone LF both end a line, while a lone CR is dropped, so TH\rREE reads as THREE.
  // The literal is split after \x1a because the A and F of AFTER would otherwise be taken as more
  // hex digits.
  t.put(
      "ONE\r\nTWO\nTH\rREE\r\n\r\nLAST\x1a"
      "AFTER\r\n");
  auto f = open_ok(t.path, 0x20);
  // Eight bytes hold every line wanted here, while the 13 characters of MUCH TOO LONG below do not
  // fit.
  char line[8];
  const char* want[] = {"ONE", "TWO", "THREE", "", "LAST"};
  for (const char* w : want) {
    const int n = f->read(line, sizeof line);
    ASSERT_EQ(n, static_cast<int>(std::strlen(w))) << w;
    EXPECT_EQ(std::string(line, static_cast<std::size_t>(n)), w);
  }
  EXPECT_EQ(f->read(line, sizeof line), dos::E_EOF) << "Ctrl-Z ends the file";
  EXPECT_EQ(f->read(line, sizeof line), dos::E_EOF);

  t.put("SHORT\r\nMUCH TOO LONG\r\nOK\r\nNO END");
  f = open_ok(t.path, 0x20);
  EXPECT_EQ(f->read(line, sizeof line), 5);
  EXPECT_EQ(f->read(line, sizeof line), dos::E_RECORD) << "a long line is consumed";
  EXPECT_EQ(f->read(line, sizeof line), 2);
  EXPECT_EQ(f->read(line, sizeof line), 6) << "a last line without its end";
  EXPECT_EQ(f->read(line, sizeof line), dos::E_EOF);

  // A long line is read to its end across the read-ahead, however long,
  // and a Ctrl-Z inside it still ends the file.
  t.put(std::string(200000, 'x') + "\r\nOK\r\n" + std::string(70000, 'y') + "\x1a" + "AFTER\r\n");
  f = open_ok(t.path, 0x20);
  EXPECT_EQ(f->read(line, sizeof line), dos::E_RECORD);
  EXPECT_EQ(f->read(line, sizeof line), 2);
  // The Ctrl-Z after the 70000 characters ends this line as well as the file, so AFTER is never
  // returned.
  EXPECT_EQ(f->read(line, sizeof line), dos::E_RECORD);
  EXPECT_EQ(f->read(line, sizeof line), dos::E_EOF);
}

// A reader that takes no line after a refused one has it refused at its
// first byte too many: the rest stays unread.
TEST(DosFile, ALongLineCanBeRefusedWithoutReadingIt) {
  TempFile t;
  t.put("SHORT\r\nMUCH TOO LONG\r\nOK\r\n");
  auto f = open_ok(t.path, 0x20);
  f->stop_at_long_lines();
  char line[8];
  EXPECT_EQ(f->read(line, sizeof line), 5);
  EXPECT_EQ(f->read(line, sizeof line), dos::E_RECORD);
  EXPECT_EQ(f->read(line, sizeof line), 4) << "the rest of the long line, not the next";
  // A line exactly as long as the buffer is taken.
  t.put("12345678\r\nX\r\n");
  f = open_ok(t.path, 0x20);
  f->stop_at_long_lines();
  EXPECT_EQ(f->read(line, sizeof line), 8);
  EXPECT_EQ(f->read(line, sizeof line), 1);
}

TEST(DosFile, TextWritesEndEachLineWithCrLf) {
  TempFile t;
  auto f = open_ok(t.path, 0x122);
  EXPECT_EQ(f->write("A\tB", 3), 0);
  EXPECT_EQ(f->write("", 0), 0);
  // 257 characters, not counting the CR LF, is the longest line accepted; one more is refused and
  // leaves nothing in the file.
  const std::string max(257, 'M'), over(258, 'O');
  EXPECT_EQ(f->write(max.data(), 257), 0);
  EXPECT_EQ(f->write(over.data(), 258), dos::E_RECORD);
  EXPECT_EQ(f->close(), 0);
  // A second close does no harm and again returns 0.
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(t.get(), "A\tB\r\n\r\n" + max + "\r\n");

  f = open_ok(t.path, 0x123);  // append
  EXPECT_EQ(f->write("END", 3), 0);
  f->close();
  EXPECT_EQ(t.get(), "A\tB\r\n\r\n" + max + "\r\nEND\r\n");
  f = open_ok(t.path, 0x122);  // create or empty
  f->close();
  EXPECT_EQ(t.get(), "");
}

TEST(DosFile, UntranslatedRecordsAndSeeks) {
  TempFile t;
  auto f = open_ok(t.path, 0x302);
  const std::string block(16384, 'B');
  EXPECT_EQ(f->write(block.data(), 16384), 0);
  // 16384 bytes is the largest record. The refused one adds nothing, so the file ends up 16384 + 3
  // = 16387 bytes long, which leaves 6387 for the second read below.
  EXPECT_EQ(f->write(block.data(), 16385), dos::E_RECORD);
  EXPECT_EQ(f->write("\r\n\x1a", 3), 0);
  EXPECT_EQ(f->seek(0, 6), 0);
  char buf[16384];
  EXPECT_EQ(f->read(buf, 10000), 10000);
  EXPECT_EQ(f->read(buf, 10000), 6387) << "up to the requested count";
  EXPECT_EQ(f->read(buf, 10), dos::E_EOF);
  // The second argument picks the origin: 2 counts from the end, 1 from the start and 3 from the
  // current position.
  EXPECT_EQ(f->seek(-3, 2), 0);
  EXPECT_EQ(f->read(buf, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "\r\n\x1a");
  EXPECT_EQ(f->seek(1, 1), 0);
  // From 1 on to 3, so XY lands on bytes 3 and 4 and the first five bytes read BBBXY.
  EXPECT_EQ(f->seek(2, 3), 0);
  EXPECT_EQ(f->write("XY", 2), 0);
  EXPECT_EQ(f->seek(0, 1), 0);
  EXPECT_EQ(f->read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "BBBXY");
  EXPECT_EQ(f->seek(0, 4), dos::E_ARGS);
  // A position before the start of the file is refused.
  EXPECT_EQ(f->seek(-1, 1), dos::E_ARGS);
}

// Untranslated reads come from a read-ahead, but a write or a seek from
// the current position acts where the reads have got to, and a file that
// grows after its end is read on.
TEST(DosFile, UntranslatedReadAheadKeepsThePosition) {
  TempFile t;
  t.put("0123456789");
  auto f = open_ok(t.path, 0x100);  // open for writing too
  char buf[16];
  EXPECT_EQ(f->read(buf, 2), 2);
  EXPECT_EQ(f->write("ab", 2), 0);  // over 2 and 3
  // The write ended at 4, so 4 and 5 come next, even though the first read may have fetched the
  // whole file ahead.
  EXPECT_EQ(f->read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_EQ(f->seek(1, 3), 0);  // past 6
  EXPECT_EQ(f->read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "78");
  EXPECT_EQ(f->read(buf, 16), 1);
  EXPECT_EQ(f->read(buf, 16), dos::E_EOF);
  // The reads have reached the end at 10, so this extends the file to 13 bytes, and going back 3
  // finds XYZ.
  EXPECT_EQ(f->write("XYZ", 3), 0);
  EXPECT_EQ(f->seek(-3, 3), 0);
  EXPECT_EQ(f->read(buf, 16), 3);
  EXPECT_EQ(std::string(buf, 3), "XYZ");
  std::ofstream(t.path, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(f->read(buf, 16), 4) << "read on past an earlier end";
  f->close();
  EXPECT_EQ(t.get(), "01ab456789XYZmore");
  // Reads longer than the read-ahead, after a short one.
  t.put(std::string(3, 'h') + std::string(200000, 'L'));
  f = open_ok(t.path, 0x000);
  std::string big(200000, '\0');
  EXPECT_EQ(f->read(buf, 3), 3);
  EXPECT_EQ(f->read(big.data(), 100000), 100000);
  // Of the 200000 L bytes 100000 are already read, so the request is only half filled and the rest
  // of big keeps its old content.
  EXPECT_EQ(f->read(big.data(), 200000), 100000);
  EXPECT_EQ(big.substr(0, 100000), std::string(100000, 'L'));
}

// The permissions a new file gets: the user's files as the umask allows,
// a private (scratch) file for its owner alone even under umask 0.
TEST(DosFile, NewFilesPermissions) {
  struct Case {
    std::uint16_t mode;
    mode_t umask_bits;
    mode_t perms;
  };
  for (const Case& c :
       {Case{0x101, 0, 0666}, Case{0x122, 022, 0644}, Case{0x302, 0, 0666},
        Case{0x301 | dos::MODE_PRIVATE, 0, 0600}, Case{0x122 | dos::MODE_PRIVATE, 022, 0600},
        Case{0x301 | dos::MODE_PRIVATE, 077, 0600}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode << " umask " << std::oct << c.umask_bits);
    TempFile t;
    // The file must not exist yet: modes 0x101 and 0x301 create a new one, and an existing file
    // would keep the permissions mkstemp gave it.
    unlink(t.path.c_str());
    const mode_t old = umask(c.umask_bits);
    auto f = open_ok(t.path, c.mode);
    // The umask holds for the whole process, so it is put back before any ASSERT can leave the
    // test.
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(t.path.c_str(), &st), 0);
    // An ordinary file starts from 0666 less the umask, so 022 gives 0644; a private one stays at
    // 0600 under each umask tried.
    EXPECT_EQ(st.st_mode & 0777, c.perms);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->write("R", 1), 0) << "the mode word works as without the bit";
  }
}

TEST(DosFile, ModesAndErrorCodes) {
  TempFile t;
  t.put("X");
  int err = 0;
  struct Case {
    std::string path;
    std::uint16_t mode;
    int err;
  };
  // Each open must fail with its own code: creating over an existing file, a missing file, mode
  // words that are not accepted, a directory opened as a file, and a path that runs through a
  // regular file.
  const Case cases[] = {
      {t.path, 0x101, dos::E_EXISTS},
      {t.path + ".none", 0x00, dos::E_NOFILE},
      {t.path + ".none", 0x03, dos::E_NOFILE},
      {t.path, 0x04, dos::E_BADOP},
      {t.path, 0x0F, dos::E_BADOP},
      {t.path, 0x10, dos::E_ARGS},
      {t.path, 0x40, dos::E_ARGS},
      {"/tmp", 0x00, dos::E_ACCESS},
      {t.path + "/below", 0x00, dos::E_NODIR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosFile::open(c.path, c.mode, err), nullptr) << c.path << " " << c.mode;
    EXPECT_EQ(err, c.err) << c.path << " " << c.mode;
  }
  auto ro = open_ok(t.path, 0x00);
  EXPECT_EQ(ro->write("Y", 1), dos::E_RDONLY);
  auto ro_text = open_ok(t.path, 0x20);
  EXPECT_EQ(ro_text->write("Y", 1), dos::E_RDONLY);
  // Neither the failed opens nor the refused writes may have changed the file.
  EXPECT_EQ(t.get(), "X");

  TempFile fresh;
  unlink(fresh.path.c_str());
  auto made = open_ok(fresh.path, 0x101);
  EXPECT_EQ(made->write("N", 1), 0);
  made->close();
  EXPECT_EQ(fresh.get(), "N");

  EXPECT_EQ(dos::map_errno(ENOSPC, dos::E_WRITE), dos::E_FULL);
  // The second argument is the fallback for an errno without a code of its own: EIO comes back as
  // whichever one was passed, while ENOSPC and EMFILE have their own.
  EXPECT_EQ(dos::map_errno(EIO, dos::E_WRITE), dos::E_WRITE);
  EXPECT_EQ(dos::map_errno(EIO, dos::E_READ), dos::E_READ);
  EXPECT_EQ(dos::map_errno(EMFILE, dos::E_OS), dos::E_NOFCB);
  EXPECT_EQ(dos::map_errno(ELOOP, dos::E_OS), dos::E_OS);
  // Returns the errno given to the latest map_errno call, so this check must directly follow the
  // ELOOP one.
  EXPECT_EQ(dos::last_os_error(), ELOOP);
}

}  // namespace
}  // namespace mc
