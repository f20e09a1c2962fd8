// SPDX-License-Identifier: GPL-2.0-or-later
// The real-time hold over the host's system calls.
#include "copier/realtime.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mc {

namespace {

// Locks the process's memory and runs it under SCHED_FIFO while a RealtimeHold is in force. The
// constructor tries the two independently through a RealtimeSystem, notes in locked_ and realtime_
// what it got, and prints one line about what was refused. release undoes only what those two
// flags record. The host's version of the system calls turns each failure into its errno value.
class HostRealtimeSystem final : public RealtimeSystem {
 public:
  int lock_memory(bool future) override {
    return ::mlockall(MCL_CURRENT | (future ? MCL_FUTURE : 0)) == 0 ? 0 : errno;
  }
  int unlock_memory() override { return ::munlockall() == 0 ? 0 : errno; }
  bool may_lock_future() override {
    rlimit limit{};
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
    return ::geteuid() == 0;
  }
  int get_scheduler(int& policy, int& priority) override {
    // The return value is the policy itself, so only a negative one is a failure; policy then
    // holds that negative value and must not be used.
    policy = ::sched_getscheduler(0);
    if (policy < 0) return errno;
    sched_param param{};
    if (::sched_getparam(0, &param) != 0) return errno;
    priority = param.sched_priority;
    return 0;
  }
  int set_scheduler(int policy, int priority) override {
    sched_param param{};
    param.sched_priority = priority;
    return ::sched_setscheduler(0, policy, &param) == 0 ? 0 : errno;
  }
};

}  // namespace

RealtimeSystem& host_realtime_system() {
  static HostRealtimeSystem system;
  return system;
}

RealtimeHold::RealtimeHold(const std::string& program, RealtimeSystem& system, std::FILE* out)
    : system_(system) {
  std::string refused;
  if (const int err = system_.lock_memory(system_.may_lock_future()); err == 0) {
    locked_ = true;
  } else {
    refused = std::string("memory lock: ") + std::strerror(err);
  }
  int err = system_.get_scheduler(old_policy_, old_priority_);
  // Tried only once the old policy and priority have been read, since release needs them to put
  // the scheduling back.
  if (err == 0) err = system_.set_scheduler(SCHED_FIFO, kPriority);
  if (err == 0) {
    realtime_ = true;
  } else {
    if (!refused.empty()) refused += "; ";
    refused += std::string("real-time priority: ") + std::strerror(err);
  }
  if (!refused.empty() && out != nullptr) {
    // At least one of the two was refused here, so locked_ alone means that the priority is
    // missing, and realtime_ alone that the lock is.
    std::fprintf(out, "%s: running without %s (%s); waits may run long\n", program.c_str(),
                 locked_     ? "real-time priority"
                 : realtime_ ? "locked memory"
                             : "locked memory and real-time priority",
                 refused.c_str());
    std::fflush(out);
  }
}

RealtimeHold::~RealtimeHold() { release(); }

void RealtimeHold::release() {
  // Clearing each flag makes a second call, such as the destructor's after an early release, do
  // nothing.
  if (realtime_) {
    system_.set_scheduler(old_policy_, old_priority_);
    realtime_ = false;
  }
  if (locked_) {
    system_.unlock_memory();
    locked_ = false;
  }
}

}  // namespace mc
