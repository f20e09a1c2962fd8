// SPDX-License-Identifier: GPL-2.0-or-later
// The sigrok decoder (sigrok/memcart), run by sigrok-cli on the port trace
// of a real run, against the bench's own record of the same run: the same
// control latch loads, latch writes, device writes, programming pulses
// (value, length, start, slots), reads, status reads, page pulses, segment
// loads and clock steps, in the same order.
//
// The tools run in-process on a bench in memory, through a port that
// forwards every access to the bench and, after each, notes what the
// bench's own decoding counted for it; the bench writes the trace itself
// (as MCTRACE has it do).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "frame/frame.h"
#include "link/parallel/parallel_pack_access.h"
#include "link/parallel/parallel_port.h"
#include "sim/bench.h"
#include "sim/pack_image.h"
#include "sim/testing/bench_guard.h"
#include "tools/mcdump/mcdump.h"
#include "tools/mcput/mcput.h"
#include "tools/programs.h"
#include "tools/testing/tool_test.h"

namespace {

namespace fs = std::filesystem;
using mc::sim::Bench;
using Events = std::vector<std::string>;

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v & 0xFFu);
  return b;
}

std::string pulse_event(unsigned value, std::uint64_t length_us, unsigned slots,
                        std::uint64_t at_us) {
  return "pulse " + hex2(value) + " " + std::to_string(length_us) + " us to " + hex2(slots) +
         " at " + std::to_string(at_us);
}

// The PC's port to the bench, noting after each access what the bench
// decoded from it.
class Recorder final : public mc::PortIo {
 public:
  explicit Recorder(Bench& bench) : bench_(bench), last_(bench.trace()) {
    t0_ = bench.clock().now_us();
  }

  std::uint8_t in(std::uint16_t port) override {
    const std::uint8_t v = bench_.in(port);
    note(v);
    return v;
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    if ((port & 3) == 0) data_port_ = port;
    bench_.out(port, value);
    note(-1);
  }

  Events events;

 private:
  void note(int read_value) {
    const mc::sim::Trace& t = bench_.trace();
    if (t.control_loads != last_.control_loads) {
      events.push_back("control " + hex2(bench_.control_latch()));
    }
    if (t.page_pulses != last_.page_pulses) events.push_back("page");
    const bool segment = t.segment_load_count != last_.segment_load_count;
    if (segment) {
      events.push_back(t.segment_loads.size() == t.segment_load_count
                           ? "segment " + std::to_string(t.segment_loads.back())
                           : "segment beyond the bench's record");
    } else if (t.device_writes != last_.device_writes) {
      switch (bench_.control_latch() >> 5) {
        case 1:
          events.push_back("power " + hex2(bench_.power_latch()));
          break;
        case 2:
          events.push_back("leds " + hex2(bench_.led_latch()));
          break;
        case 3:
          events.push_back("select " + hex2(bench_.select_latch()));
          break;
        default:
          events.push_back("write " + hex2(bench_.register_value(data_port_)));
      }
    }
    if (t.pulse_count != last_.pulse_count) {
      if (t.pulses.size() == t.pulse_count) {
        const mc::sim::Pulse& p = t.pulses.back();
        events.push_back(pulse_event(p.value, p.length_us, p.slots, p.start_us - t0_));
      } else {
        events.push_back("pulse beyond the bench's record");
      }
    }
    // A read is noted with the byte the PC got; a read the bench counted
    // at a write of the cycle takes the byte of the next data port read.
    for (auto n = t.device_reads - last_.device_reads; n > 0; --n) pending_.push_back("read ");
    for (auto n = t.status_reads - last_.status_reads; n > 0; --n) pending_.push_back("status ");
    if (read_value >= 0 && !pending_.empty()) {
      events.push_back(pending_.front() + hex2(static_cast<unsigned>(read_value)));
      pending_.erase(pending_.begin());
    }
    for (auto n = t.clock_edges - last_.clock_edges; n > 0; --n) events.push_back("clock");
    last_ = t;
  }

  Bench& bench_;
  mc::sim::Trace last_;
  std::uint64_t t0_ = 0;
  std::uint16_t data_port_ = 0x378;
  std::vector<std::string> pending_;
};

