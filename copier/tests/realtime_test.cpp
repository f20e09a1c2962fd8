// SPDX-License-Identifier: GPL-2.0-or-later
// The real-time hold of the hardware back end over a stand-in for the
// system calls: what it takes, what it says when the system refuses, and
// that the process gets its old scheduling back and its memory unlocked.
#include "copier/realtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/capture_file.h"

namespace {

// Records the calls; each call fails with its errno when one is set.
class FakeSystem final : public mc::RealtimeSystem {
 public:
  // Each value is returned directly as the call's result, with 0 for success; the global errno is
  // not touched.
  int lock_error = 0, get_error = 0, set_error = 0;
  bool future_allowed = true;
  std::vector<std::string> calls;
  // The simulated process's current scheduling: get_scheduler reads it and a successful
  // set_scheduler overwrites it, so a test can see what is in force after the hold ends.
  int policy = SCHED_OTHER, priority = 0;
  bool locked = false;

  int lock_memory(bool future) override {
    calls.push_back(future ? "lock current+future" : "lock current");
    if (lock_error == 0) locked = true;
    return lock_error;
  }
  int unlock_memory() override {
    calls.push_back("unlock");
    locked = false;
    return 0;
  }
  // Not recorded in calls, so the lock attempt itself stays the first entry.
  bool may_lock_future() override { return future_allowed; }
  int get_scheduler(int& p, int& prio) override {
    calls.push_back("get");
    p = policy;
    prio = priority;
    return get_error;
  }
  int set_scheduler(int p, int prio) override {
    // The label goes by policy alone: SCHED_FIFO with priority 10 gives "set fifo 10", anything
    // else counts as a restore. The attempt is recorded even if it then fails, but policy and
    // priority stay unchanged.
    calls.push_back(p == SCHED_FIFO ? "set fifo " + std::to_string(prio) : "set old");
    if (set_error != 0) return set_error;
    policy = p;
    priority = prio;
    return 0;
  }
};

TEST(RealtimeHold, TakesWhatTheSystemPermitsAndSaysOnceWhatItRefused) {
  struct Case {
    const char* name;
    int lock_error, get_error, set_error;
    bool future_allowed;
    bool locked, realtime;
    const char* message;  // "" when nothing is said
  };
  // The expected texts carry the system's own wording for each errno, ENOMEM giving "Cannot
  // allocate memory". In "scheduling unreadable" set_error is 0, so the failed read alone must
  // keep real-time off.
  const Case cases[] = {
      {"all permitted", 0, 0, 0, true, true, true, ""},
      {"no memory lock", ENOMEM, 0, 0, true, false, true,
       "mcput: running without locked memory (memory lock: Cannot allocate memory); waits may run "
       "long\n"},
      {"no real-time priority", 0, 0, EPERM, true, true, false,
       "mcput: running without real-time priority (real-time priority: Operation not "
       "permitted); waits may run long\n"},
      {"scheduling unreadable", 0, EINVAL, 0, true, true, false,
       "mcput: running without real-time priority (real-time priority: Invalid argument); "
       "waits may run long\n"},
      {"neither", EPERM, 0, EPERM, false, false, false,
       "mcput: running without locked memory and real-time priority (memory lock: Operation "
       "not permitted; real-time priority: Operation not permitted); waits may run long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    sys.lock_error = c.lock_error;
    sys.get_error = c.get_error;
    sys.set_error = c.set_error;
    sys.future_allowed = c.future_allowed;
    // Differs from the fake's default SCHED_OTHER, so restoring a fixed default instead of the
    // saved policy would fail the check below.
    sys.policy = SCHED_BATCH;
    sys.priority = 0;
    mc::CaptureFile err;
    // The stream owns a duplicate descriptor, so fclose below flushes and closes it while err.fd
    // stays open.
    std::FILE* out = fdopen(dup(err.fd), "w");
    ASSERT_NE(out, nullptr);
    {
      // The inner scope ends the hold before its stream is closed and before the restored state is
      // checked.
      mc::RealtimeHold hold("mcput", sys, out);
      EXPECT_EQ(hold.memory_locked(), c.locked);
      EXPECT_EQ(hold.realtime(), c.realtime);
      EXPECT_EQ(sys.locked, c.locked);
      if (c.realtime) {
        EXPECT_EQ(sys.policy, SCHED_FIFO);
        EXPECT_EQ(sys.priority, mc::RealtimeHold::kPriority);
      }
      EXPECT_EQ(sys.calls.front(), c.future_allowed ? "lock current+future" : "lock current");
    }
    std::fclose(out);
    EXPECT_EQ(err.text(), c.message);
    // Afterwards the process is as it was before.
    EXPECT_FALSE(sys.locked);
    EXPECT_EQ(sys.policy, SCHED_BATCH);
    // Only what was taken is given back.
    const auto count = [&](const std::string& call) {
      return std::count(sys.calls.begin(), sys.calls.end(), call);
    };
    EXPECT_EQ(count("unlock"), c.locked ? 1 : 0);
    EXPECT_EQ(count("set old"), c.realtime ? 1 : 0);
  }
}

TEST(RealtimeHold, ReleaseGivesBackOnceAndEarly) {
  FakeSystem sys;
  sys.policy = SCHED_OTHER;
  // No error is set in the fake, so there is no refusal to report and no stream is supplied.
  mc::RealtimeHold hold("mcdump", sys, nullptr);
  ASSERT_TRUE(hold.realtime());
  hold.release();
  EXPECT_FALSE(hold.realtime());
  EXPECT_FALSE(hold.memory_locked());
  EXPECT_EQ(sys.policy, SCHED_OTHER);
  EXPECT_FALSE(sys.locked);
  hold.release();
  // Scheduling is given back before memory, the reverse of taking. A second release that acted
  // again would add entries here.
  const std::vector<std::string> expect = {"lock current+future", "get", "set fifo 10", "set old",
                                           "unlock"};
  EXPECT_EQ(sys.calls, expect);
}

}  // namespace
