// SPDX-License-Identifier: GPL-2.0-or-later
// MCPUT and MCPUTS on a copier that misbehaves: each fault of the bench,
// what the built program reports for it (exit status, status labels, log,
// message) and what each pack holds afterwards, against a run without
// faults. One table for every link: where the serial copier meets a fault
// elsewhere (its controller's bus cycles are fewer than the PC's port
// accesses) or reports it otherwise, the case says so for each link.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/testing/fault_table.h"
#include "tools/testing/tool_test.h"

namespace {

using namespace tooltest;

// Seven 8 KiB EPROM packs and a RAM pack in slot 8; 80 lines of 24
// characters, so that the writing of one pack takes some 100,000 port
// accesses and three blocks, and a fault timed by accesses or exchanges
// lands inside it.
constexpr int kPacks = 8;

void fault_bench(const BenchDir& b) {
  for (int slot = 1; slot < kPacks; ++slot) b.insert(slot, fresh_pack());
  b.insert(kPacks, fresh_pack(1, 0x5C), "ram:8k");
  Lines lines;
  for (int i = 0; i < 80; ++i)
    lines.push_back("LINE " + std::to_string(10 + i) + " ABCDEFGHIJKLMNOPQ");
  spit(b.work / "DATA.MCT", dos_lines(lines));
}

std::vector<Bytes> packs(const BenchDir& b) { return b.packs(1, kPacks); }

// A bench as the template's, faults and the files of work/ included.
void copy_bench(const BenchDir& from, const BenchDir& to) { to.copy_all(from); }

std::vector<std::string> logged_results(const BenchDir& b) {
  return tooltest::logged_results(b.work / "LOG.MPL");
}

// What a pack must hold after the run: as before it, as the run without
// faults leaves it, or cut off between the two (some new bytes, every
// byte old or new, and neither all old nor all new).
enum Held { kOld, kNew, kCut };

class McputFaults : public ::testing::TestWithParam<Link> {};

TEST_P(McputFaults, EachFaultEndsWithItsResultAndNoPackClaimsBytesItLacks) {
  const std::string program = GetParam().program("mcput");
  const std::vector<std::string> args{"DATA", "-b0", "-t", "-lLOG"};
  BenchDir start;
  fault_bench(start);
  const std::vector<Bytes> before = packs(start);
  std::vector<Bytes> after;
  {
    BenchDir clean;
    copy_bench(start, clean);
    const ProgramRun r = clean.run(program, args, " ");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    after = packs(clean);
    EXPECT_EQ(logged_results(clean), std::vector<std::string>(kPacks, "0"));
  }

  struct Outcome {
    int status;
    std::vector<std::string> results;  // logged per slot; empty: no log lines
    std::string labels;                // the status row; empty: none shown
    std::string message;               // in the last screen; empty: none
    std::vector<Held> held;            // slots 1-8
    bool off = true;                   // the packs are left switched off
  };
  const std::string G = "  GOOD ", W = " FWRIT ", V = " FVERY ", H = " BHEAD ";
  const std::vector<FaultCase<Outcome>> cases = {
      {"a pack pulled while it is written fails alone",
       {{kParallel, {"pull=3:210000"}}, {kSerial, {"pull=3:45000"}}},
       {},
       {{1,
         {"0", "0", "-7", "0", "0", "0", "0", "0"},
         status_row({G, G, W, G, G, G, G, G}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kNew, kCut, kNew, kNew, kNew, kNew, kNew}}}},
      {"a pack pulled after the check fails untouched",
       {{kParallel, {"pull=5:60000"}}, {kSerial, {"pull=5:20000"}}},
       {},
       {{1,
         {"0", "0", "0", "0", "-7", "0", "0", "0"},
         status_row({G, G, G, G, W, G, G, G}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kNew, kNew, kNew, kOld, kNew, kNew, kNew}}}},
      // The serial copier has no parallel cable to lose: its controller
      // stops answering.
      {"a copier that stops answering while slot 2 is written",
       {{kParallel, {"unplug=150000"}}, {kSerial, {"vanish=88"}}},
       {},
       {{1,
         {"0", "-7", "-7", "-7", "-7", "-7", "-7", "-7"},
         status_row({G, W, W, W, W, W, W, W}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kCut, kOld, kOld, kOld, kOld, kOld, kOld},
         false}}},  // the PC cannot switch off a copier it no longer reaches
      {"a copier that never answers",
       {{kParallel, {"unplug=0"}}, {kSerial, {"silent"}}},
       {},
       {{241,
         {"-15", "-15", "-15", "-15", "-15", "-15", "-15", "-15"},
         "",
         "ERROR: Copier not present",
         {kOld, kOld, kOld, kOld, kOld, kOld, kOld, kOld}}}},
      {"a supply too late for every try",
       {{"vpp=30"}},
       {},
       {{1,
         {"-7", "-7", "-7", "-7", "-7", "-7", "-7", "0"},
         status_row({W, W, W, W, W, W, W, G}),
         "FINISHED WRITING TO PAK(S)",
         {kOld, kOld, kOld, kOld, kOld, kOld, kOld, kNew}}}},
      {"a supply late by less than the tries",
       {{"vpp=3"}},
       {},
       {{0,
         {"0", "0", "0", "0", "0", "0", "0", "0"},
         status_row({G, G, G, G, G, G, G, G}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kNew, kNew, kNew, kNew, kNew, kNew, kNew}}}},
      // Faults behind the start of the free space, which the scan reads
      // erased, in the middle of the records that go there.
      {"a stuck byte of the RAM pack",
       {{"stuck=8:0x200:0x41"}},
       {},
       {{kParallel,
         {1,
          {"0", "0", "0", "0", "0", "0", "0", "-11"},
          status_row({G, G, G, G, G, G, G, V}),
          "FINISHED WRITING TO PAK(S)",
          {kNew, kNew, kNew, kNew, kNew, kNew, kNew, kCut}}},
        // The serial copier compares each block as it writes it: the byte
        // fails the write, not the checksum.
        {kSerial,
         {1,
          {"0", "0", "0", "0", "0", "0", "0", "-7"},
          status_row({G, G, G, G, G, G, G, W}),
          "FINISHED WRITING TO PAK(S)",
          {kNew, kNew, kNew, kNew, kNew, kNew, kNew, kCut}}}}},
      {"a dirty contact where slot 3 is written",
       {{"flip=3:0x200:0x10"}},
       {},
       {{1,
         {"0", "0", "-7", "0", "0", "0", "0", "0"},
         status_row({G, G, W, G, G, G, G, G}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kNew, kCut, kNew, kNew, kNew, kNew, kNew}}}},
      // Faults at the start of the free space: it does not read erased,
      // so the end the scan found may be one misread inside live records.
      {"a stuck byte where the free space starts",
       {{"stuck=8:40:0x41"}},
       {},
       {{1,
         {"0", "0", "0", "0", "0", "0", "0", "-10"},
         status_row({G, G, G, G, G, G, G, "  BAD  "}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kNew, kNew, kNew, kNew, kNew, kNew, kOld}}}},
      {"a dirty contact 255 bytes behind the end marker",
       {{"flip=3:276:0x10"}},
       {},
       {{1,
         {"0", "0", "-10", "0", "0", "0", "0", "0"},
         status_row({G, G, "  BAD  ", G, G, G, G, G}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kNew, kOld, kNew, kNew, kNew, kNew, kNew}}}},
      {"a dirty contact 256 bytes behind it: written and found",
       {{"flip=3:277:0x10"}},
       {},
       {{1,
         {"0", "0", "-7", "0", "0", "0", "0", "0"},
         status_row({G, G, W, G, G, G, G, G}),
         "FINISHED WRITING TO PAK(S)",
         {kNew, kNew, kCut, kNew, kNew, kNew, kNew, kNew}}}},
      {"a dirty contact in a header, with -e",
       {{"flip=1:0"}},
       {"-e"},
       {{1,
         {"-8", "0", "0", "0", "0", "0", "0", "0"},
         status_row({H, G, G, G, G, G, G, G}),
         "FINISHED WRITING TO PAK(S)",
         {kOld, kNew, kNew, kNew, kNew, kNew, kNew, kNew}}}},
      {"a dirty contact in a header, without -e",
       {{"flip=1:0"}},
       {},
       {{1,
         {"-8", "-4", "-4", "-4", "-4", "-4", "-4", "-4"},
         status_row({H, G, G, G, G, G, G, G}),
         "REPLACE/REMOVE BAD MEMCART(S)",
         {kOld, kOld, kOld, kOld, kOld, kOld, kOld, kOld}}}},
  };
  const FaultRun run{start, twins("mcput"), args, " "};
  run_fault_cases(
      GetParam(), run, cases, [&](const BenchDir& b, const ProgramRun& r, const Outcome& o) {
        expect_run_end(r, b.work / "LOG.MPL", {o.status, o.results, o.labels, o.message});
        EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
        EXPECT_EQ(b.switched_off(), o.off);

        const std::vector<Bytes> now = packs(b);
        for (int i = 0; i < kPacks; ++i) {
          SCOPED_TRACE("slot " + std::to_string(i + 1));
          const std::size_t s = static_cast<std::size_t>(i);
          switch (o.held[s]) {
            case kOld:
              EXPECT_EQ(now[s], before[s]);
              break;
            case kNew:
              EXPECT_EQ(now[s], after[s]);
              break;
            case kCut:
              EXPECT_TRUE(old_or_new_bytes(before[s], after[s], now[s]));
              EXPECT_NE(now[s], before[s]);
              EXPECT_NE(now[s], after[s]);
              break;
          }
        }
      });
}

// The log's lines of slots 1-8: result and record count.
std::vector<std::pair<std::string, int>> logged_lines(const fs::path& log) {
  std::vector<std::pair<std::string, int>> out;
  const Lines lines = split_dos_lines(slurp(log));
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::size_t tab = lines[i].find('\t');
    out.emplace_back(lines[i].substr(0, tab), std::stoi(lines[i].substr(tab + 1)));
  }
  return out;
}

