// The realisations of PackAccess that the contract suite runs over, each on
// a simulated bench of its own. A link joins the suite with one entry in
// kRealisations.
#pragma once

#include <memory>
#include <ostream>
#include <span>

#include "link/serial/serial_devices.h"
#include "link/serial/serial_pack_access.h"
#include "pack/pack_access.h"
#include "link/parallel/tests/bench_rig.h"
#include "platform/tty_host.h"
#include "sim/bench.h"
#include "sim/serial_copier.h"
#include "sim/testing/bench_guard.h"

namespace mc::test {

// A PackAccess with its connection open, the bench it drives (packs are
// put in and read back there) and the bench's guard.
class LinkUnderTest {
 public:
  virtual ~LinkUnderTest() = default;
  virtual sim::Bench& bench() = 0;
  virtual PackAccess& zz() = 0;
  virtual BenchGuard& guard() = 0;
};

// A contract test whose behaviour the link's own design sets otherwise,
// and why; the link's own tests hold those cases.
struct Difference {
  const char* test;
  const char* why;
};

struct Realisation {
  const char* name;
  std::unique_ptr<LinkUnderTest> (*make)(const sim::BenchConfig& config);
  // The size index of a read type taken from the header is the copier's
  // (serial): only the type's other bits are the contract's.
  bool copier_size_index = false;
  // The copier writes the fresh-pack image of sizing itself, so the PC's
  // write position stays where it was (serial).
  bool copier_writes_fresh_image = false;
  std::span<const Difference> differs = {};
};
inline void PrintTo(const Realisation& r, std::ostream* os) { *os << r.name; }

// The parallel port driver on the bench: the pack tests' own rig.
class ParallelLink final : public LinkUnderTest {
 public:
  explicit ParallelLink(const sim::BenchConfig& config) : rig_(config) {}
  sim::Bench& bench() override { return rig_.bench; }
  PackAccess& zz() override { return rig_.zz; }
  BenchGuard& guard() override { return rig_.guard; }

 private:
  BenchRig rig_;
};

// The serial link to the bench's serial copier, whose controller works on a
// pseudo-terminal pair in bench time; the link opened on COM1.
class SerialLinkUnderTest final : public LinkUnderTest {
 public:
  explicit SerialLinkUnderTest(const sim::BenchConfig& config) : bench_(config) {
    zz_.zz_port("1");
  }
  sim::Bench& bench() override { return bench_; }
  PackAccess& zz() override { return zz_; }
  BenchGuard& guard() override { return guard_; }

 private:
  sim::Bench bench_;
  std::unique_ptr<sim::SerialCopier> copier_ = sim::SerialCopier::open(bench_);
  TtyHost host_;
  SerialDevices dev_{bench_.clock(), *copier_, {copier_->path(), copier_->path()}, host_};
  SerialPackAccess zz_{dev_};
  BenchGuard guard_{bench_};
};

// Where the serial copier's controller, not the PC, does the work.
inline constexpr Difference kSerialDifferences[] = {
    {"LogOnTakesAlikeTargetsAndKeepsTheReadSide",
     "an empty target does not fail a serial log-on; it only is no good target"},
    {"WritingReachesEveryTargetAcrossPagesAndSegments",
     "the serial copier learns its targets' types from its own log-on or sizing, which this "
     "test leaves out; progress comes once a block"},
    {"ATargetThatNeverTakesAByteIsDroppedAndTheOthersGoOn",
     "a serial write fails the whole block for a target that did not take it, and the caller "
     "drops the target"},
    {"WhenTheOnlyTargetFailsWritingStopsAtThatByte",
     "the serial copier programs whole blocks; the PC cannot stop at a byte"},
    {"PageCopyMovesBothPositions", "a serial page copy leaves the PC's write position as it was"},
    {"CopyRebuildsTheHeaderCopiesTheDataAndVerifiesIt",
     "programming thousands of bytes in one page copy takes the copier longer than the ten "
     "seconds the PC waits for the reply of one exchange"},
    {"VerifyMarksOnlyTheTargetThatDiffers",
     "the serial copier compares by itself; the PC's byte-level check has no command"},
    {"CompareAndSumReadFromThePosition",
     "the serial copier compares by itself; the PC's byte-level check has no command"},
};

inline const Realisation kRealisations[] = {
    {"Parallel",
     [](const sim::BenchConfig& config) -> std::unique_ptr<LinkUnderTest> {
       return std::make_unique<ParallelLink>(config);
     }},
    {"Serial",
     [](const sim::BenchConfig& config) -> std::unique_ptr<LinkUnderTest> {
       return std::make_unique<SerialLinkUnderTest>(config);
     },
     true, true, kSerialDifferences},
};

}  // namespace mc::test
