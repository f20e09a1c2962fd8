// SPDX-License-Identifier: GPL-2.0-or-later
// The manual pages of the installed programs: each renders without a
// warning (groff and man), has the sections a user looks for, and names
// every flag, command and option that the program's own usage screen shows.
//
// The programs come from the install list (MC_PROGRAMS, comma-separated); the usage screen
// is the pack tools' "?" screen ("[ -x]" lines), mcflash's usage text (its
// command letters), or for a program with commands its --help and each
// command's --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tools/testing/tool_test.h"

namespace {

namespace fs = std::filesystem;
using tooltest::BenchDir;
using tooltest::host_program;
using tooltest::ProgramRun;

std::vector<std::string> programs() {
  std::vector<std::string> out;
  std::istringstream list(MC_PROGRAMS);
  std::string p;
  while (std::getline(list, p, ',')) {
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

fs::path page_of(const std::string& program) {
  return fs::path(MC_SOURCE_DIR) / "man" / (program + ".1");
}

// Text with the overstrikes a formatter may leave (x BS x, _ BS x) taken
// out, and in each line the runs of blanks and tabs that justification
// leaves made one blank (the indentation kept).
std::string plain(const std::string& s) {
  std::string out;
  bool line_start = true;
  for (char c : s) {
    if (c == '\b') {
      if (!out.empty()) out.pop_back();
      continue;
    }
    if (c == '\t') c = ' ';
    if (c == ' ' && !line_start && !out.empty() && out.back() == ' ') continue;
    if (c != ' ') line_start = false;
    if (c == '\n') line_start = true;
    out += c;
  }
  return out;
}

// The page as man shows it: the sections by heading, each the lines under
// it. Lines keep their indentation.
struct Page {
  std::string text;
  std::map<std::string, std::vector<std::string>> sections;

  // Whether a line of the section begins with word. A flag (-a) may have
  // its value right behind it (-fch); a command or an option must end
  // there.
  bool starts_a_line(const std::string& section, const std::string& word,
                     bool value_behind = false) const {
    const auto it = sections.find(section);
    if (it == sections.end()) return false;
    for (const auto& line : it->second) {
      const auto at = line.find_first_not_of(' ');
      if (at == std::string::npos || line.compare(at, word.size(), word) != 0) continue;
      const std::size_t end = at + word.size();
      if (value_behind || end == line.size() ||
          !std::isalnum(static_cast<unsigned char>(line[end]))) {
        return true;
      }
    }
    return false;
  }
};

Page parse_page(const std::string& rendered) {
  Page page;
  page.text = plain(rendered);
  std::istringstream lines(page.text);
  std::string line, section;
  while (std::getline(lines, line)) {
    if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0])) &&
        line.find("(1)") == std::string::npos) {
      section = line;
      page.sections[section];
    } else if (!section.empty()) {
      page.sections[section].push_back(line);
    }
  }
  return page;
}

ProgramRun render_with_man(const fs::path& page, const BenchDir& dir) {
  return tooltest::run_program(host_program("man"), {"-l", page.string()}, dir.work, "",
                               {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LANG=C.UTF-8"},
                               dir.root);
}

// What a program's usage screen names.
struct Usage {
  std::set<std::string> flags;                            // "-a" (pack tools)
  std::map<std::string, std::set<std::string>> commands;  // command -> "--option"
};

Usage usage_of(const std::string& program, const BenchDir& dir) {
  Usage u;
  const ProgramRun screen = dir.run(program, {"?"});
  const std::regex flag_line(R"(\[ -([A-Za-z]))");
  for (std::sregex_iterator m(screen.out.begin(), screen.out.end(), flag_line), end; m != end;
       ++m) {
    u.flags.insert(std::string{'-', static_cast<char>(std::tolower((*m)[1].str()[0]))});
  }
  if (!u.flags.empty()) return u;
  // The flash utility's usage text names its one-letter commands.
  const std::regex either(R"(either ([A-Z]) for \w+ or ([A-Z]) for \w+)");
  std::smatch letters;
  if (std::regex_search(screen.out, letters, either)) {
    u.commands[letters[1]];
    u.commands[letters[2]];
    return u;
  }

  // A program with commands: the commands its --help lists, the options
  // each command's --help lists.
  const ProgramRun help = dir.run(program, {"--help"});
  std::istringstream lines(help.out);
  std::string line;
  bool in_commands = false;
  const std::regex command_line(R"(^  ([a-z][a-z0-9-]*)\s)");
  while (std::getline(lines, line)) {
    if (line.rfind("Subcommands:", 0) == 0) {
      in_commands = true;
    } else if (in_commands) {
      std::smatch m;
      if (std::regex_search(line, m, command_line)) u.commands[m[1]];
    }
  }
  const std::regex option(R"((?:^|[ ,])(--[a-z0-9][a-z0-9-]*))");
  for (auto& [command, options] : u.commands) {
    const ProgramRun sub = dir.run(program, {command, "--help"});
    for (std::sregex_iterator m(sub.out.begin(), sub.out.end(), option), end; m != end; ++m) {
      options.insert((*m)[1]);
    }
  }
  return u;
}

class ManPage : public testing::TestWithParam<std::string> {};

TEST_P(ManPage, RendersWithoutWarnings) {
  const fs::path page = page_of(GetParam());
  ASSERT_TRUE(fs::exists(page)) << "no manual page for " << GetParam();
  BenchDir dir;
  const ProgramRun groff =
      tooltest::run_program(host_program("groff"), {"-man", "-Tutf8", "-ww", "-z", page.string()},
                            dir.work, "", {}, dir.root);
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.err, "") << "groff warns about " << page;

  const ProgramRun man = render_with_man(page, dir);
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.err, "") << "man warns about " << page;
  const Page shown = parse_page(man.out);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS", "EXAMPLES"}) {
    SCOPED_TRACE(section);
    ASSERT_TRUE(shown.sections.count(section));
    bool any = false;
    for (const auto& l : shown.sections.at(section)) any = any || !l.empty();
    EXPECT_TRUE(any) << "the section is empty";
  }
  // NAME says which program it is; the exit statuses start with success.
  EXPECT_NE(shown.text.find(GetParam() + " - "), std::string::npos);
  EXPECT_TRUE(shown.starts_a_line("EXIT STATUS", "0"));
}