// A break (Ctrl-C at a moment counted in the bench's accesses) in the
// middle of a run: each log line says what its pack holds. A pack written
// whole is GOOD with all its records, the pack being written when the break
// came is -13 with the records it holds whole at most, and a pack not
// reached is -4 and untouched. The pack the break cut is then refused by
// every reader of records: mcget extracts only its whole records and logs
// -10, and mcput does not write to it.
TEST_P(McputFaults, ABreakLogsEachPackAsItStandsAndTheCutOneIsReadByNoOne) {
  const Link link = GetParam();
  const std::vector<std::string> args{"DATA", "-b0", "-t", "-lLOG"};
  BenchDir start;
  fault_bench(start);
  const std::vector<Bytes> before = packs(start);
  std::vector<Bytes> after;
  {
    BenchDir clean;
    copy_bench(start, clean);
    ASSERT_EQ(clean.run(link.program("mcput"), args, " ").status, 0);
    after = packs(clean);
  }
  const Lines data = split_dos_lines(slurp(start.work / "DATA.MCT"));
  const int records = static_cast<int>(data.size());

  using Results = std::vector<std::string>;
  const std::string G = "0", B = "-13", N = "-4";
  const std::vector<FaultCase<Results>> cases = {
      {"while the packs are scanned",
       {{kParallel, {"break=30000"}}, {kSerial, {"break=10000"}}},
       {},
       {{Results(kPacks, B)}}},
      {"while slot 1 is written",
       {{kParallel, {"break=90000"}}, {kSerial, {"break=25000"}}},
       {},
       {{Results{B, N, N, N, N, N, N, N}}}},
      {"while slot 3 is written",
       {{kParallel, {"break=200000"}}, {kSerial, {"break=50000"}}},
       {},
       {{Results{G, G, B, N, N, N, N, N}}}},
      {"while slot 6 is written",
       {{kParallel, {"break=400000"}}, {kSerial, {"break=90000"}}},
       {},
       {{Results{G, G, G, G, G, B, N, N}}}},
      // Not a break: the pack pulled in the middle of its write fails
      // alone, and what it holds is read as a cut one.
      {"slot 3 pulled while it is written",
       {{kParallel, {"pull=3:210000"}}, {kSerial, {"pull=3:45000"}}},
       {},
       {{Results{G, G, "-7", G, G, G, G, G}}}},
  };
  const FaultRun run{start, twins("mcput"), args, " "};
  run_fault_cases(link, run, cases, [&](const BenchDir& b, const ProgramRun& r, const Results& o) {
    // A break ends the run; a pulled pack only fails.
    const bool pulled = std::find(o.begin(), o.end(), "-7") != o.end();
    EXPECT_EQ(r.status, pulled ? 1 : 243) << r.out << r.err;
    const auto logged = logged_lines(b.work / "LOG.MPL");
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(kPacks));
    const std::vector<Bytes> now = packs(b);
    std::vector<int> cut;
    for (int i = 0; i < kPacks; ++i) {
      SCOPED_TRACE("slot " + std::to_string(i + 1));
      const std::size_t s = static_cast<std::size_t>(i);
      const auto& [result, count] = logged[s];
      EXPECT_EQ(result, o[s]);
      if (result == G) {
        EXPECT_EQ(count, records);
        EXPECT_EQ(now[s], after[s]);
      } else if (result == N) {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(now[s], before[s]);
      } else {
        EXPECT_LE(count, records);
        EXPECT_TRUE(old_or_new_bytes(before[s], after[s], now[s]));
        if (now[s] != before[s] && now[s] != after[s]) cut.push_back(i + 1);
      }
    }
    b.fault({"--clear"});
    for (const int slot : cut) {
      SCOPED_TRACE("cut slot " + std::to_string(slot));
      const std::size_t s = static_cast<std::size_t>(slot - 1);
      // Only the cut pack is read: its file is DATA.MCT.
      const fs::path out = b.root / "out";
      fs::create_directories(out);
      const std::string mask = "-w" + std::to_string(1 << (slot - 1));
      const ProgramRun got =
          b.run(link.program("mcget"), {dos(out / "DATA"), mask, "-s", "-lGLOG"}, " ");
      EXPECT_EQ(got.status, 1) << got.out << got.err;
      EXPECT_NE(got.err.find("Bad structure on pak"), std::string::npos) << got.err;
      EXPECT_EQ(tooltest::logged_results(b.work / "GLOG.MGL")[s], "-10");
      const Lines lines = split_dos_lines(slurp(out / "DATA.MCT"));
      ASSERT_LE(lines.size(), data.size());
      EXPECT_EQ(lines, Lines(data.begin(), data.begin() + static_cast<long>(lines.size())));
      const ProgramRun put = b.run(link.program("mcput"), {"DATA", mask, "-s", "-lLOG"}, " ");
      EXPECT_EQ(put.status, 1) << put.out << put.err;
      EXPECT_NE(put.err.find("Bad structure on pak"), std::string::npos) << put.err;
      EXPECT_EQ(logged_results(b)[s], "-10");
      EXPECT_EQ(b.bytes(slot), now[s]);
    }
    if (o == Results{G, G, B, N, N, N, N, N} || pulled) {
      EXPECT_EQ(cut, std::vector<int>{3}) << "the break or the pull comes in the middle of slot 3";
    }
  });
}

