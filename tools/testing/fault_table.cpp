// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/testing/fault_table.h"

#include <utility>

namespace tooltest {

ByLink<std::string> twins(const std::string& parallel) {
  std::vector<std::pair<Link, std::string>> each;
  for (const Link& link : kLinks) each.emplace_back(link, link.program(parallel));
  return ByLink<std::string>::of_each(std::move(each));
}

ProgramRun run_fault_case(const Link& link, const FaultRun& run,
                          const std::vector<std::string>& faults,
                          const std::vector<std::string>& flags,
                          const std::optional<std::string>& keys, const BenchDir& b) {
  const std::string* program = run.program.on(link);
  if (program == nullptr) {
    ADD_FAILURE() << "the table names no program on the " << link.name << " link";
    return {};
  }
  b.copy_all(run.start);
  b.fault(faults);
  std::vector<std::string> args = run.args;
  args.insert(args.end(), flags.begin(), flags.end());
  return b.run(*program, args, keys ? *keys : run.keys, run.env);
}

void expect_run_end(const ProgramRun& r, const fs::path& log, const RunEnd& end) {
  EXPECT_EQ(r.status, end.status) << r.out << r.err;
  EXPECT_EQ(logged_results(log), end.results);
  const std::string screen = last_screen(r);
  if (end.labels && end.labels->empty()) {
    EXPECT_EQ(screen.find("STATUS"), std::string::npos) << screen;
  } else if (end.labels) {
    EXPECT_NE(screen.find(*end.labels), std::string::npos) << screen;
  }
  EXPECT_NE(screen.find(end.message), std::string::npos) << screen;
}

}  // namespace tooltest
