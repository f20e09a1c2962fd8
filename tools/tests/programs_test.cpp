// SPDX-License-Identifier: GPL-2.0-or-later
// The table of programs: every row is built as its command and runs as the
// program its descriptor says, over the texts of its own link.
#include "tools/programs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "frame/testing/program_pty.h"
#include "tools/testing/tool_test.h"

namespace mc {
namespace {

namespace fs = std::filesystem;

TEST(ProgramTable, EachRowIsItsCommandOverItsOwnLinksTexts) {
  struct LinkCase {
    const LinkBackends& link;
    const LinkTexts& texts;
  };
  const LinkCase links[] = {{kParallelBackends, kParallelTexts}, {kSerialBackends, kSerialTexts}};
  ASSERT_EQ(program_table().size(), 7u);
  for (const ProgramEntry& row : program_table()) {
    SCOPED_TRACE(row.command);
    std::string upper = row.command;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper, row.program.name);
    EXPECT_EQ(upper, row.program.usage_name);
    const LinkTexts* texts = nullptr;
    for (const LinkCase& l : links) {
      if (&l.link == &row.link) texts = &l.texts;
    }
    ASSERT_NE(texts, nullptr) << "a link that is no row of the copier table";
    EXPECT_STREQ(row.program.link.port_error, texts->port_error);
    EXPECT_STREQ(row.program.link.default_port, texts->default_port);
    EXPECT_EQ(row.program.link.port_usage.data(), texts->port_usage.data());
  }
}

// The table's rows are the programs tools/programs.list builds as rows of
// it, in the list's order.
TEST(ProgramTable, HoldsTheTableProgramsOfTheListOfPrograms) {
  std::vector<std::string> listed;
  std::istringstream list(MC_TABLE_PROGRAMS);
  for (std::string name; std::getline(list, name, ',');) listed.push_back(name);
  std::vector<std::string> rows;
  for (const ProgramEntry& row : program_table()) rows.emplace_back(row.command);
  EXPECT_EQ(rows, listed);
}

// The usage screen needs no copier: each built program shows its own
// banner and usage name, so each runs as its row.
TEST(ProgramTable, EachBuiltProgramRunsAsItsRow) {
  test::TempDir dir;
  for (const ProgramEntry& row : program_table()) {
    SCOPED_TRACE(row.command);
    const fs::path scratch = dir / std::string(row.command);
    fs::create_directories(scratch);
    const tooltest::ProgramRun r = tooltest::run_program(
        tooltest::bin(row.command), {"?"}, scratch, "", {"MCCOPIER=sim:/nonexistent"}, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(row.program.banner_title), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("Usage: ") + row.program.usage_name + " "), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace mc
