// SPDX-License-Identifier: GPL-2.0-or-later
// The "SCR:" screen model and its plain-text snapshots.
#include "platform/screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/testing/capture_file.h"

namespace mc {
namespace {

// Drives a Screen through control characters, cursor moves and clears, then checks its rows and
// cursor, or the text it wrote to a capture file. CaptureFile is the base, so its descriptor
// exists before the Screen member that takes it. Snapshot output comes out at before_key and
// finish, and also just before text not yet shown would be lost. The expected strings therefore
// depend on the exact order of writes, clears and key waits.
struct Shots : CaptureFile {
  Screen s{fd, Screen::Output::snapshots};
  void w(const std::string& t) { s.write(t.data(), t.size()); }
};

TEST(ScreenModel, WrapCarriageReturnLineFeedAndBackspace) {
  Shots t;
  t.w(std::string(79, 'a') + "bc");  // b in column 79, c wraps
  EXPECT_EQ(t.s.row(0), std::string(79, 'a') + "b");
  EXPECT_EQ(t.s.row(1), "c");
  // A full row leaves the wrap pending: the carriage return goes back to column 0 of row 3 and the
  // line feed moves to row 4. Wrapping at once would have put the cursor on row 5.
  t.s.set_cursor(0, 3);
  t.w(std::string(80, 'x'));  // the cursor stands past the end
  t.w("\r\n");
  EXPECT_EQ(t.s.cursor_y(), 4) << "no blank row after a full one";
  EXPECT_EQ(t.s.cursor_x(), 0);
  t.w("AB\bC");
  EXPECT_EQ(t.s.row(4), "AC");
  t.s.set_cursor(0, 6);
  t.w("\bZ");  // from column 0 to the end of the previous row
  EXPECT_EQ(t.s.row(5), std::string(79, ' ') + "Z");
  t.s.set_cursor(0, 0);
  t.w("\b");
  EXPECT_EQ(t.s.cursor_x(), 0);
  EXPECT_EQ(t.s.cursor_y(), 0);
  t.s.set_cursor(5, 9);
  t.w("AB\nCD");  // LF keeps the column
  EXPECT_EQ(t.s.row(10), "       CD");
  // Both coordinates are clamped to the 80 by 25 screen, 200 to 79 and -4 to 0.
  t.s.set_cursor(200, -4);
  EXPECT_EQ(t.s.cursor_x(), 79);
  EXPECT_EQ(t.s.cursor_y(), 0);
}

TEST(ScreenModel, ScrollFormFeedBellAndClippedClear) {
  Shots t;
  t.s.set_cursor(0, 0);
  t.w("TOP");
  t.s.set_cursor(0, 24);
  t.w("BOTTOM\n\rNEW");
  EXPECT_EQ(t.s.row(0), "");
  EXPECT_EQ(t.s.row(23), "BOTTOM");
  EXPECT_EQ(t.s.row(24), "NEW");
  // L fills the last cell without scrolling; only X moves everything up a row. NEW, 76 blanks and
  // L make exactly 80 columns.
  t.s.set_cursor(79, 24);
  t.w("LX");  // wrapping from the last cell scrolls too
  EXPECT_EQ(t.s.row(23), "NEW" + std::string(76, ' ') + "L");
  EXPECT_EQ(t.s.row(24), "X");

  t.w("\a\a");
  EXPECT_EQ(t.s.bells(), 2);
  EXPECT_EQ(t.s.row(24), "X") << "a bell takes no cell";

  for (int y = 0; y < 25; ++y) {
    t.s.set_cursor(0, y);
    t.w(std::string(80, '#'));
  }
  // Right and bottom edges are exclusive and clipped, so this clears columns 78 and 79 of rows 23
  // and 24; the next call clears only columns 0 and 1 of row 0.
  t.s.clear_rect(78, 23, 200, 90);
  t.s.clear_rect(-5, -5, 2, 1);
  EXPECT_EQ(t.s.row(0), "  " + std::string(78, '#'));
  EXPECT_EQ(t.s.row(22), std::string(80, '#'));
  EXPECT_EQ(t.s.row(23), std::string(78, '#'));
  EXPECT_EQ(t.s.row(24), std::string(78, '#'));
  t.s.clear_rect(10, 10, 10, 20);  // empty
  EXPECT_EQ(t.s.row(10), std::string(80, '#'));

  t.w("\f");
  for (int y = 0; y < 25; ++y) EXPECT_EQ(t.s.row(y), "");
  EXPECT_EQ(t.s.cursor_x(), 0);
  EXPECT_EQ(t.s.cursor_y(), 0);
}

TEST(ScreenSnapshots, FormFeedLineThenTrimmedRows) {
  Shots t;
  t.s.before_key();
  t.s.set_cursor(4, 4);
  t.s.before_key();
  EXPECT_EQ(t.text(), "") << "nothing written, nothing shown";

  t.s.set_cursor(0, 1);
  t.w("HELLO   ");
  t.s.set_cursor(3, 3);
  t.w("X\x01");
  t.s.before_key();
  // After the form feed line come rows 0 to 3: blank, HELLO without its trailing spaces, blank,
  // then X with the control character 0x01 shown as a question mark. Blank rows below the last
  // text are left out.
  const std::string first = "\f\n\nHELLO\n\n   X?\n";
  EXPECT_EQ(t.text(), first);
  t.s.before_key();
  t.s.set_cursor(0, 0);
  t.s.finish();
  EXPECT_EQ(t.text(), first) << "no snapshot when nothing was written since";

  Shots u;
  u.w("A");
  u.s.finish();
  u.s.finish();
  EXPECT_EQ(u.text(), "\f\nA\n");

  Shots cleared;
  // Clearing an already blank screen still counts as a change, so finish writes a snapshot with no
  // rows.
  cleared.s.clear_rect(0, 0, 80, 24);
  cleared.s.finish();
  EXPECT_EQ(cleared.text(), "\f\n");
}

// Plain text never loses a text: rows scrolling off open the snapshot that
// follows, and text about to be erased or overwritten is shown first.
TEST(ScreenSnapshots, TextIsWrittenOutBeforeItGoes) {
  struct Case {
    const char* what;
    void (*run)(Shots&);
    std::string out;
  };
  const Case cases[] = {
      {"rows scrolled off open the next snapshot, blank rows between them kept",
       [](Shots& t) {
         // TITLE, a blank row and USAGE stand on rows 0 to 2, and the three line feeds below push
         // exactly those off. LAST ends on row 21, hence 21 empty lines before it.
         t.w("TITLE\n\r\n\rUSAGE");
         t.s.set_cursor(0, 24);
         t.w("LAST\n\rA\n\rB\n\rC");
         t.s.before_key();
       },
       "\f\nTITLE\n\nUSAGE\n" + std::string(21, '\n') + "LAST\nA\nB\nC\n"},
      {"rows already shown scroll off without being repeated",
       [](Shots& t) {
         t.s.set_cursor(0, 24);
         t.w("SHOWN");
         t.s.before_key();
         t.w("\n\rNEW");
         t.s.finish();
       },
       "\f\n" + std::string(24, '\n') + "SHOWN\n\f\n" + std::string(23, '\n') + "SHOWN\nNEW\n"},
      {"a clear shows the text it erases first, and only that once",
       [](Shots& t) {
         t.s.set_cursor(0, 2);
         t.w("KEEP");
         t.s.set_cursor(0, 14);
         t.w("WARNING 1");
         // This clear writes a snapshot holding KEEP as well, which is why the next clear loses
         // nothing new.
         t.s.clear_rect(0, 14, 80, 15);
         t.s.clear_rect(0, 2, 80, 3);  // shown just now: no second snapshot
         t.s.set_cursor(0, 2);
         t.w("X");
         t.s.before_key();
       },
       "\f\n\n\nKEEP\n" + std::string(11, '\n') + "WARNING 1\n\f\n\n\nX\n"},
      {"a clear of blank cells or of shown text takes no snapshot",
       [](Shots& t) {
         t.w("A");
         t.s.before_key();
         t.s.clear_rect(0, 5, 80, 24);
         t.s.clear_rect(0, 0, 80, 1);
         t.s.finish();
       },
       "\f\nA\n\f\n"},
      {"text written over text shows the old text first",
       [](Shots& t) {
         t.s.set_cursor(0, 3);
         t.w("WARNING: PAK 1");
         t.s.set_cursor(0, 3);
         t.w("WARNING: PAK 1");  // the same again loses nothing
         t.s.set_cursor(0, 3);
         t.w("WARNING: PAK 2");
         t.s.finish();
       },
       "\f\n\n\n\nWARNING: PAK 1\n\f\n\n\n\nWARNING: PAK 2\n"},
      {"a form feed shows the text it clears first",
       [](Shots& t) {
         t.w("GONE\fNEW");
         t.s.finish();
       },
       "\f\nGONE\n\f\nNEW\n"},
      {"a running value replaces its earlier values",
       [](Shots& t) {
         t.s.set_cursor(0, 1);
         t.w("ADDRESS 00000");
         for (const char* v : {"00400", "00800", "00C00"}) {
           // ADDRESS and its space take eight columns, so each value lands on the digits from
           // column 8. write_progress overwrites them without the snapshot that write would take.
           t.s.set_cursor(8, 1);
           t.s.write_progress(v, 5);
         }
         t.s.finish();
       },
       "\f\n\nADDRESS 00C00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shots t;
    c.run(t);
    EXPECT_EQ(t.text(), c.out);
  }
}

TEST(ScreenTerminal, ErasingAndScrollingTakeNoSnapshot) {
  CaptureFile f;
  {
    // The inner scope destroys the Screen before the file is read, so output made on destruction
    // is included.
    Screen s{f.fd, Screen::Output::terminal};
    s.write("OLD", 3);
    s.clear_rect(0, 0, 80, 1);
    s.write("\fNEW", 4);
    s.set_cursor(0, 24);
    s.write("\n\n", 2);
    s.before_key();
  }
  const std::string out = f.text();
  EXPECT_EQ(out.find('\f'), std::string::npos) << out;
  EXPECT_NE(out.find("NEW"), std::string::npos) << out;
}

}  // namespace
}  // namespace mc