// A contact that misreads one byte of the record chain, the same at every
// read: the walk then finds an end that is not the pack's. A head that no
// writer makes (a length or type byte 0xFF beside the end marker), or a
// record that ends in erased bytes at the end marker it leads to, is a
// broken structure: that pack is not written (-10) and the others are.
TEST_P(McputFaults, AChainMisreadTheSameAtEveryReadIsABrokenStructure) {
  const std::string program = GetParam().program("mcput");
  const std::vector<std::string> args{"DATA", "-b0", "-t", "-lLOG"};
  constexpr int kChainPacks = 3;
  // Records from 0x20, the first of length 8, the last of length 9 at
  // 212; the end marker at 0xDF.
  PackImage held;
  held.dir("MAIN", 0x90).dir("OLD", 0x91);
  for (char c = 'A'; c <= 'R'; ++c) held.rec(0x91, std::string("RECORD ") + c);
  held.rec(0x91, "LAST ONE.");
  ASSERT_EQ(held.here(), 0xDFu);
  held.end();
  BenchDir start;
  for (int slot = 1; slot <= kChainPacks; ++slot) start.insert(slot, held);
  spit(start.work / "DATA.MCT", dos_lines({"ALPHA", "BRAVO"}));
  const std::vector<Bytes> before = start.packs(1, kChainPacks);
  std::vector<Bytes> after;
  {
    BenchDir clean;
    clean.copy_all(start);
    ASSERT_EQ(clean.run(program, args, " ").status, 0);
    after = clean.packs(1, kChainPacks);
  }

  struct Outcome {
    std::string result;  // slot 1's, logged
    bool written;        // slot 1 holds the file
  };
  const std::vector<FaultCase<Outcome>> cases = {
      {"the end marker's second byte: a record of length 0xFF",
       {{"flip=1:0xE0"}},
       {},
       {{"-10", false}}},
      {"... its top bit: a record of length 0xFF", {{"flip=1:0xE0:0x80"}}, {}, {{"-10", false}}},
      {"a length byte read one more: the walk ends behind erased bytes",
       {{"flip=1:0x20"}},
       {},
       {{"-10", false}}},
      {"the last length byte read one less: a type byte 0xFF",
       {{"flip=1:212"}},
       {},
       {{"-10", false}}},
      {"the last length byte read 16 more: over the end marker",
       {{"flip=1:212:0x10"}},
       {},
       {{"-10", false}}},
      {"a type byte read as 0xFF", {{"flip=1:0x21:0x6E"}}, {}, {{"-10", false}}},
      {"a byte inside a record's data leaves the chain whole",
       {{"flip=1:0x25"}},
       {},
       {{"0", true}}},
  };
  const FaultRun run{start, twins("mcput"), args, " "};
  run_fault_cases(GetParam(), run, cases,
                  [&](const BenchDir& b, const ProgramRun& r, const Outcome& o) {
                    // A pack left alone is a pack that failed.
                    EXPECT_EQ(r.status, o.result == "0" ? 0 : 1) << r.out << r.err;
                    std::vector<std::string> results(8, "-3");  // slots 4-8 empty
                    results[0] = o.result;
                    results[1] = results[2] = "0";
                    EXPECT_EQ(logged_results(b), results);
                    const std::vector<Bytes> now = b.packs(1, kChainPacks);
                    EXPECT_EQ(now[0], o.written ? after[0] : before[0]);
                    EXPECT_EQ(now[1], after[1]);
                    EXPECT_EQ(now[2], after[2]);
                  });
}