TEST_P(ManPage, NamesEverythingTheUsageScreenShows) {
  BenchDir dir;
  const Usage usage = usage_of(GetParam(), dir);
  ASSERT_TRUE(!usage.flags.empty() || !usage.commands.empty())
      << GetParam() << " shows no usage screen the test can read";
  const Page shown = parse_page(render_with_man(page_of(GetParam()), dir).out);
  for (const auto& flag : usage.flags) {
    SCOPED_TRACE(flag);
    EXPECT_TRUE(shown.starts_a_line("OPTIONS", flag, true)) << "the page has no entry for " << flag;
    EXPECT_NE(shown.text.find("[" + flag), std::string::npos) << "the synopsis lacks " << flag;
  }
  for (const auto& [command, options] : usage.commands) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(shown.starts_a_line("COMMANDS", command)) << "the page has no entry for it";
    EXPECT_TRUE(shown.starts_a_line("SYNOPSIS", GetParam() + " " + command));
    for (const auto& option : options) {
      SCOPED_TRACE(option);
      EXPECT_NE(shown.text.find(option), std::string::npos);
      EXPECT_TRUE(shown.starts_a_line("OPTIONS", option) ||
                  shown.starts_a_line("OPTIONS", "-h, " + option))
          << "the page has no entry for it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Installed, ManPage, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// The pages of the suite's formats and streams (section 5) render without
// a warning and have the sections a reader looks for.
TEST(FormatPage, RendersWithoutWarnings) {
  std::istringstream list(MC_FORMAT_PAGES);
  std::string name;
  int pages = 0;
  while (std::getline(list, name, ',')) {
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    ++pages;
    const fs::path page = fs::path(MC_SOURCE_DIR) / "man" / name;
    BenchDir dir;
    const ProgramRun groff =
        tooltest::run_program(host_program("groff"), {"-man", "-Tutf8", "-ww", "-z", page.string()},
                              dir.work, "", {}, dir.root);
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
    const ProgramRun man = render_with_man(page, dir);
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    const Page shown = parse_page(man.out);
    for (const char* section : {"NAME", "DESCRIPTION", "FORMAT", "EXAMPLES"}) {
      EXPECT_TRUE(shown.sections.count(section)) << section;
    }
  }
  EXPECT_GT(pages, 0);
}

// The reader of the usage screens finds what it is meant to find: a pack
// tool's flags and a command program's commands and options.
TEST(ManPageTest, UsageScreensAreRead) {
  BenchDir dir;
  const std::vector<std::string> all = programs();
  if (std::find(all.begin(), all.end(), "mcget") != all.end()) {
    const Usage u = usage_of("mcget", dir);
    EXPECT_EQ(u.flags, (std::set<std::string>{"-a", "-c", "-e", "-f", "-l", "-w", "-p", "-s", "-t",
                                              "-v", "-x"}));
  }
  if (std::find(all.begin(), all.end(), "mcrig") != all.end()) {
    const Usage u = usage_of("mcrig", dir);
    ASSERT_TRUE(u.commands.count("insert"));
    EXPECT_TRUE(u.commands.at("insert").count("--weak"));
    EXPECT_TRUE(u.commands.at("init").count("--number"));
  }
  if (std::find(all.begin(), all.end(), "mcflash") != all.end()) {
    const Usage u = usage_of("mcflash", dir);
    EXPECT_TRUE(u.flags.empty());
    EXPECT_EQ(u.commands.size(), 2u);
    EXPECT_TRUE(u.commands.count("R") && u.commands.count("W"));
  }
}

}  // namespace
