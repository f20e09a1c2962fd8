// SPDX-License-Identifier: GPL-2.0-or-later
// The table of copier back ends and the parallel connection over the
// simulated bench that MCCOPIER names.
#include "copier/backends.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "frame/testing/program_pty.h"
#include "pack/pack.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

namespace fs = std::filesystem;

// The power state the bench was saved in.
int saved_power(const std::string& dir) {
  // A missing file is not checked for here: parse throws on the empty input, and at throws when
  // the key is absent, so a bench that was not saved fails the calling test instead of passing as
  // power 0.
  std::ifstream in(dir + "/bench.json");
  return nlohmann::json::parse(in).at("power").get<int>();
}

// Sets MCCOPIER and MCTRACE for one test, and puts them back after it.
class CopierEnv {
 public:
  // The old values are copied into strings before setenv runs, because the pointer getenv returned
  // may not hold once the variable changes. nullopt records a variable that was unset, which the
  // destructor must remove rather than set to an empty string.
  CopierEnv(const std::string& copier, const std::string& trace) {
    for (const char* n : {"MCCOPIER", "MCTRACE"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("MCCOPIER", copier.c_str(), 1);
    if (trace.empty()) {
      unsetenv("MCTRACE");
    } else {
      setenv("MCTRACE", trace.c_str(), 1);
    }
  }
  ~CopierEnv() {
    for (const auto& [n, v] : saved_) {
      if (v) {
        setenv(n.c_str(), v->c_str(), 1);
      } else {
        unsetenv(n.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(BackendTable, OneBackEndForEachLinkAndKind) {
  std::set<std::string> seen;
  for (const LinkBackends* link : link_backends()) {
    SCOPED_TRACE(link->name);
    EXPECT_TRUE(seen.insert(link->name).second) << "a link with two rows";
    EXPECT_NE(link->simulated, nullptr);
    EXPECT_NE(link->hardware, nullptr);
  }
  EXPECT_EQ(seen.count(kParallelBackends.name), 1u);
  EXPECT_EQ(seen.count(kSerialBackends.name), 1u);
}

TEST(BackendTable, RefusalsEndWithTheirStatus) {
  test::TempDir dir;
  struct Case {
    std::string copier;
    int result;
  };
  for (const Case& c :
       {Case{"floppy", R_BPARM}, Case{"sim:", R_BPARM}, Case{"sim:" + dir.path(), R_NOCOP}}) {
    SCOPED_TRACE(c.copier);
    const CopierEnv env(c.copier, "");
    int result = 0;
    PackState state;
    EXPECT_EQ(open_backend(kParallelBackends, "mctest", state, result), nullptr);
    EXPECT_EQ(result, c.result);
    // The connection opens nothing until it is asked to, then fails alike.
    std::unique_ptr<Connection> connection = connect(kParallelBackends, "mctest");
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->powered());
    // The name starts as a non-empty string, so the empty string seen after the failed open must
    // have been put there by open and is not a leftover.
    const char* name = "x";
    EXPECT_EQ(connection->open(name), c.result);
    EXPECT_STREQ(name, "");
    connection->finish();
  }
}

TEST(BackendTable, TheSimulatedParallelBackEndDrivesTracesAndSavesTheBench) {
  test::TempDir dir;
  const std::string rig = dir / "rig";
  sim::BenchConfig config;
  config.number = 77;
  sim::Bench::create(rig, config);
  test::BenchGuard guard(rig);
  const CopierEnv env("sim:" + rig, dir / "lines.vcd");

  std::unique_ptr<Connection> connection = connect(kParallelBackends, "mctest");
  ASSERT_NE(connection, nullptr);
  PackAccess& zz = connection->pack_access();
  EXPECT_FALSE(connection->powered());
  connection->leave_safe();  // nothing is driven before the copier opens
  // The trace file is made while the simulated back end opens, so its absence here shows that
  // connecting and asking for the pack access have not opened the bench yet.
  EXPECT_FALSE(fs::exists(dir / "lines.vcd"));
  const char* name = "";
  ASSERT_EQ(connection->open(name), 0);
  EXPECT_FALSE(connection->powered());
  connection->leave_safe();  // nothing is driven before the port opens

  EXPECT_EQ(zz.zz_port("1"), 0);
  zz.zz_gtst();
  // The low 12 bits of the status word carry the copier's number; the mask drops the type above
  // them.
  EXPECT_EQ(zz.st.zzu_stat & 0x0FFF, 77);
  zz.zz_rtyp(0x80);
  zz.zz_rsel(1);
  EXPECT_TRUE(connection->powered());
  connection->finish();
  EXPECT_EQ(saved_power(rig), 1) << "saved as the run left it";

  // finish saved the bench still powered, as the run left it. The connection stays usable
  // afterwards: leave_safe now drops the power, and the second finish replaces the saved 1 with 0.
  connection->leave_safe();
  EXPECT_FALSE(connection->powered());
  connection->finish();
  EXPECT_EQ(saved_power(rig), 0);
  connection.reset();
  EXPECT_GT(fs::file_size(dir / "lines.vcd"), 0u);
}

}  // namespace
}  // namespace mc