// A contact that misreads one byte the same at every read, so that the
// verify, reading with the same fault, would accept what it led to: the
// patterns where the walk still reaches an end. Each would have written
// over live records (a RAM pack takes any byte anywhere), put the new
// file's records into another file's type, or marked the MAIN entry
// deleted (an EPROM takes the mark's cleared bits, and its read-back
// through the fault gives the mark as written). The checks before writing
// find each: the space behind the end the walk found does not read erased,
// two live entries name one type, a record of the file stands before the
// file's entry. Nothing is written to the pack.
TEST_P(McputFaults, AConsistentMisreadThatStillReachesAnEndIsABrokenStructure) {
  const std::string program = GetParam().program("mcput");
  const std::vector<std::string> args{"DATA", "-w1", "-lLOG"};
  struct Outcome {
    std::string result;  // slot 1's, logged
    Bytes held;          // what the pack holds afterwards; empty: as before
  };
  // RAM packs (flags 0x5C). Records from 32 on; 0xFF 0xFF inside record
  // data, as a binary field.
  PackImage held(1, 0x5C);
  held.dir("MAIN", 0x90).dir("OLD", 0x91);
  const std::uint32_t first = held.here();
  held.rec(0x91, std::string("\xff\xff"
                             "AB"))
      .rec(0x91, "CD");
  const std::uint32_t second = held.here();
  held.rec(0x91, "EF")
      .rec(0x91, std::string("GHI\xff\xff"
                             "J"))
      .end();
  // A pack with the file DATA of type 0x91 and MAIN's entry at 10.
  const auto named_pack = [](std::uint8_t flags) {
    PackImage p(1, flags);
    p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, "OLD LINE").end();
    return p;
  };
  const PackImage named = named_pack(0x5E), named_ram = named_pack(0x5C);
  const std::vector<FaultCase<Outcome>> cases = {
      {"a length byte 4 read as 0: an end marker inside the record's data",
       {{"flip=1:" + std::to_string(first) + ":0x04"}},
       {},
       {{"-10", {}}}},
      {"a type 0x91 read as 0x81: an entry of 9 bytes walks into the next record",
       {{"flip=1:" + std::to_string(second + 1) + ":0x10"}},
       {},
       {{"-10", {}}}},
      {"an entry's type 0x91 read as 0x90: two live entries name MAIN's type",
       {{"flip=1:31:0x01"}},
       {},
       {{"-10", {}}}},
  };
  const std::vector<FaultCase<Outcome>> replacing = {
      {"MAIN's entry type read as the file's: a record of it before its entry",
       {{"flip=1:11:0x10"}},
       {},
       {{"-10", {}}}},
  };
  struct Pack {
    const PackImage* image;
    const char* kind;
    const std::vector<FaultCase<Outcome>>* cases;
  };
  for (const Pack& pack : {Pack{&held, "ram:8k", &cases}, Pack{&named, "eprom:8k", &replacing},
                           Pack{&named_ram, "ram:8k", &replacing}}) {
    SCOPED_TRACE(pack.kind);
    BenchDir start;
    start.insert(1, *pack.image, pack.kind);
    spit(start.work / "DATA.MCT", dos_lines({"ALPHA", "BRAVO"}));
    const FaultRun run{start, twins("mcput"), args, " "};
    run_fault_cases(GetParam(), run, *pack.cases,
                    [&](const BenchDir& b, const ProgramRun& r, const Outcome& o) {
                      EXPECT_EQ(r.status, 1) << r.out << r.err;
                      EXPECT_NE(r.err.find("Bad structure on pak"), std::string::npos) << r.err;
                      EXPECT_EQ(logged_results(b)[0], o.result);
                      Bytes want = o.held.empty() ? pack.image->bytes : o.held;
                      want.resize(b.bytes(1).size(), 0xFF);
                      EXPECT_EQ(b.bytes(1), want);
                    });
  }
}

