// SPDX-License-Identifier: GPL-2.0-or-later
// The runtime pieces every tool shares: command tail, folding, flag parser,
// number reader, formatter, error texts and the fatal banners.
#include "frame/k.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace mc {
namespace {

TEST(Fold, LettersAndAccentedLettersOfTheCodePage) {
  struct Case {
    unsigned in, out;
  };
  // Some bytes fold to a plain letter (0x82 to E), others to another byte of the code page (0x86
  // to 0x8F), and some above 0x7F stay as they are (0xB5). Folding a result again must not change
  // it, as 0x8F shows.
  const Case cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'1', '1'},   {';', ';'},   {0x80, 'C'},
      {0x82, 'E'},  {0x84, 'A'},  {0x86, 0x8F}, {0x8E, 'A'},  {0x8F, 0x8F}, {0x90, 'E'},
      {0x91, 0x92}, {0x99, 'O'},  {0x9A, 'U'},  {0x9B, 0x9D}, {0x9E, 0x9E}, {0x9F, 'F'},
      {0xA4, 'N'},  {0xA5, 'N'},  {0xA8, 0xA8}, {0xB5, 0xB5}, {0xC6, 'A'},  {0xC7, 'A'},
      {0xD0, 0xD1}, {0xD5, 0xD5}, {0xD8, 'I'},  {0xE1, 0xE1}, {0xE5, 'O'},  {0xE7, 0xE8},
      {0xED, 'Y'},  {0xEE, 0xEE}, {0xFF, 0xFF}, {0x00, 0x00},
  };
  for (const Case& c : cases)
    EXPECT_EQ(k_tofold(static_cast<std::uint8_t>(c.in)), c.out) << std::hex << c.in;
  // A writable array, since k_sconf folds the text in place.
  char text[] = "mcget -fx3b \x8e\x90.mct";
  k_sconf(text);
  EXPECT_STREQ(text, "MCGET -FX3B AE.MCT");
}

