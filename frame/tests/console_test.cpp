// SPDX-License-Identifier: GPL-2.0-or-later
// Console, prompt and silence mode of the tool frame, on the real screen
// and keyboard devices: snapshots into a file, keys from a pipe, and the
// terminal drawing read back through a terminal model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "frame/frame.h"
#include "frame/testing/program_pty.h"
#include "platform/screen.h"
#include "platform/testing/capture_file.h"

namespace mc {
namespace {

using Capture = CaptureFile;

// Keys waiting in a pipe; the write end closed, so the input then ends.
struct Keys {
  // Both ends start at -1, so a failed pipe() leaves no descriptor that could belong to something
  // else.
  int fds[2] = {-1, -1};
  explicit Keys(const std::string& keys) {
    if (pipe(fds) != 0) return;
    // All keys go in before there is a reader, so they must fit in the pipe's own buffer or this
    // write would block.
    if (write(fds[1], keys.data(), keys.size()) < 0) return;
    // With the write end closed, read() returns 0 once the keys are used up, which the code under
    // test sees as the end of input.
    close(fds[1]);
  }
  ~Keys() { close(fds[0]); }
  // Bytes still unread.
  std::string left() const {
    // An empty pipe then ends the loop below instead of blocking it. The bytes are consumed and
    // the descriptor stays non-blocking, so call this after the last ut_preskey().
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// A Frame wired to a capture file and a key pipe. Both are declared before the Frame, so they are
// built first and destroyed last, and its descriptors stay open for its whole life.
struct Console {
  Capture screen;
  Keys keys;
  Frame f;
  explicit Console(const std::string& k = "", bool silent = false) : keys(k) {
    f.ut_init();
    // Silence is chosen between ut_init() and ut_sinit(), in the same gap where the descriptors
    // are set.
    if (silent) f.argv_s[0] = "";
    f.screen_fd = screen.fd;
    f.keyboard_fd = keys.fds[0];
    EXPECT_EQ(f.ut_sinit(), 0);
    EXPECT_EQ(f.ut_kinit(), 0);
  }
  std::string row(int y) { return f.screen()->row(y); }
};

TEST(Console, CentringCountsTheLineEnds) {
  Console c;
  c.f.ut_spos(0, 10);
  c.f.ut_disp(1, "INSERT MEMCART(S)\n\r");
  // The start column is 40 minus half the length, rounded down: 17 letters plus \n\r make 19, and
  // 40 - 9 = 31. Without the line ends it is 40 - 8 = 32, as checked further down.
  EXPECT_EQ(c.row(10), std::string(31, ' ') + "INSERT MEMCART(S)");
  EXPECT_EQ(c.f.screen()->cursor_y(), 11);
  EXPECT_EQ(c.f.screen()->cursor_x(), 0);
  c.f.ut_disp(1, "%pINSERT MEMCART(S)", 0, 12);  // 17 characters: 32 spaces
  EXPECT_EQ(c.row(12), std::string(32, ' ') + "INSERT MEMCART(S)");
  // A leading %p takes its column and row from the front of the arguments, so 70 and 3 go to it
  // and "AB" and 7 to the rest.
  c.f.ut_disp(0, "%p%s-%d", 70, 3, "AB", 7);
  EXPECT_EQ(c.row(3), std::string(70, ' ') + "AB-7");
  c.f.ut_disp(0, "%p", 5, 20);  // only moves the cursor
  EXPECT_EQ(c.f.screen()->cursor_x(), 5);
  EXPECT_EQ(c.f.screen()->cursor_y(), 20);
  EXPECT_EQ(c.row(20), "");
  // The cursor still stands at column 5 of row 20 from the step before, hence the five spaces in
  // front of the text.
  c.f.ut_disp(0, "x%py", 1, 1);  // %p elsewhere is text
  EXPECT_EQ(c.row(20), "     x%py");
}

TEST(Console, ClearingBandsNeverReachTheLastRow) {
  Console c;
  // Every row gets a mark, so a row cleared by mistake shows as well as one that was missed.
  for (int y = 0; y < 25; ++y) {
    c.f.ut_spos(0, y);
    c.f.write_raw("ROW");
  }
  // The arguments are first row and row count: rows 3 and 4 go, rows 2 and 5 stay, and the cursor
  // is left on the first cleared row.
  c.f.ut_sclrl(3, 2);
  EXPECT_EQ(c.row(2), "ROW");
  EXPECT_EQ(c.row(3), "");
  EXPECT_EQ(c.row(4), "");
  EXPECT_EQ(c.row(5), "ROW");
  EXPECT_EQ(c.f.screen()->cursor_y(), 3);
  // Clears from row 20 through row 23; row 24 is outside its reach, as it is for ut_sclr() below.
  c.f.ut_sclep(20);
  EXPECT_EQ(c.row(19), "ROW");
  EXPECT_EQ(c.row(23), "");
  EXPECT_EQ(c.row(24), "ROW");
  c.f.ut_sclr();
  for (int y = 0; y < 24; ++y) EXPECT_EQ(c.row(y), "") << y;
  EXPECT_EQ(c.row(24), "ROW");
  EXPECT_EQ(c.f.screen()->cursor_x(), 0);
  EXPECT_EQ(c.f.screen()->cursor_y(), 0);
}

TEST(Console, PromptWaitsForAKeyAndEscapeAbandons) {
  Console c("x\x1b");
  c.f.ut_spos(0, 10);
  EXPECT_EQ(c.f.ut_preskey(), 0);
  // The prompt is centred with its line ends counted: 46 characters and \n\r make 48, and 40 - 24
  // = 16 spaces.
  EXPECT_EQ(c.row(10), "                PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON");
  EXPECT_EQ(c.f.ut_preskey(), 1);
  EXPECT_EQ(c.f.ut_preskey(), 1) << "the end of the input counts as Escape";
  EXPECT_EQ(c.f.ut_preskey(), 1);
  // A snapshot before each wait that followed a write.
  const std::string shot =
      "\f\n\n\n\n\n\n\n\n\n\n\n                PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON\n";
  // The first prompt's line end moved the cursor to row 11, so the second prompt stands right
  // below it and the next snapshot holds both.
  const std::string two =
      "\f\n\n\n\n\n\n\n\n\n\n\n                PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON\n"
      "                PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON\n";
  const std::string out = c.screen.text();
  // rfind with position 0 is a test for "starts with". The eleven newlines are one after the form
  // feed and one for each of the empty rows 0 to 9.
  EXPECT_EQ(out.rfind(shot, 0), 0u) << out;
  EXPECT_NE(out.find(two), std::string::npos) << out;
}

TEST(Console, SilenceModeNeverWaitsAndShowsNothing) {
  Console c("\x1b", true);
  c.f.ut_sclr();
  c.f.ut_disp(1, "%pINSERT MEMCART(S)\n\r", 0, 10);
  c.f.ut_bell();
  // Escape is waiting in the pipe, so a prompt that read it would return 1 here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.f.ut_preskey(), 0);
  c.f.c_err(-24);
  c.f.ut_soff();
  EXPECT_EQ(c.screen.text(), "");
  EXPECT_EQ(c.keys.left(), "\x1b") << "no key was read";
}

TEST(Console, SilenceModeStillShowsTheRawPosition) {
  Console c("", true);
  c.f.ut_spos(10, 5);
  c.f.write_raw("3");
  c.f.ut_disp(0, "hidden");
  c.f.ut_soff();
  // ut_spos() and write_raw() work in silence while ut_disp() is dropped. The six newlines are one
  // after the form feed and five for rows 0 to 4; rows below the last used one are left out.
  EXPECT_EQ(c.screen.text(), "\f\n\n\n\n\n\n          3\n");
}

TEST(Console, EndOfProgramSnapshotOnlyWhenSomethingChanged) {
  Console c("k");
  c.f.ut_disp(0, "AB  \n\r  C");
  EXPECT_EQ(c.f.ut_preskey(), 0);
  const std::string before = c.screen.text();
  c.f.ut_soff();  // nothing written since the wait
  EXPECT_EQ(c.screen.text(), before);
  // The snapshot drops the blanks after AB but keeps those before C. The prompt follows, so only
  // the start is compared.
  EXPECT_EQ(before.rfind("\f\nAB\n  C", 0), 0u) << before;
}

TEST(Console, DelimiterConversion) {
  Frame f;
  // The last byte is a semicolon, to show that a delimiter already in the data is not touched
  // while tabs are kept.
  std::uint8_t rec[] = {'A', 9, 'B', 9, 'C', ';'};
  f.ut_repc(rec, 6);  // default delimiter: unchanged
  EXPECT_EQ(std::string(rec, rec + 6), "A\tB\tC;");
  f.uti_delim = ';';
  std::uint8_t out[] = {'A', 9, 'B', 9, 'C'};
  f.ut_repc(out, 5);
  EXPECT_EQ(std::string(out, out + 5), "A;B;C");
  // The reverse of ut_repc(): both work in place on a byte count, so no terminator is needed.
  f.ut_reptab(out, 5);
  EXPECT_EQ(std::string(out, out + 5), "A\tB\tC");
}

TEST(Console, TheTerminalShowsWhatTheScreenHolds) {
  Capture cap;
  {
    Screen s(cap.fd, Screen::Output::terminal);
    s.set_cursor(0, 0);  // a cursor move alone draws nothing
    EXPECT_EQ(cap.text(), "");
    s.write("\a", 1);
    // W and X fill columns 78 and 79 of row 2, and Y and Z go on to row 3. The scroll below then
    // lifts both rows by one, so they are checked on rows 1 and 2.
    s.set_cursor(78, 2);
    s.write("WXYZ", 4);  // wraps after column 79
    s.set_cursor(0, 24);
    // The newline on the last row moves everything up one: LAST ends on row 23 and NEXT is written
    // on row 24.
    s.write("LAST\n\rNEXT", 10);  // scrolls
    s.set_cursor(3, 7);
    s.write("\x1b[2J", 4);  // shown safely, never obeyed
    const std::string out = cap.text();
    // The model sees only the bytes sent to the terminal, so agreement with s.row() shows that the
    // drawing carries the whole screen.
    test::Terminal t;
    t.feed(out);
    for (int y = 0; y < 25; ++y) {
      // The screen keeps the raw control byte in its row while the terminal is sent a question
      // mark, so the expected text is converted before comparing.
      std::string want = s.row(y);
      for (char& ch : want)
        if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
      EXPECT_EQ(t.row(y), want) << y;
    }
    EXPECT_EQ(t.row(1), std::string(78, ' ') + "WX");
    EXPECT_EQ(t.row(2), "YZ");
    EXPECT_EQ(t.row(23), "LAST");
    EXPECT_EQ(t.row(24), "NEXT");
    EXPECT_EQ(t.row(7), "   ?[2J");
    EXPECT_EQ(t.bells(), 1);
  }
}

}  // namespace
}  // namespace mc
