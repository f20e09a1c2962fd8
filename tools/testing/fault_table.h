// SPDX-License-Identifier: GPL-2.0-or-later
// The tables of faults the programs' end-to-end tests run: each case gives
// the bench's copier faults, runs the program with further flags and
// judges how the run ended, on the link the test runs over. What a case
// gives and expects is keyed by link: the same on every link, or each
// link's own (the serial copier may meet a fault elsewhere, or report it
// otherwise). One runner serves every table.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/testing/tool_test.h"

namespace tooltest {

// A value keyed by link: one for every link, or one for each link named.
// A case that names links says nothing of the others.
template <class T>
class ByLink {
 public:
  // The same on every link.
  ByLink(T every) : every_(std::move(every)) {}  // NOLINT: a table's cell
  // Each link's own: {{kParallel, a}, {kSerial, b}}.
  ByLink(std::initializer_list<std::pair<Link, T>> each) : each_(each) {}
  // Each link's own, from a list made at run time.
  static ByLink of_each(std::vector<std::pair<Link, T>> each) {
    ByLink b;
    b.each_ = std::move(each);
    return b;
  }

  // What holds on link; nullptr when nothing is said of it.
  const T* on(const Link& link) const {
    if (every_) return &*every_;
    for (const auto& [l, v] : each_) {
      if (l == link) return &v;
    }
    return nullptr;
  }

 private:
  ByLink() = default;
  std::optional<T> every_;
  std::vector<std::pair<Link, T>> each_;
};

// A program on each link: its parallel name with each link's suffix
// (mcput, mcputs).
ByLink<std::string> twins(const std::string& parallel);

// How a table's cases run: each on a copy of the bench start (the bench,
// its faults and the files of work/), program on the link with args and
// then the case's flags, keys on standard input (unless the case gives its
// own) and env as the run's own environment entries.
struct FaultRun {
  const BenchDir& start;
  ByLink<std::string> program;
  std::vector<std::string> args;
  std::string keys = {};
  std::vector<std::string> env = {};
};

// A case of a fault table: the faults the bench gets, further flags of the
// program, and what the run ends with (a program's own Outcome), each
// keyed by link. keys: what is typed, when not the table's.
template <class Outcome>
struct FaultCase {
  const char* name;
  ByLink<std::vector<std::string>> faults;
  std::vector<std::string> flags;
  ByLink<Outcome> outcome;
  std::optional<std::string> keys = std::nullopt;
};

// One case's run on a copy of run.start with these faults: the run. b is
// the bench the case ran on.
ProgramRun run_fault_case(const Link& link, const FaultRun& run,
                          const std::vector<std::string>& faults,
                          const std::vector<std::string>& flags,
                          const std::optional<std::string>& keys, const BenchDir& b);

// How a case's run ended, as every table judges it: the exit status
// (the run's output shown when it differs), the result the log gives each
// slot, the status labels of the last screen (empty: no status table on
// it; none: not judged) and its message.
struct RunEnd {
  int status;
  std::vector<std::string> results;
  std::optional<std::string> labels;
  std::string message;
};
void expect_run_end(const ProgramRun& r, const fs::path& log, const RunEnd& end);

// Runs each case on link, under a trace of its name, and has judge(b, r, o)
// judge the run r on bench b against the outcome o the case expects on
// link. A case that says nothing of the link fails.
template <class Outcome, class Judge>
void run_fault_cases(const Link& link, const FaultRun& run,
                     const std::vector<FaultCase<Outcome>>& cases, const Judge& judge) {
  for (const FaultCase<Outcome>& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string>* faults = c.faults.on(link);
    const Outcome* outcome = c.outcome.on(link);
    if (faults == nullptr || outcome == nullptr) {
      ADD_FAILURE() << "the case says nothing of the " << link.name << " link";
      continue;
    }
    BenchDir b;
    const ProgramRun r = run_fault_case(link, run, *faults, c.flags, c.keys, b);
    judge(static_cast<const BenchDir&>(b), r, *outcome);
  }
}

}  // namespace tooltest
