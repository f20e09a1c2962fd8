// SPDX-License-Identifier: GPL-2.0-or-later
// A serial copier that is not there, or goes away in the middle of a run,
// end to end in bench time (the bench's trace of the requests as the
// copier takes them): the first exchange without any answer waits out its
// ten seconds, every later one still goes out (the power-off last) but
// waits a second at most.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using tooltest::BenchDir;
using tooltest::ProgramRun;

struct Request {
  double ms;
  int command;
};

// The requests of a serial trace ("MS > BYTES"), with their command byte.
std::vector<Request> requests(const std::string& trace) {
  std::vector<Request> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    double ms = 0;
    std::string dir, len_hi, len_lo, command;
    if (!(l >> ms >> dir >> len_hi >> len_lo >> command) || dir != ">") continue;
    out.push_back({ms, std::stoi(command, nullptr, 16)});
  }
  return out;
}

TEST(GoneCopier, NoCopierOnTheLineEndsInAboutTwelveSeconds) {
  BenchDir b;
  b.fault({"silent"});
  const std::string trace = (b.root / "trace").string();
  const ProgramRun r = b.run("mcgets", {"DATA", "-x"}, "", {"MCTRACE=" + trace});
  EXPECT_EQ(r.status, 241) << r.out << r.err;
  const std::vector<Request> reqs = requests(tooltest::slurp(trace));
  // The display, the status, the power-off.
  ASSERT_EQ(reqs.size(), 3u) << tooltest::slurp(trace);
  EXPECT_EQ(reqs[0].command, 0x15);
  EXPECT_EQ(reqs[1].command, 0x1A);
  EXPECT_EQ(reqs[2].command, 0x01);
  EXPECT_NEAR(reqs[1].ms - reqs[0].ms, 10000, 150);
  EXPECT_NEAR(reqs[2].ms - reqs[1].ms, 1000, 150);
}

TEST(GoneCopier, ACopierThatStopsAnsweringCostsASecondPerExchange) {
  BenchDir b;
  tooltest::PackImage p;
  p.dir("DATA", 0x91);
  for (int i = 0; i < 20; ++i) p.rec(0x91, "line " + std::to_string(i));
  p.end();
  for (int slot = 1; slot <= 8; ++slot) b.insert(slot, p, "eprom:16k");
  b.fault({"vanish=12"});
  const std::string trace = (b.root / "trace").string();
  const ProgramRun r = b.run("mcgets", {"DATA", "-s"}, "", {"MCTRACE=" + trace});
  const std::vector<Request> reqs = requests(tooltest::slurp(trace));
  ASSERT_GT(reqs.size(), 14u);
  // Answered exchanges go quickly, the first unanswered one waits ten
  // seconds, each later one a second.
  EXPECT_LT(reqs[11].ms - reqs[10].ms, 1000);
  EXPECT_NEAR(reqs[13].ms - reqs[12].ms, 10000, 150);
  for (std::size_t i = 14; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(reqs[i].ms - reqs[i - 1].ms, 1000, 150);
  }
  EXPECT_EQ(reqs.back().command, 0x01);  // the power-off still goes out
}

}  // namespace