// Noise on the reads: whatever a run reports, a pack it reports GOOD holds
// exactly what a run without faults writes.
TEST_P(McputFaults, UnderNoiseAPackReportedGoodHoldsTheFile) {
  const std::string program = GetParam().program("mcput");
  // One read in a thousand: among these seeds are some where a pack's
  // walk to its end was misled.
  constexpr int kSeeds = 10, kPpm = 1000;
  BenchDir start;
  // Packs that hold a file of 60 records already: a long walk to their end.
  PackImage held;
  held.dir("MAIN", 0x90).dir("OLD", 0x91);
  for (int i = 0; i < 60; ++i) held.rec(0x91, "RECORD " + std::to_string(i));
  held.end();
  for (int slot = 1; slot <= kPacks; ++slot) start.insert(slot, held);
  spit(start.work / "DATA.MCT", dos_lines({"ALPHA", "BRAVO", "CHARLIE"}));
  const NoiseTally t =
      noise_runs(start, kPacks, kPpm, kSeeds, copy_bench, [&](const BenchDir& b, bool faulty) {
        const std::vector<std::string> args =
            faulty ? std::vector<std::string>{"DATA", "-b0", "-e", "-lLOG"}
                   : std::vector<std::string>{"DATA", "-b0", "-lLOG"};
        const ProgramRun r = b.run(program, args, " ");
        EXPECT_EQ(r.status, status_of_packs(logged_results(b))) << r.out << r.err;
        EXPECT_FALSE(fs::exists(b.work / "TEMPREC.MPT"));
        return logged_results(b);
      });
  // The noise is strong enough to spoil some packs and leave most.
  EXPECT_GT(t.failed, 0);
  EXPECT_GT(t.good, t.failed) << t.good << " " << t.failed;
}

INSTANTIATE_TEST_SUITE_P(Links, McputFaults, ::testing::ValuesIn(kLinks), link_name);

}  // namespace
