// SPDX-License-Identifier: GPL-2.0-or-later
// File names, file wrappers and the log file of the tool frame, on host
// files in a fresh current directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "frame/frame.h"
#include "frame/testing/program_pty.h"
#include "pack/pack.h"

namespace mc {
namespace {

// Binary mode keeps CR LF pairs as they are on disk. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the caller goes on. Older content is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs each test in a new, empty current directory.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    char cwd[PATH_MAX];
    // Asked from the system rather than taken from tmp_, because getcwd() gives the path with
    // symbolic links resolved, and the completed names are compared with it.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    here_ = cwd;
    prefix_ = "C:";
    for (char c : here_) prefix_ += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
    prefix_ += '\\';
    // Drive settings from the caller's environment would change the results: the tests count on C:
    // being the host's root and on Q: being unknown.
    unsetenv("MCDRIVE_C");
    unsetenv("MCDRIVE_Q");
  }
  // Runs before tmp_ is destroyed, so the process has left the directory by the time it is
  // removed. A failed return is recorded without stopping, so MCDRIVE_D, which CompletionRules
  // sets, is still cleared.
  void TearDown() override {
    if (chdir(old_) != 0) ADD_FAILURE() << "cannot return to " << old_;
    unsetenv("MCDRIVE_D");
  }
  std::string host(const std::string& name) const { return here_ + "/" + name; }

  test::TempDir tmp_;
  char old_[PATH_MAX] = {};
  std::string here_, prefix_;  // prefix_: the current directory as a DOS name
  Frame f;
};

TEST_F(Files, NumberedNamesWithTheDirectoryInFront) {
  char result[DOS_NAME_MAX + 1];
  const struct {
    std::uint16_t number;
    const char* name;
  } cases[] = {{0, "DATA.MCT"}, {1, "DATA1.MCT"}, {2, "DATA2.MCT"}, {12, "DATA12.MCT"}};
  for (const auto& c : cases) {
    // The number is added to the name before the extension, and 0 adds no digits.
    ASSERT_EQ(f.ut_gfnam(result, "DATA", c.number, ".MCT"), 0);
    EXPECT_EQ(std::string(result), prefix_ + c.name);
    // This compares addresses, not text: after a success _fname points at the caller's buffer,
    // which must therefore live as long as _fname is used.
    EXPECT_EQ(f._fname, result);
  }
  // Length of the name from the last case, DATA12, without its extension.
  EXPECT_EQ(f.crk.name, 6);

  // Six letters and three digits make nine characters, one more than a name may have, yet _fname
  // holds the completed form for the message.
  EXPECT_EQ(f.ut_gfnam(result, "ABCDEF", 100, ".MCT"), 1);
  EXPECT_EQ(std::string(f._fname), prefix_ + "ABCDEF100.MCT") << "the digits are shown";

  // Here the typed name is already too long before a number is added, so _fname shows it as typed,
  // with no directory or extension.
  EXPECT_EQ(f.ut_gfnam(result, "ABCDEFGHI", 0, ".MCT"), 1);
  EXPECT_STREQ(f._fname, "ABCDEFGHI");
  EXPECT_EQ(f.ut_gfnam(result, "ABC:FILE", 0, ".MCT"), 1);

  // The name ends at the blank, and its own extension wins over the default.
  ASSERT_EQ(f.ut_gfnam(result, "OUT.TXT REST", 0, ".MCT"), 0);
  EXPECT_EQ(std::string(result), prefix_ + "OUT.TXT");
  const std::string too_long(70, 'A');
  EXPECT_EQ(f.ut_gfnam(result, too_long.c_str(), 0, ".MCT"), 1);
}

