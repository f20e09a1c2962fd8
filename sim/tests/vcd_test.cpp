// SPDX-License-Identifier: GPL-2.0-or-later
// The port trace as a value change dump, read back by sigrok-cli: every
// line at every microsecond of bench time, the data lines showing the PC's
// byte while it drives them and the copier's answer while it answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/testing/port_cycles.h"

namespace mc::sim {
namespace {

using test::PortCycles;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Samples {
  std::vector<std::string> channels;
  std::vector<std::vector<int>> rows;  // one per microsecond
  int value(std::size_t row, const std::string& channel) const {
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (channels[i] == channel) return rows.at(row).at(i);
    }
    ADD_FAILURE() << "no channel " << channel;
    return -1;
  }
  int data(std::size_t row) const {
    int d = 0;
    for (int bit = 0; bit < 8; ++bit) d |= value(row, "d[" + std::to_string(bit) + "]") << bit;
    return d;
  }
};

// sigrok-cli's CSV: a "; Channels (n/n): a, b, ..." comment, then one
// line of comma-separated 0/1 per sample.
Samples read_csv(const std::string& csv) {
  Samples s;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find("): ");
    if (line.rfind("; Channels", 0) == 0 && colon != std::string::npos) {
      std::istringstream names(line.substr(colon + 3));
      std::string name;
      while (std::getline(names, name, ',')) {
        name.erase(0, name.find_first_not_of(' '));
        s.channels.push_back(name);
      }
    } else if (!line.empty() && (line[0] == '0' || line[0] == '1')) {
      std::vector<int> row;
      for (char c : line) {
        if (c == '0' || c == '1') row.push_back(c - '0');
      }
      s.rows.push_back(row);
    }
  }
  return s;
}

TEST(Vcd, LoadsInSigrokWithEveryLineAtEveryMicrosecond) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "sigrok-cli is not installed";
  }
  const std::string path = testing::TempDir() + "/sim_vcd_test.vcd";
  // The dump goes with the test, whichever way it ends.
  struct Removed {
    const std::string& path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{path};
  std::uint64_t read_at = 0, write_at = 0, end = 0;
  {
    auto bench = std::make_unique<Bench>();
    PackOptions options;
    options.image = {0xA5};
    bench->insert(1, test::eprom(8), options);
    bench->open_vcd(path);
    PortCycles port(*bench);
    port.init();
    port.pset(1, false);
    port.sled(0x01);
    port.csel(0xFE);
    port.sdev(4);
    port.reset_address();
    read_at = bench->clock().now_us();
    port.rddv();
    write_at = bench->clock().now_us();
    port.sdev(2);
    port.wrdv(0x3C);
    port.iclt();
    end = bench->clock().now_us();
  }
  const Samples s = read_csv(run("sigrok-cli -I vcd -i " + path + " -O csv 2>&1"));
  ASSERT_EQ(s.channels.size(), 14u);
  // The dump runs from bench time 0 to the bench's end, one sample per us.
  ASSERT_EQ(s.rows.size(), end);
  // At rest: auto-feed and initialise high, select-in low, bit 4 set, input.
  EXPECT_EQ(s.value(0, "autofd"), 1);
  EXPECT_EQ(s.value(0, "init"), 1);
  EXPECT_EQ(s.value(0, "selin"), 0);
  EXPECT_EQ(s.value(0, "bit4"), 1);
  EXPECT_EQ(s.value(0, "dir"), 1);
  // Device read: auto-feed and initialise low, the pack's byte on the lines.
  EXPECT_EQ(s.value(read_at + 1, "autofd"), 0);
  EXPECT_EQ(s.value(read_at + 1, "init"), 0);
  EXPECT_EQ(s.data(read_at + 1), 0xA5);
  EXPECT_NE(s.data(read_at + 3), 0xA5);  // released again
  // Device write (7 accesses of sdev, then the byte, then select-in high).
  // The byte is in the register at w and on the lines once the port
  // drives them.
  const std::uint64_t w = write_at + 7;
  EXPECT_EQ(s.data(w + 1), 0x3C);
  EXPECT_EQ(s.value(w + 1, "selin"), 1);
  EXPECT_EQ(s.value(w + 1, "bit4"), 0);
  EXPECT_EQ(s.value(w + 1, "dir"), 0);
  EXPECT_EQ(s.value(w + 3, "autofd"), 0);
  // The clock step at the end.
  EXPECT_EQ(s.value(end - 2, "strobe"), 0);
  EXPECT_EQ(s.value(end - 1, "strobe"), 1);
}

TEST(Vcd, AFileThatCannotBeCreatedIsNamedInTheError) {
  Bench bench;
  try {
    bench.open_vcd("/nonexistent-dir/trace.vcd");
    FAIL() << "no error";
  } catch (const BenchError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/trace.vcd"), std::string::npos);
  }
}

}  // namespace
}  // namespace mc::sim