// What the decoder makes of a trace, in the recorder's words.
Events decode(const fs::path& vcd, const fs::path& scratch) {
  const tooltest::ProgramRun r = tooltest::run_program(
      tooltest::host_program("sigrok-cli"),
      {"-I", "vcd", "-i", vcd.string(), "-P", "memcart", "--protocol-decoder-samplenum"}, scratch,
      "", {"SIGROKDECODE_DIR=" + std::string(MC_SOURCE_DIR) + "/sigrok"}, scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Events out;
  std::istringstream lines(r.out);
  std::string line;
  const std::regex annotation(R"(^(\d+)-(\d+) memcart-1: (.*)$)");
  const std::regex hex_value(R"(0x([0-9A-F]{2}))");
  const std::regex pulse(
      R"(^programming pulse (\d+)(?:\.(\d{3}))? (ms|us): 0x([0-9A-F]{2}) to (?:slots ((?:\d ?)+)|(.*))$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, annotation)) {
      out.push_back("unreadable: " + line);
      continue;
    }
    const std::string text = m[3];
    const std::uint64_t ss = std::stoull(m[1]);
    std::smatch v;
    const bool has_value = std::regex_search(text, v, hex_value);
    const std::string value = has_value ? "0x" + v[1].str() : "";
    auto starts = [&](const char* word) { return text.rfind(word, 0) == 0; };
    if (starts("control latch ")) {
      out.push_back("control " + value);
    } else if (starts("page pulse")) {
      out.push_back("page");
    } else if (starts("power latch ")) {
      out.push_back("power " + value);
    } else if (starts("LED latch ")) {
      out.push_back("leds " + value);
    } else if (starts("select latch ")) {
      out.push_back("select " + value);
    } else if (starts("device write ")) {
      out.push_back("write " + value);
    } else if (starts("programming pulse ")) {
      std::smatch p;
      if (!std::regex_match(text, p, pulse)) {
        out.push_back("unreadable: " + line);
        continue;
      }
      std::uint64_t us = std::stoull(p[1]);
      if (p[3] == "ms") us = us * 1000 + std::stoull(p[2]);
      unsigned slots = 0;
      std::istringstream s(p[5]);
      for (int n; s >> n;) slots |= 1u << (n - 1);
      out.push_back(pulse_event(std::stoul(p[4], nullptr, 16), us, slots, ss));
    } else if (starts("device read ")) {
      out.push_back("read " + value);
    } else if (starts("status read ")) {
      out.push_back("status " + value);
    } else if (starts("segment ")) {
      std::istringstream s(text.substr(8));
      int n = -1;
      s >> n;
      out.push_back("segment " + std::to_string(n));
    } else if (starts("clock step")) {
      out.push_back("clock");
    } else {
      out.push_back("unexpected: " + text);
    }
  }
  return out;
}

// Where two records part, or "" when they are the same.
std::string first_difference(const Events& bench, const Events& decoded) {
  const std::size_t n = std::min(bench.size(), decoded.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (bench[i] != decoded[i]) {
      std::string context;
      for (std::size_t k = i >= 3 ? i - 3 : 0; k < i; ++k) context += "  " + bench[k] + "\n";
      return "event " + std::to_string(i) + ": the bench has \"" + bench[i] + "\", the decoder \"" +
             decoded[i] + "\", after\n" + context;
    }
  }
  if (bench.size() != decoded.size()) {
    return "the bench has " + std::to_string(bench.size()) + " events, the decoder " +
           std::to_string(decoded.size()) + "; the longer goes on with \"" +
           (bench.size() > n ? bench[n] : decoded[n]) + "\"";
  }
  return "";
}

std::size_t count_of(const Events& e, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      e.begin(), e.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

class DecoderTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mcdecodeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a tool's main in dir_ on the bench, with the trace in dir_/trace.vcd;
  // returns the tool's result code and the bench's record.
  template <typename Main>
  int run(Bench& bench, Main tool_main, const mc::ProgramDescriptor& program,
          std::vector<std::string> args, Events& record) {
    fs::current_path(dir_);
    bench.open_vcd((dir_ / "trace.vcd").string());
    Recorder recorder(bench);
    mc::ParallelPort port(recorder, bench.clock(), bench.bios());
    mc::ParallelPackAccess zz(port);
    mc::Frame frame;
    frame.zz = &zz;
    frame.program = &program;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = tool_main(frame, zz, static_cast<int>(args.size()), argv.data());
    record = recorder.events;
    fs::current_path(old_cwd_);
    return rc;
  }

  fs::path dir_, old_cwd_;
};