TEST_F(Files, NamesBelowALongCurrentDirectory) {
  std::string deep = here_;
  // Each step adds 61 characters, so five levels make the directory 305 characters longer. Every
  // level is created before the next one.
  while (deep.size() < here_.size() + 300) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  std::string dos = "C:";
  for (char c : deep) dos += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  dos += '\\';
  char result[DOS_NAME_MAX + 1];
  Crk crk;
  ASSERT_EQ(k_parse(result, "sub\\f", ".MCT", crk), 0);
  EXPECT_EQ(std::string(result), dos + "SUB\\F.MCT");
  // The path length leaves out the two characters of C: and adds the four of SUB\.
  EXPECT_EQ(crk.path, dos.size() - 2 + 4);
  // The completed name completes to itself; what follows the current
  // directory keeps the typed limit.
  char again[DOS_NAME_MAX + 1];
  ASSERT_EQ(k_parse(again, result, "", crk), 0);
  EXPECT_STREQ(again, result);
  // With its backslash this path is exactly 50 characters, the longest accepted. One Q more makes
  // 51 and gives -139, both after the full current directory and in a relative name.
  const std::string path50 = std::string(49, 'P') + "\\";
  EXPECT_EQ(k_parse(again, (dos + path50 + "F").c_str(), "", crk), 0);
  EXPECT_EQ(k_parse(again, (dos + "Q" + path50 + "F").c_str(), "", crk), -139);
  EXPECT_EQ(k_parse(again, ("Q" + path50 + "F").c_str(), "", crk), -139);
  ASSERT_EQ(f.ut_gfnam(result, "DATA", 12, ".MCT"), 0);
  EXPECT_EQ(std::string(result), dos + "DATA12.MCT");
}

