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

#include "frame/tests/program_pty.h"
#include "pack/pack.h"
#include "sim/bench.h"
#include "sim/testing/bench_guard.h"

namespace mc {
namespace {

namespace fs = std::filesystem;

// The power state the bench was saved in.
int saved_power(const std::string& dir) {
  std::ifstream in(dir + "/bench.json");
  return nlohmann::json::parse(in).at("power").get<int>();
}

// Sets MCCOPIER and MCTRACE for one test, and puts them back after it.
class CopierEnv {
 public:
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
  std::set<std::pair<Link, CopierChoice::Kind>> seen;
  for (const BackendEntry& e : backend_table()) {
    EXPECT_TRUE(seen.insert({e.link, e.kind}).second) << "a pair with two back ends";
    EXPECT_NE(e.open, nullptr);
  }
  EXPECT_EQ(seen.count({Link::parallel, CopierChoice::Kind::sim}), 1u);
  EXPECT_EQ(seen.count({Link::parallel, CopierChoice::Kind::hw}), 1u);
}

TEST(BackendTable, RefusalsEndWithTheirStatus) {
  test::TempDir dir;
  struct Case {
    std::string copier;
    int status;
  };
  for (const Case& c : {Case{"floppy", 232}, Case{"sim:", 232}, Case{"sim:" + dir.path(), 241}}) {
    SCOPED_TRACE(c.copier);
    const CopierEnv env(c.copier, "");
    int status = 0;
    EXPECT_EQ(open_backend(Link::parallel, "mctest", status), nullptr);
    EXPECT_EQ(status, c.status);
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

  int status = 0;
  std::unique_ptr<Backend> backend = open_backend(Link::parallel, "mctest", status);
  ASSERT_NE(backend, nullptr);
  std::unique_ptr<Connection> connection = connect(Link::parallel, *backend);
  ASSERT_NE(connection, nullptr);
  PackAccess& zz = connection->pack_access();
  EXPECT_FALSE(connection->powered());
  connection->leave_safe();  // nothing is driven before the port opens

  EXPECT_EQ(zz.zz_port("1"), 0);
  zz.zz_gtst();
  EXPECT_EQ(zz.st.zzu_stat & 0x0FFF, 77);
  zz.zz_rtyp(0x80);
  zz.zz_rsel(1);
  EXPECT_TRUE(connection->powered());
  connection->finish();
  EXPECT_EQ(saved_power(rig), 1) << "saved as the run left it";

  connection->leave_safe();
  EXPECT_FALSE(connection->powered());
  connection->finish();
  EXPECT_EQ(saved_power(rig), 0);
  connection.reset();
  backend.reset();
  EXPECT_GT(fs::file_size(dir / "lines.vcd"), 0u);
}

}  // namespace
}  // namespace mc