// A GEN2 pack of the given size (flags 0x5E: an EPROM pack, 0x5C: a RAM
// pack): the MAIN entry, then records of type 0x90 up to about `fill`
// bytes, then the end marker.
std::vector<std::uint8_t> pack_bytes(std::uint32_t size, std::uint32_t fill,
                                     std::uint8_t flags = 0x5E) {
  mc::sim::PackImage p(size);
  p.header(flags, static_cast<std::uint8_t>(size / 8192), {0x21, 0x03, 0x05, 0x0C, 0x1E, 0x2D})
      .directory("MAIN", 0x90);
  for (std::uint32_t i = 0; p.position() + 2 + 40 + 2 < fill; ++i) {
    std::string data(20 + i % 21, ' ');
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>('A' + (i + k) % 26);
    p.record(0x90, data);
  }
  p.end();
  std::vector<std::uint8_t> bytes = p.bytes();
  bytes.resize(p.position() + 2);
  return bytes;
}

TEST_F(DecoderTest, DumpOfA128KiBSegmentedPack) {
  Events record;
  int rc = -1;
  const std::vector<std::uint8_t> pack = pack_bytes(131072, 131072);
  {
    Bench bench;
    mc::test::BenchGuard guard(bench);
    mc::sim::PackOptions options;
    options.image = pack;
    bench.insert(0, mc::sim::PackKind::parse("eprom:128k"), options);
    rc = run(bench, mc::mcdump_main, mc::kMcdumpProgram, {"mcdump", "-s", "MASTER"}, record);
  }  // the bench ends the trace
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(fs::file_size(dir_ / "MASTER.MCI"), pack.size() + 6);

  const Events decoded = decode(dir_ / "trace.vcd", dir_);
  EXPECT_EQ(first_difference(record, decoded), "");
  // The run is what a dump of the whole segmented pack is: the status read,
  // a read of every byte, a segment load for each of the eight segments.
  EXPECT_GE(count_of(decoded, "read "), pack.size());
  EXPECT_GT(count_of(decoded, "status "), 0u);
  for (int s = 0; s < 8; ++s) {
    SCOPED_TRACE(s);
    EXPECT_NE(std::find(decoded.begin(), decoded.end(), "segment " + std::to_string(s)),
              decoded.end());
  }
  EXPECT_GT(count_of(decoded, "page"), 500u);
  EXPECT_EQ(count_of(decoded, "pulse "), 0u);
}

TEST_F(DecoderTest, PutOntoSegmentedPacksAndARamPack) {
  // Two alike 128 KiB EPROM packs whose records end just below the second
  // segment, so the new records cross into it (programming pulses, the
  // over-programming pulses, read-backs, segment loads in the write), and
  // a RAM pack beside them (-b0), which takes plain device writes.
  Events record;
  int rc = -1;
  const std::vector<std::uint8_t> pack = pack_bytes(131072, 0x3FC0);
  std::string data;
  for (int i = 0; i < 6; ++i) data += "Line " + std::to_string(i) + ";field;more\r\n";
  tooltest::spit(dir_ / "PHONE.MCT", data);
  std::vector<std::uint8_t> after1, after2, ram_before, ram_after;
  {
    Bench bench;
    mc::test::BenchGuard guard(bench);
    mc::sim::PackOptions options;
    options.image = pack;
    bench.insert(1, mc::sim::PackKind::parse("eprom:128k"), options);
    options.weak_ms[0x3FD0] = 3;  // a byte that needs more than one try
    bench.insert(2, mc::sim::PackKind::parse("eprom:128k"), options);
    mc::sim::PackOptions ram;
    ram.image = pack_bytes(8192, 0x100, 0x5C);
    bench.insert(3, mc::sim::PackKind::parse("ram:8k"), ram);
    ram_before = bench.bytes(3);
    rc = run(bench, mc::mcput_main, mc::kMcputProgram, {"mcput", "PHONE", "-s", "-f;", "-b0"},
             record);
    after1 = bench.bytes(1);
    after2 = bench.bytes(2);
    ram_after = bench.bytes(3);
  }
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(after1, after2);  // both EPROM packs took the file
  ASSERT_NE(ram_after, ram_before);

  const Events decoded = decode(dir_ / "trace.vcd", dir_);
  EXPECT_EQ(first_difference(record, decoded), "");
  EXPECT_GT(count_of(decoded, "pulse "), 100u);
  EXPECT_GT(count_of(decoded, "segment 1"), 0u);
  EXPECT_GT(count_of(decoded, "power 0x03"), 0u);
  // Pulses of more than one length (single tries and over-programming),
  // to the EPROM packs one at a time, never to the RAM pack.
  std::set<std::string> lengths, targets;
  const std::regex pulse(R"(^pulse 0x.. (\d+) us to (0x..) )");
  for (const auto& e : decoded) {
    std::smatch m;
    if (std::regex_search(e, m, pulse)) {
      lengths.insert(m[1]);
      targets.insert(m[2]);
    }
  }
  EXPECT_GE(lengths.size(), 2u);
  EXPECT_EQ(targets, (std::set<std::string>{"0x01", "0x02"}));
}