TEST(FitName, ANameTooLongForItsPlaceIsCutVisibly) {
  // 86 characters long. At width 70 the leading directories give way to "..." and 45 characters
  // remain; the last directory and the file name are kept.
  const std::string deep =
      "C:\\TMP\\" + std::string(40, 'A') + "\\" + std::string(30, 'B') + "\\IMG.MCI";
  // In the last row there is no directory to drop, so the name loses its own front: 6 characters
  // of C:\..., 60 of Z and 4 of .MCI make exactly 70.
  const struct {
    std::string name;
    std::size_t width;
    std::string shown;
  } cases[] = {
      {"C:\\IMG.MCI", 20, "C:\\IMG.MCI"},
      {"C:\\IMG.MCI", 10, "C:\\IMG.MCI"},
      {deep, deep.size(), deep},
      {deep, 70, "C:\\...\\" + std::string(30, 'B') + "\\IMG.MCI"},
      // Never shorter than a name a user can type, which is shown whole.
      {deep, 30, "C:\\...\\" + std::string(30, 'B') + "\\IMG.MCI"},
      {deep.substr(0, 64), 30, deep.substr(0, 64)},
      {"C:\\" + std::string(100, 'Z') + ".MCI", 70, "C:\\..." + std::string(60, 'Z') + ".MCI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.width));
    const std::string shown = fit_name(c.name.c_str(), c.width);
    EXPECT_EQ(shown, c.shown);
    // A width below DOS_TYPED_MAX does not bind, so a caller with a narrow field must expect up to
    // DOS_TYPED_MAX characters.
    EXPECT_LE(shown.size(), std::max<std::size_t>(c.width, DOS_TYPED_MAX));
  }
}

TEST_F(Files, CompletionRules) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  // D: now stands for the test directory, so "d:f" completes to D:\F.MCT without the host
  // directory showing in the name.
  setenv("MCDRIVE_D", here_.c_str(), 1);
  // These two stand on either side of the path limit, backslashes counted: 1 + 49 + 1 = 51 is
  // refused and 1 + 48 + 1 = 50 is accepted.
  const std::string path51 = "\\" + std::string(49, 'P') + "\\F";
  const std::string path50 = "\\" + std::string(48, 'P') + "\\F";
  struct Case {
    std::string name, defaults;
    int rc;
    std::string result;  // "@" stands for the current directory
  };
  // A bad device gives -138, a bad name or extension -135 and a bad path -139. The default
  // extension is used only if the name has no dot, so "Y." keeps its empty one. A ".." at the root
  // stays at the root.
  const Case cases[] = {
      {"ABC:FILE", "", -138, ""},
      {"Q:FILE", "", -138, ""},
      {"1:FILE", "", -138, ""},
      {"ABCDEFGHI", ".MCT", -135, ""},
      {"FILE.ABCD", "", -135, ""},
      {"FI\x01LE", "", -135, ""},
      {"A\x02\\FILE", "", -139, ""},
      {path51, "", -139, ""},
      {path50, ".MCT", 0, "C:" + path50 + ".MCT"},
      {"C:\\X\\", ".MCT", -135, ""},
      {"c:/x/y.z", ".MCT", 0, "C:\\X\\Y.Z"},
      {"C:\\X\\Y", ".MCT", 0, "C:\\X\\Y.MCT"},
      {"C:\\X\\Y", "", 0, "C:\\X\\Y."},
      {"C:\\X\\Y.", ".MCT", 0, "C:\\X\\Y."},
      {"C:\\A\\..\\..\\B.C", "", 0, "C:\\B.C"},
      {"C:\\A\\.\\B.C", "", 0, "C:\\A\\B.C"},
      {"ABCDEFGH.MCT", "", 0, "@ABCDEFGH.MCT"},
      {"SUB\\F", ".MCT", 0, "@SUB\\F.MCT"},
      {"d:f", ".MCT", 0, "D:\\F.MCT"},
      {"D:\\SUB\\F", ".MCT", 0, "D:\\SUB\\F.MCT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char result[DOS_NAME_MAX + 1] = {};
    Crk crk;
    ASSERT_EQ(k_parse(result, c.name.c_str(), c.defaults.c_str(), crk), c.rc);
    // After a refusal only the code is checked; the result buffer carries no promise.
    if (c.rc != 0) continue;
    std::string want = c.result;
    if (want[0] == '@') want = prefix_ + want.substr(1);
    EXPECT_EQ(std::string(result), want);
  }

  char result[DOS_NAME_MAX + 1];
  Crk crk;
  ASSERT_EQ(k_parse(result, "C:\\X\\Y.MCT", "", crk), 0);
  EXPECT_EQ(crk.device, 2);
  EXPECT_EQ(crk.path, 3);
  EXPECT_EQ(crk.name, 1);
  EXPECT_EQ(crk.ext, 4);
  EXPECT_EQ(crk.flags, 0);
  ASSERT_EQ(k_parse(result, "A*.M?T", "", crk), 0);
  // Wildcards in both name and extension give 7. In the name alone they give 3, as the next case
  // shows, so the extension accounts for 4.
  EXPECT_EQ(crk.flags, 7);
  ASSERT_EQ(k_parse(result, "A?", ".MCT", crk), 0);
  EXPECT_EQ(crk.flags, 3);
  // The result may be completed in place.
  std::strcpy(result, "IN");
  // Source and result are the same buffer, so k_parse() must be done with the typed text before it
  // overwrites it.
  ASSERT_EQ(k_parse(result, result, ".MCT", crk), 0);
  EXPECT_EQ(std::string(result), prefix_ + "IN.MCT");
  // An extension alone is a name only where the caller lets it be one.
  EXPECT_EQ(k_parse(result, ".bin", "", crk), -135);
  EXPECT_EQ(k_parse(result, ".", "", crk, true), -135);
  // The last argument allows a name made of an extension alone; the name length is then 0. A
  // single dot is refused even so.
  ASSERT_EQ(k_parse(result, ".bin", "", crk, true), 0);
  EXPECT_EQ(std::string(result), prefix_ + ".BIN");
  EXPECT_EQ(crk.name, 0);
}

TEST_F(Files, NamesMapToHostFilesWithoutRegardToCase) {
  // The directory and the file have small letters on the host, and the names asked for below
  // differ from them in case.
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  put(host("Sub/data.mct"), "A\tB\r\nC\r\n");
  DosFile* h = f.ut_fopn("sub\\DATA.MCT", M_TEXT);
  ASSERT_NE(h, nullptr) << f.ferr;
  char line[16];
  // In text mode a read returns the length of the line without its CR LF; after the last line it
  // returns -133.
  EXPECT_EQ(f.ut_fred(h, line, sizeof line), 3);
  EXPECT_EQ(std::string(line, 3), "A\tB");
  EXPECT_EQ(f.ut_fred(h, line, sizeof line), 1);
  EXPECT_EQ(f.ut_fred(h, line, sizeof line), -133);
  // Closing also sets the caller's handle to null, and closing a null handle succeeds, so a second
  // close does no harm.
  EXPECT_EQ(f.ut_fcls(h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(f.ut_fcls(h), 0);

  // New files take the capital name the tool formed.
  h = f.ut_fopn("SUB/NEW.MCT", M_WRITE | M_TEXT | M_CREATE);
  ASSERT_NE(h, nullptr) << f.ferr;
  EXPECT_EQ(f.ut_fwrt(h, "X;Y", 3), 0);
  EXPECT_EQ(f.ut_fcls(h), 0);
  EXPECT_EQ(slurp(host("Sub/NEW.MCT")), "X;Y\r\n");
  // 0 means the file is there and 1 that it is not; the spelling in small letters finds the
  // capital name.
  EXPECT_EQ(f.ut_fxst("sub\\new.mct"), 0);
  EXPECT_EQ(f.ut_fxst("SUB\\OTHER.MCT"), 1);
  EXPECT_EQ(f.delete_file("SUB\\NEW.MCT"), 0);
  EXPECT_EQ(f.ut_fxst("SUB\\NEW.MCT"), 1);
  EXPECT_EQ(f.delete_file("SUB\\NEW.MCT"), -130);

  struct Fail {
    const char* name;
    std::uint16_t mode;
    int err;
  };
  // A missing file (-130) is told apart from a missing directory (-139), an existing file under
  // M_CREATE_NEW (-129) and a name that is itself a directory (-136). Wildcards are refused as a
  // bad name.
  const Fail fails[] = {
      {"MISSING.MCT", M_TEXT, -130},
      {"NODIR\\F.MCT", M_WRITE | M_TEXT | M_CREATE, -139},
      {"SUB\\DATA.MCT", M_WRITE | M_CREATE_NEW, -129},
      {"SUB\\DATA.MCT", 0x04, -142},
      {"SUB\\DATA.MCT", 0x10, -2},
      {"SUB", M_OPEN, -136},
      {"Q:F.MCT", M_OPEN, -138},
      {"A*.MCT", M_WRITE | M_CREATE, -135},
  };
  for (const Fail& c : fails) {
    EXPECT_EQ(f.ut_fopn(c.name, c.mode), nullptr) << c.name;
    EXPECT_EQ(f.ferr, c.err) << c.name;
  }
}

TEST_F(Files, DiskFullIsReported) {
  struct stat st {};
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  // The name is matched without regard to case, so it reaches /dev/full, a Linux device that opens
  // normally and fails each write for lack of space.
  DosFile* h = f.ut_fopn("C:\\DEV\\FULL", M_WRITE | M_OPEN);
  ASSERT_NE(h, nullptr) << f.ferr;
  // The write itself reports the error; it is not held back until the close.
  EXPECT_EQ(f.ut_fwrt(h, "X", 1), -134);
  f.ut_fcls(h);
}

TEST_F(Files, LogHoldsStartTimeSlotLinesAndEndTime) {
  put(host("RUN.MGL"), "an older log that is replaced\r\n");
  f.ut_init();
  f.argv_l[0] = "RUN";
  // Set after ut_init() and before ut_opnlog(), which writes it as the first line. Years count
  // from 1900, months and days from 0.
  f.start_date = DateRec{105, 0, 0, 13, 5, 9, 0};  // 1 January 2005
  ASSERT_EQ(f.ut_opnlog(".MGL"), 0);
  EXPECT_EQ(std::string(f._fname), prefix_ + "RUN.MGL");
  EXPECT_EQ(f.ut_wrtlog("0\t12"), 0);
  EXPECT_EQ(f.ut_wrtlog("-3\t0"), 0);
  ASSERT_EQ(f.ut_clslog(), 0);
  EXPECT_EQ(f.plogf, nullptr);

  // The expected last line is built from the end time the frame recorded, so the test does not
  // depend on the clock.
  const DateRec& e = f.end_date;
  char last[40];
  k_atos(last, sizeof last, "%02u:%02u:%02u\t%02u/%02u/%02u\r\n", e.hour, e.minute, e.second,
         e.day + 1, e.month + 1, e.year % 100);
  EXPECT_EQ(slurp(host("RUN.MGL")), std::string("13:05:09\t01/01/05\r\n0\t12\r\n-3\t0\r\n") + last);
}

TEST_F(Files, LogDatesAndBadLogNames) {
  f.ut_init();
  f.argv_l[0] = "DATES";
  ASSERT_EQ(f.ut_opnlog(".MPL"), 0);
  // 124 is 2024, 11 is December and 30 is the 31st. In the log the day and month are raised by one
  // and the year is cut to two digits.
  EXPECT_EQ(f.ut_datlog(DateRec{124, 11, 30, 23, 59, 58, 365}), 0);  // 31 December 2024
  EXPECT_EQ(f.ut_datlog(DateRec{99, 1, 27, 0, 0, 0, 58}), 0);        // 28 February 1999
  EXPECT_EQ(f.ut_wrtlog(std::string(258, 'L').c_str()), -140);
  // Closed directly and not through ut_clslog(), so no end time follows the lines written here.
  f.ut_fcls(f.plogf);
  const std::string log = slurp(host("DATES.MPL"));
  EXPECT_NE(log.find("\r\n23:59:58\t31/12/24\r\n00:00:00\t28/02/99\r\n"), std::string::npos) << log;

  f.argv_l[0] = "ABCDEFGHI";
  EXPECT_EQ(f.ut_opnlog(".MPL"), R_FOPEN);
  EXPECT_STREQ(f._fname, "ABCDEFGHI");
  // The name itself is well formed and only the directory is missing, so _fname holds the
  // completed name. For the nine-letter name above it holds the typed text.
  f.argv_l[0] = "NODIR\\LOG";
  EXPECT_EQ(f.ut_opnlog(".MPL"), R_FOPEN);
  EXPECT_EQ(std::string(f._fname), prefix_ + "NODIR\\LOG.MPL");
  f.argv_l[0] = "";
  EXPECT_EQ(f.ut_opnlog(".MPL"), R_FOPEN);
}

TEST(Clock, KDateIsTheHostsLocalTime) {
  // k_date() has to fall between two equal readings of the clock; otherwise it may belong to
  // either second and the attempt is repeated.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const DateRec d = k_date();
    const std::time_t after = std::time(nullptr);
    if (before != after) continue;  // a second boundary passed
    std::tm t{};
    localtime_r(&before, &t);
    EXPECT_EQ(d.year, t.tm_year);
    EXPECT_EQ(d.month, t.tm_mon);
    // DateRec counts days from 0 while tm_mday counts from 1. The other fields match struct tm as
    // they are.
    EXPECT_EQ(d.day, t.tm_mday - 1);
    EXPECT_EQ(d.hour, t.tm_hour);
    EXPECT_EQ(d.minute, t.tm_min);
    EXPECT_EQ(d.second, t.tm_sec);
    EXPECT_EQ(d.yrday, t.tm_yday);
    return;
  }
  FAIL() << "the clock never stood still for a second";
}

}  // namespace
}  // namespace mc
