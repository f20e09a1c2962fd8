// SPDX-License-Identifier: GPL-2.0-or-later
// Every pack tool over both links' descriptors: the same tool code shows
// the banner, the usage name and the -p lines of the program it runs as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/program.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "pack/pack.h"
#include "platform/testing/capture_file.h"
#include "sim/bench.h"
#include "tools/mcburns/mcburns.h"
#include "tools/mcdump/mcdump.h"
#include "tools/mcget/mcget.h"
#include "tools/mcput/mcput.h"
#include "tools/programs.h"
#include "tools/testing/tool_test.h"

namespace {

using tooltest::snapshots;

// The screen of a tool main run in this process as program, with a file
// name of "?" (the usage screen) or none (refused flags, so only the
// banner and the message).
std::string screen_of(const mc::ProgramDescriptor& program, const mc::ToolMain& tool, bool usage) {
  mc::sim::Bench bench;
  mc::test::BenchGuard guard(bench);
  mc::ParallelPort port(bench, bench.clock(), bench.bios());
  mc::ParallelPackAccess zz(port);
  mc::CaptureFile screen;
  int keys[2] = {-1, -1};
  EXPECT_EQ(pipe(keys), 0);
  close(keys[1]);
  {
    mc::Frame f;
    f.zz = &zz;
    f.program = &program;
    f.screen_fd = screen.fd;
    f.keyboard_fd = keys[0];
    std::string a0 = "tool", a1 = "?";
    char* argv[] = {a0.data(), usage ? a1.data() : nullptr, nullptr};
    EXPECT_EQ(tool(f, zz, usage ? 2 : 1, argv), usage ? 0 : mc::R_BPARM);
  }
  close(keys[0]);
  return screen.text();
}

TEST(ToolDescriptors, EachToolShowsTheProgramItRunsAs) {
  struct Case {
    const mc::ProgramDescriptor& program;
    mc::ToolMain tool;
    const char* banner;
    const char* usage;
    const char* port_line;
  };
  const char* kParallelPort =
      "[ -p<port>[b]]   Specify parallel port to use (0, 1 or 2). If the optional";
  const char* kSerialPort = "[ -p<port>]      Specify serial port to use (0, 1 or 2).";
  const Case cases[] = {
      {mc::kMcdumpProgram, mc::mcdump_main, "COPIER PAK UNMAKE UTILITY (IBM PARALLEL)",
       "Usage: MCDUMP <filename>[ options]", kParallelPort},
      {mc::kMcdumpsProgram, mc::mcdump_main, "COPIER PAK UNMAKE UTILITY (IBM SERIAL)",
       "Usage: MCDUMPS <filename>[ options]", kSerialPort},
      {mc::kMcgetProgram, mc::mcget_main, "COPIER FILE EXTRACTION UTILITY (IBM PARALLEL)",
       "Usage: MCGET <filename>[ options]", kParallelPort},
      {mc::kMcgetsProgram, mc::mcget_main, "COPIER FILE EXTRACTION UTILITY (IBM SERIAL)",
       "Usage: MCGETS <filename>[ options]", kSerialPort},
      {mc::kMcputProgram, mc::mcput_main, "COPIER ADD FILE UTILITY (IBM PARALLEL)",
       "Usage: MCPUT <filename>[ Options]", kParallelPort},
      {mc::kMcputsProgram, mc::mcput_main, "COPIER ADD FILE UTILITY (IBM SERIAL)",
       "Usage: MCPUTS <filename>[ Options]", kSerialPort},
      {mc::kMcburnsProgram, mc::mcburns_main, "COPIER PAK MAKE UTILITY (IBM SERIAL)",
       "Usage: MCBURNS <filename>[ Options]", kSerialPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.name);
    // A long usage screen scrolls: its rows are looked for in every snapshot.
    std::vector<std::string> rows;
    for (const bool usage : {true, false}) {
      for (const auto& shot : snapshots(screen_of(c.program, c.tool, usage))) {
        for (const std::string& r : shot) {
          const std::size_t first = r.find_first_not_of(' ');
          rows.push_back(first == std::string::npos ? "" : r.substr(first));
        }
      }
    }
    const auto shows = [&rows](const std::string& text) {
      for (const std::string& r : rows)
        if (r == text) return true;
      return false;
    };
    EXPECT_TRUE(shows(c.banner));
    EXPECT_TRUE(shows(c.usage));
    EXPECT_TRUE(shows(c.port_line));
    EXPECT_EQ(shows(c.port_line == kSerialPort ? kParallelPort : kSerialPort), false);
  }
}

}  // namespace