TEST_F(DecoderTest, InternalRamKindProbeAndStatusThroughTheDriver) {
  // Cycles the tools above do not make, driven through the port driver
  // itself: the internal RAM (device 6) written and read back in two banks,
  // the kind probe under master reset (a RAM pack answers 0x01), the status
  // read, a plain (short) write to an EPROM pack under programming voltage.
  Events record;
  {
    Bench bench;
    mc::test::BenchGuard guard(bench);
    mc::sim::PackOptions ram;
    ram.image = pack_bytes(8192, 0x100, 0x5C);
    bench.insert(1, mc::sim::PackKind::parse("ram:8k"), ram);
    bench.insert(2, mc::sim::PackKind::parse("eprom:8k"));
    bench.open_vcd((dir_ / "trace.vcd").string());
    Recorder recorder(bench);
    mc::ParallelPort port(recorder, bench.clock(), bench.bios());
    port.zz_port("1");
    port.zz_rdst();
    port.zz_rdst();
    port.zz_pset(1);
    port.zz_sdev(6);
    port.zz_iclw();
    for (int bank = 0; bank < 2; ++bank) {
      port.zz_sred(static_cast<std::uint16_t>(bank));
      port.zz_smr();
      port.zz_cmr();
      port.zz_wrdv(static_cast<std::uint8_t>(0x11 + bank));
      port.zz_iclt();
      port.zz_wrdv(static_cast<std::uint8_t>(0x21 + bank));
    }
    for (int bank = 0; bank < 2; ++bank) {
      port.zz_sred(static_cast<std::uint16_t>(bank));
      port.zz_smr();
      port.zz_cmr();
      port.zz_rddv();
      port.zz_iclt();
      port.zz_rddv();
      port.zz_iclt();
    }
    port.zz_sled(0x01);
    port.zz_csel(0xFE);
    port.zz_sred(0);
    port.zz_sdev(4);
    port.zz_smr();
    port.zz_rddv();  // the kind
    port.zz_cmr();
    port.zz_sled(0x02);
    port.zz_csel(0xFD);
    port.zz_cpgm();
    port.zz_pset(3);
    port.zz_sdev(4);
    port.zz_wrdv(0x5A);  // under programming voltage even a plain write programs
    port.zz_pset(0);
    record = recorder.events;
  }
  const Events decoded = decode(dir_ / "trace.vcd", dir_);
  EXPECT_EQ(first_difference(record, decoded), "");
  // What the copier sent: the RAM's bytes bank by bank, then the kind.
  Events reads;
  for (const auto& e : decoded) {
    if (e.rfind("read ", 0) == 0) reads.push_back(e);
  }
  EXPECT_EQ(reads, (Events{"read 0x11", "read 0x21", "read 0x12", "read 0x22", "read 0x01"}));
  EXPECT_EQ(count_of(decoded, "status "), 2u);
  EXPECT_EQ(count_of(decoded, "pulse 0x5A 2 us to 0x02 "), 1u);
  EXPECT_EQ(count_of(decoded, "pulse "), 1u);
}

}  // namespace