TEST(CommandTail, JoinsTheArgumentsAndRefusesMoreThan127Characters) {
  char buf[258];
  const char* argv[] = {"mcget", "DATA", "-s", "-fX3B"};
  // The program name in argv[0] is left out, so a count of 1 gives an empty tail.
  ASSERT_EQ(k_getcom(buf, 4, argv), 0);
  EXPECT_STREQ(buf, "DATA -s -fX3B");
  ASSERT_EQ(k_getcom(buf, 1, argv), 0);
  EXPECT_STREQ(buf, "");

  const std::string a(63, 'A'), b(63, 'B');  // 63 + 1 + 63 = 127
  const char* fits[] = {"mcget", a.c_str(), b.c_str()};
  ASSERT_EQ(k_getcom(buf, 3, fits), 0);
  EXPECT_EQ(std::string(buf), a + " " + b);

  // 63 + 1 + 64: the blank between the arguments counts towards the limit.
  const std::string c(64, 'C');  // 128
  const char* longer[] = {"mcget", a.c_str(), c.c_str()};
  // The refusal is printed on standard error, so the capture has to start before the call and end
  // before the checks.
  testing::internal::CaptureStderr();
  EXPECT_EQ(k_getcom(buf, 3, longer), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(buf, "") << "a refused command line is never cut";
  EXPECT_NE(err.find("command line too long (128 characters, at most 127)"), std::string::npos)
      << err;
}

// The extract tool's flag list, the longest of the suite.
constexpr const char* kFlagList = "W*,C!,A!,S*,T!,F*,E!,V!,L*,P*,X!,D!";

// Holds copies of the values, since the buffers parse() works on are gone when it returns.
struct Parsed {
  int rc = 0;
  std::int16_t c = 0, a = 0, t = 0;
  std::vector<std::string> w, s, f, l, p, pos;
};

Parsed parse(const std::string& line) {
  char buf[258] = {};
  // At most 257 characters go into the 258 zeroed bytes, which keeps the line terminated.
  std::strncpy(buf, line.c_str(), 257);
  k_sconf(buf);
  FlagRecord rw, rs, rf, rl, rp, rpos;
  const char *vw[1] = {}, *vs[1] = {}, *vf[1] = {}, *vl[1] = {}, *vp[1] = {}, *vpos[1] = {};
  rw.argp = vw;
  rs.argp = vs;
  rf.argp = vf;
  rl.argp = vl;
  rp.argp = vp;
  rpos.argp = vpos;
  std::int16_t e = 0, v = 0, x = 0, d = 0;
  Parsed r;
  // Same order as kFlagList, the positional argument last. The counters e, v, x and d are not
  // looked at, but each list entry needs a target.
  void* const targets[] = {&rw, &r.c, &r.a, &rs, &r.t, &rf, &e, &v, &rl, &rp, &x, &d, &rpos};
  r.rc = k_getflg(buf, kFlagList, targets, 13);
  auto take = [](const FlagRecord& rec, std::vector<std::string>& out) {
    // Only the first argc slots are filled, so an absent flag gives an empty vector and a flag
    // without a value gives one empty string.
    for (int i = 0; i < rec.argc; ++i) out.emplace_back(rec.argp[i]);
  };
  take(rw, r.w);
  take(rs, r.s);
  take(rf, r.f);
  take(rl, r.l);
  take(rp, r.p);
  take(rpos, r.pos);
  return r;
}

TEST(Flags, ValuesSwitchesAndPositionalArgument) {
  const Parsed r = parse("data -s10,5 -c -lLOG -f; -p2b");
  ASSERT_EQ(r.rc, 0);
  // The expected values are in capitals because parse() folds the whole line first.
  EXPECT_EQ(r.pos, std::vector<std::string>{"DATA"});
  EXPECT_EQ(r.s, std::vector<std::string>{"10,5"});
  EXPECT_EQ(r.l, std::vector<std::string>{"LOG"});
  EXPECT_EQ(r.f, std::vector<std::string>{";"});
  EXPECT_EQ(r.p, std::vector<std::string>{"2B"});
  EXPECT_EQ(r.c, 1);
  EXPECT_EQ(r.a, 0);
  EXPECT_TRUE(r.w.empty());

  const Parsed empty = parse("-s DATA");
  ASSERT_EQ(empty.rc, 0);
  EXPECT_EQ(empty.s, std::vector<std::string>{""}) << "present without a value";
}

TEST(Flags, ResultCodesOfTheParser) {
  struct Case {
    const char* line;
    int rc;
  };
  // -2 stands for a flag that cannot be understood, -6 for one value too many. Switches may
  // repeat, values may not, since each has one slot. Position on the line does not matter: flags
  // are also found behind the name.
  const Case cases[] = {
      {"DATA", 0},           {"-c DATA -t", 0},  // flags either side of the name
      {"-C -c DATA", 0},                         // a switch twice is still 1
      {"-S DATA", 0},                            // -S and -s are one flag
      {"\tDATA\t-T ", 0},                        // any white space separates
      {"-z DATA", -2},                           // unknown flag
      {"DATA -Z", -2},                           // also after the name
      {"-cx DATA", -2},                          // switch with trailing text
      {"DATA - ", -2},                           // lone dash
      {"DATA OTHER", -6},                        // a second file name
      {"-s1,1 -s2,2 D", -6},                     // a value given twice
      {"-l -lX DATA", -6},   {"", 0},            // nothing at all parses; the tool wants a name
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.line).rc, c.rc) << c.line;
}

