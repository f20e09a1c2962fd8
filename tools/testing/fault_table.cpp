// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/testing/fault_table.h"

#include <filesystem>
#include <string>
#include <utility>

namespace tooltest {

namespace {

// Every exit status a program's fault table ends with is one its page
// gives: in RESULT CODES ("-7 (249)", "(1)") or EXIT STATUS (".B 249").
void expect_status_on_page(const std::string& program, int status) {
  const std::filesystem::path page =
      std::filesystem::path(MC_SOURCE_DIR) / "man" / (program + ".1");
  // A program without a page passes unchecked, whatever its status.
  if (!std::filesystem::exists(page)) return;  // a program of the tests alone
  const std::string text = slurp(page);
  const std::size_t codes = text.find(".SH RESULT CODES");
  const std::size_t exit = text.find(".SH EXIT STATUS");
  const std::string n = std::to_string(status);
  bool found = false;
  if (codes != std::string::npos) {
    // When no further heading follows, find gives npos, and npos - codes is still longer than the
    // rest, so substr stops at the end of the page.
    const std::string section = text.substr(codes, text.find("\n.SH ", codes + 1) - codes);
    // The parentheses make the whole number match: status 1 is not found in "(241)".
    found = section.find("(" + n + ")") != std::string::npos;
  }
  if (!found && exit != std::string::npos) {
    const std::string section = text.substr(exit, text.find("\n.SH ", exit + 1) - exit);
    // The line breaks on both sides do the same here: ".B 1" does not match ".B 127".
    found = section.find("\n.B " + n + "\n") != std::string::npos;
  }
  EXPECT_TRUE(found) << "man/" << program << ".1 does not give the exit status " << status;
}

}  // namespace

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
  // The empty run returned here still reaches the table's judge, so further failures may follow
  // this one.
  if (program == nullptr) {
    ADD_FAILURE() << "the table names no program on the " << link.name << " link";
    return {};
  }
  // The start is copied before the case's faults are set, and they are set on b alone, so
  // run.start serves the next case unchanged.
  b.copy_all(run.start);
  b.fault(faults);
  std::vector<std::string> args = run.args;
  args.insert(args.end(), flags.begin(), flags.end());
  // Keys given as an empty string still replace the table's; only nullopt falls back to run.keys.
  ProgramRun r = b.run(*program, args, keys ? *keys : run.keys, run.env);
  expect_status_on_page(*program, r.status);
  return r;
}

void expect_run_end(const ProgramRun& r, const fs::path& log, const RunEnd& end) {
  EXPECT_EQ(r.status, end.status) << r.out << r.err;
  EXPECT_EQ(logged_results(log), end.results);
  const std::string screen = last_screen(r);
  // Empty labels need their own branch: find("") succeeds at 0 on every screen and would judge
  // nothing.
  if (end.labels && end.labels->empty()) {
    EXPECT_EQ(screen.find("STATUS"), std::string::npos) << screen;
  } else if (end.labels) {
    EXPECT_NE(screen.find(*end.labels), std::string::npos) << screen;
  }
  // For that same reason an empty message passes on any screen.
  EXPECT_NE(screen.find(end.message), std::string::npos) << screen;
}

}  // namespace tooltest
