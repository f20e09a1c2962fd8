// SPDX-License-Identifier: GPL-2.0-or-later
// The message a run ends with, on the screen model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "frame/frame.h"
#include "frame/program.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "link/parallel/parallel_texts.h"
#include "link/serial/serial_texts.h"
#include "pack/pack.h"
#include "platform/screen.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

// The texts of each link, as the program table hands them to the frame.
constexpr LinkTexts kParallelTexts{kParallelPortUsage, kParallelPortError, kParallelDefaultPort};
constexpr LinkTexts kSerialTexts{kSerialPortUsage, kSerialPortError, kSerialDefaultPort};

// The same program over either link.
constexpr ProgramDescriptor kParallelProgram{"MCTEST", "TEST",  " ",           "MCTEST",
                                             "1.4",    nullptr, kParallelTexts};
constexpr ProgramDescriptor kSerialProgram{"MCTESTS", "TEST", " ",         "MCTESTS",
                                           "1.4",     "TEST", kSerialTexts};

// A frame whose screen bytes go to /dev/null, so that the tests read the screen model alone. The
// cursor starts at column 0 of row 10, and the rows expected below count from there.
struct Console {
  Frame f;
  int null_fd = open("/dev/null", O_WRONLY);
  Console() {
    f.ut_init();
    // Set before ut_sinit, so that anything written at the start already goes to /dev/null and not
    // to the test's own output.
    f.screen_fd = null_fd;
    f.ut_sinit();
    f.ut_spos(0, 10);
  }
  ~Console() {
    // The screen is ended while its descriptor is still open; f itself is destroyed only after
    // this body.
    f.ut_soff();
    close(null_fd);
  }
  Screen& s() { return *f.screen(); }
  // Rows from..to joined, as a message that wraps reads.
  std::string rows(int from, int to) {
    std::string text;
    // Rows are joined without a separator and only the blanks at the very end are dropped, so a
    // name cut at the right edge reads as one piece again.
    for (int y = from; y <= to; ++y)
      for (int x = 0; x < Screen::kCols; ++x) text += s().at(x, y);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

TEST(Message, LayoutAroundTheText) {
  Console c;
  c.f.c_err(R_NOCOP);
  // LF CR, three LFs, the word: three rows of gap below the cursor row.
  for (int y = 10; y <= 13; ++y) EXPECT_EQ(c.s().row(y), "") << y;
  EXPECT_EQ(c.s().row(14), "ERROR: Copier not present");
  EXPECT_EQ(c.s().cursor_x(), 0);
  // LF CR and the three LFs put the text on row 10 + 1 + 3 = 14; the cursor comes to rest two rows
  // below it.
  EXPECT_EQ(c.s().cursor_y(), 16);
}

TEST(Message, NothingForSuccess) {
  Console c;
  c.f.c_err(0);
  for (int y = 0; y < Screen::kRows; ++y) EXPECT_EQ(c.s().row(y), "");
  EXPECT_EQ(c.s().cursor_y(), 10);
}

TEST(Message, NothingInSilenceMode) {
  Console c;
  // A non-null pointer counts as a given -s, even with an empty text. One code from the table and
  // one outside it are tried.
  c.f.argv_s[0] = "";
  c.f.c_err(R_FOPEN);
  c.f.c_err(-256);
  for (int y = 0; y < Screen::kRows; ++y) EXPECT_EQ(c.s().row(y), "");
}

TEST(Message, TheCompletedNameOfAFileThatCannotBeOpened) {
  Console c;
  char name[80] = {};
  ASSERT_EQ(c.f.ut_gfnam(name, "C:\\X\\DATA", 0, ".MCT"), 0);
  ASSERT_STREQ(name, "C:\\X\\DATA.MCT");
  // c_err gets only the code, so the name it shows is the one ut_gfnam left with the frame,
  // extension included.
  c.f.c_err(R_FOPEN);
  EXPECT_EQ(c.s().row(14), "ERROR: Cannot open file C:\\X\\DATA.MCT");
}

TEST(Message, ALongNameIsShownWhole) {
  Console c;
  const std::string name = "C:\\" + std::string(50, 'D') + "\\ABCDEFGH.MCT";
  // The prefix has 31 characters and the name 3 + 50 + 13 = 66, so the 97 together run on from row
  // 14 into row 15. The frame gets a bare pointer here, so name has to outlive c_err.
  c.f._fname = name.c_str();
  c.f.c_err(R_FWFIL);
  EXPECT_EQ(c.rows(14, 15), "ERROR: Failed to write to file " + name);
}

TEST(Message, EveryCode) {
  struct Case {
    int code;
    bool serial;
    const char* text;
  };
  const Case cases[] = {
      {-1, false, "Pak is blank"},
      {-2, false, "Bad GEN2 size byte on pak"},
      {-3, false, "Pak not present"},
      {-4, false, "No paks selected"},
      {-5, false, "Pak is not blank"},
      {-6, false, "Not all the paks are the same"},
      {-7, false, "Failed to write to pak"},
      {-8, false, "Pak is not a gen2 pak"},
      {-9, false, "Target pak is too small"},
      {-10, false, "Bad structure on pak"},
      {-11, false, "Verify failed on pak"},
      {-12, false, "Pak is bad"},
      {-13, false, "Unexpected break in program"},
      {-14, false, "Bad filename F.X"},
      {-15, false, "Copier not present"},
      {-16, false, "Cannot open file F.X"},
      {-17, false, "Failed to write to file F.X"},
      {-18, false, "Failed to read from file F.X"},
      {-19, false, "Failed to read from pak"},
      {-20, false, "Invalid header in file F.X"},
      {-21, false, "Directory full"},
      {-22, false, "Cannot open parallel port F.X"},
      {-22, true, "Cannot open serial port F.X"},
      {-23, false, "Not enough memory to run"},
      {-24, false, "Invalid parameters"},
      {-24, true, "Invalid parameters"},
      // Not in the table: the runtime's texts.
      {-25, false, "unknown error [-25]"},
      {-28, false, "unknown error [-28]"},
      {-130, false, "file does not exist"},
      {-256, false, "unknown error [-256]"},
      {5, false, "unknown error [5]"},
  };
  for (const Case& k : cases) {
    // A new console for each code puts the cursor back on row 10, which keeps the message on row
    // 14.
    Console c;
    c.f.program = k.serial ? &kSerialProgram : &kParallelProgram;
    // Set for all codes, though only some texts end with it; -22 shows it as the name of the port.
    c.f._fname = "F.X";
    c.f.c_err(k.code);
    EXPECT_EQ(c.s().row(14), std::string("ERROR: ") + k.text) << k.code;
  }
}

TEST(Message, SerialPortThatCannotBeOpenedWithoutAPortFlag) {
  // A link that cannot open its port, as the serial unit can fail.
  struct Unopenable final : ParallelPackAccess {
    using ParallelPackAccess::ParallelPackAccess;
    int zz_port(const char* name) override {
      ParallelPackAccess::zz_port(name);
      return 1;
    }
  };
  sim::Bench bench;
  test::BenchGuard guard(bench);
  ParallelPort port(bench, bench.clock(), bench.bios());
  Unopenable zz(port);
  Console c;
  c.f.zz = &zz;
  c.f.program = &kSerialProgram;
  // With no port flag the name comes from the default in the descriptor's texts. The access is a
  // parallel one, yet the message speaks of a serial port: the wording follows the program, not
  // the class of the link.
  const int rc = c.f.ut_zzinit(nullptr);
  c.f.c_err(rc);
  EXPECT_EQ(c.s().row(14), "ERROR: Cannot open serial port COM1");
}

}  // namespace
}  // namespace mc