TEST(Flags, BadFlagListsAndNumbers) {
  char buf[64];
  FlagRecord pos;
  const char* vpos[1] = {};
  pos.argp = vpos;
  std::int16_t n = 0;
  std::int32_t big = 0;
  auto run = [&](const char* line, const char* list, void* const* t, int nt) {
    // The parser gets a writable copy, as the lines are literals; they must fit the 64 bytes of
    // buf.
    std::strcpy(buf, line);
    return k_getflg(buf, list, t, nt);
  };
  void* const one[] = {&n, &pos};
  // In turn: a digit as flag, an unknown type, a wrong separator, a missing type and a trailing
  // comma. The line "X" has no flag in it, so the list is checked whether or not its flags are
  // used.
  for (const char* list : {"1!", "A?", "A!;B!", "A", "A!,"})
    EXPECT_EQ(run("X", list, one, 2), -1) << list;
  void* const missing[] = {&pos};
  EXPECT_EQ(run("X", "A!", missing, 1), -1) << "a target for every entry";

  struct Num {
    const char* line;
    int rc;
    std::int16_t value;
  };
  // The prefix sets the base: 017 is octal 15, 0X1F is 31, and 019 fails because 9 is no octal
  // digit. Values up to 65535 fit the 16 bits, so 65535 is stored as -1, while 70000 is refused.
  const Num nums[] = {{"-N12 X", 0, 12},  {"-N017 X", 0, 15},   {"-N0X1F X", 0, 31},
                      {"-N-5 X", 0, -5},  {"-N12Z X", -2, 0},   {"-N X", -2, 0},
                      {"-N019 X", -2, 0}, {"-N70000 X", -2, 0}, {"X -N65535", 0, -1}};
  for (const Num& c : nums) {
    // Reset to a value no case expects, so a result left over from the case before cannot pass.
    n = 99;
    ASSERT_EQ(run(c.line, "N#", one, 2), c.rc) << c.line;
    if (c.rc == 0) {
      EXPECT_EQ(n, c.value) << c.line;
    }
  }
  // A $ entry writes 32 bits, so its target must be the wider integer; 70000, refused for #, fits
  // here.
  void* const longs[] = {&big, &pos};
  ASSERT_EQ(run("-M70000 X", "M$", longs, 2), 0);
  EXPECT_EQ(big, 70000);
  ASSERT_EQ(run("-M-0X10 X", "M$", longs, 2), 0);
  EXPECT_EQ(big, -16);
}

TEST(NumberReader, DigitsLettersAndLimits) {
  struct Case {
    const char* text;
    int base;
    int rc;
    std::uint16_t value;
    std::size_t stop;  // characters read
  };
  // In base 10 a letter ends the number (5A gives 5), but in base 16 a letter beyond F is an
  // error, even behind a valid digit as in 0G. No digits at all is no error and gives 0.
  const Case cases[] = {
      {"255", 10, 0, 255, 3},  {"3B", 16, 0, 0x3B, 2},  {"3b", 16, 0, 0x3B, 2},
      {"5A", 10, 0, 5, 1},     {"81,", 16, 0, 0x81, 2}, {"", 10, 0, 0, 0},
      {"G", 16, -1, 0, 0},     {"0G", 16, -1, 0, 1},    {"65535", 10, 0, 65535, 5},
      {"65536", 10, -6, 0, 0}, {"70000", 10, -6, 0, 0}, {"FFFF", 16, 0, 0xFFFF, 4},
      {"10000", 16, -6, 0, 0}, {"777", 8, 0, 511, 3},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    // A value no case produces, so the check below can tell "nothing stored" from a stored 0.
    std::uint16_t v = 4242;
    EXPECT_EQ(k_stog(cursor, v, c.base), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(static_cast<std::size_t>(cursor - c.text), c.stop) << c.text;
    } else if (c.rc == -1) {
      EXPECT_EQ(v, 4242) << "nothing stored for " << c.text;
    }
  }
}

TEST(Formatter, Directives) {
  struct Case {
    std::string out, want;
  };
  char b[128];
  auto f = [&](const char* fmt, auto... a) {
    // The shared buffer is overwritten by each call, so the result is returned as a string of its
    // own.
    k_atos(b, sizeof b, fmt, a...);
    return std::string(b);
  };
  // A directive reads justification, fill, width, then type. Centring puts the odd fill character
  // on the left: 3 for "ab" in 5 places gives 2 and 1. Numbers are 16 bits wide unless l or a
  // capital asks for more, so 40000 prints as 40000 - 65536 = -25536. A * takes fill or width from
  // the arguments, depending on where it stands.
  const Case cases[] = {
      {f("%02u", 7), "07"},
      {f("%02u", 105), "10"},  // cut to the width
      {f("%=#5s", "ab"), "##ab#"},
      {f("%-#5s", "ab"), "ab###"},
      {f("%5s", "ab"), "   ab"},
      {f("%+.4d", 7), "...7"},
      {f("%lx", 0x12ABCDEFL), "12ABCDEF"},
      {f("%LX", 0xFFFFFFFFUL), "FFFFFFFF"},
      {f("%x", 0xBEEF), "BEEF"},
      {f("%x", 0x12345), "2345"},  // 16 bits
      {f("%12f"), std::string(12, ' ')},
      {f("%12fX"), std::string(12, ' ') + "X"},
      {f("%d|%d", -5, 40000), "-5|-25536"},
      {f("%ld", -70000L), "-70000"},
      {f("%u", -1), "65535"},
      {f("%lu", 4000000000UL), "4000000000"},
      {f("%o %lo", 8, 64L), "10 100"},
      {f("%b %lb", 5, 6L), "101 110"},
      {f("%c%lc", 'A', 0x142L), "AB"},
      {f("%s-%S", "x", "y"), "x-y"},
      {f("100%%"), "100%"},
      {f("%p%q", 1, 2), "%p%q"},
      {f("%*d|", 5, 42), "   42|"},
      {f("%=*6s", '.', "ab"), "..ab.."},
      {f("%-*5s|", '_', "ab"), "ab___|"},
      {f("%-5d|", 42), "42|"},  // after a justification comes the fill
      {f("%- 5d|", 42), "42   |"},
      {f("%05d", 42), "00042"},
      {f("%d%c%u", -3, 9, 12), "-3\t12"},
      {f("%s%d"), "0"},  // missing arguments are empty or 0
      {f("end%"), "end%"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, c.want);
}

TEST(Formatter, UsageLinesPutTheirDescriptionAtColumn17) {
  char b[128];
  // Each width makes up for the text before it: 5 + 12, 11 + 6, 10 + 7 and 0 + 17. A change to a
  // flag's text needs the opposite change to the number.
  for (const char* fmt : {"[ -a]%12fAppend\n\r", "[ -w<mask>]%6fAppend\n\r",
                          "[ -l<log>]%7fAppend\n\r", "%17fAppend\n\r"}) {
    k_atos(b, sizeof b, fmt);
    EXPECT_EQ(std::string(b).find("Append"), 17u) << fmt;
  }
}

TEST(Formatter, OutputIsBoundedAndOnlyKAtosTerminates) {
  char b[8];
  std::memset(b, 'Z', sizeof b);
  // The size includes the terminator and the result does not: 5 bytes hold 4 characters.
  EXPECT_EQ(k_atos(b, 5, "%s", "abcdefgh"), 4);
  EXPECT_STREQ(b, "abcd");
  std::memset(b, 'Z', sizeof b);
  const FmtArg args[] = {FmtArg(7)};
  EXPECT_EQ(k_atob(b, sizeof b, "%3d", args, 1), 3);
  // The Z behind the field shows that k_atob wrote no terminator; its callers must use the
  // returned length.
  EXPECT_EQ(std::string(b, 4), "  7Z");
  EXPECT_EQ(k_atos(b, sizeof b, "%30000f"), 7);

  char j[8] = {};
  // Text longer than the field keeps its left part. The buffer was zeroed beforehand, which is
  // what ends the string for the comparison.
  EXPECT_EQ(k_jtob(j, "abcdef", 6, 3, '-', ' '), 3);
  EXPECT_STREQ(j, "abc");
  // Three fill characters around one letter: two go left and one right.
  EXPECT_EQ(k_jtob(j, "a", 1, 4, '=', '*'), 4);
  EXPECT_STREQ(j, "**a*");
}

TEST(ErrorTexts, BothGroupsAndTheFallbacks) {
  struct Case {
    int code;
    std::string text;
  };
  // Known codes lie in two ranges, from -1 down and from -129 down. The cases take codes from
  // both, codes next to their ends, and 0 and a positive number, which have no text.
  const Case cases[] = {
      {-1, "failed"},
      {-2, "invalid arguments"},
      {-6, "overflow"},
      {-7, "unknown error [-7]"},
      {-127, "unknown error [-127]"},
      {-128, "unknown error [-128]"},
      {-129, "file already exists"},
      {-134, "disk full"},
      {-140, "record too large"},
      {-146, "no room for i/o control block"},
      {-151, "inactivity timeout"},
      {-152, "unknown error [-152]"},
      {-255, "unknown error [-255]"},
      {-256, "unknown error [-256]"},
      {0, "unknown error [0]"},
      {28, "unknown error [28]"},
  };
  for (const Case& c : cases) EXPECT_EQ(k_errs(c.code), c.text) << c.code;
  const std::string os = k_errs(-3);
  // The text in the brackets depends on the system, so only the beginning and the closing bracket
  // are compared.
  EXPECT_EQ(os.rfind("operating system error [", 0), 0u) << os;
  EXPECT_EQ(os.back(), ']');
  char small[8];
  k_errs(small, sizeof small, -129);
  // Seven characters and the terminator fill the 8 bytes; the rest of "file already exists" is
  // dropped.
  EXPECT_STREQ(small, "file al");
}

// Runs f in a child with standard output in a file; returns its exit
// status and what it wrote.
std::pair<int, std::string> in_child(void (*f)()) {
  char path[] = "/tmp/mcktest-XXXXXX";
  const int fd = mkstemp(path);
  // Output still buffered at the fork would be copied into the child and could end up in its file.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output is redirected at descriptor level, so both stdio and direct
    // writes are caught.
    dup2(fd, 1);
    f();
    // Reached only if f returns, which these banners must not do; 99 then differs from the
    // expected 1. _exit keeps the child from running the test program's own exit handlers.
    _exit(99);
  }
  int status = 0;
  // Waiting first makes sure the child has written everything before the file is read.
  waitpid(pid, &status, 0);
  std::string out;
  char buf[256];
  // Parent and child share one file offset, which stands behind the child's output by now.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  // This is the raw status from waitpid, which the caller has to take apart with WIFEXITED and
  // WEXITSTATUS.
  return {status, out};
}

TEST(FatalBanners, PanicAndInsufficientMemoryEndWithStatus1) {
  const auto [panic_status, panic_out] = in_child([] { k_panic(-3 - 128); });
  // The exit code means something only after a normal exit, so a child killed by a signal has to
  // stop the test here.
  ASSERT_TRUE(WIFEXITED(panic_status));
  EXPECT_EQ(WEXITSTATUS(panic_status), 1);
  // -131 is 0xFF7D: bits 10-15 are 0x3F, bits 0-9 0x37D.
  EXPECT_EQ(panic_out, "\r\nKORLIB UNRECOVERABLE ERROR 3F 37D");

  const auto [mem_status, mem_out] = in_child([] { out_of_memory(); });
  ASSERT_TRUE(WIFEXITED(mem_status));
  EXPECT_EQ(WEXITSTATUS(mem_status), 1);
  EXPECT_EQ(mem_out, "\r\nINSUFFICIENT MEMORY\r\n");
}

}  // namespace
}  // namespace mc
