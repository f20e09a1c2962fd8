// SPDX-License-Identifier: GPL-2.0-or-later
// Real-time running while real hardware is driven: the program's memory
// locked (no page fault in the middle of a programming pulse) and the
// process scheduled first-in first-out at a real-time priority (no other
// process between the end of a wait and the port write that ends a
// pulse). Taken where the system permits it; where it does not, the run
// goes on as before and says so once on standard error.
#pragma once

#include <cstdio>
#include <string>

namespace mc {

// The system calls the hold makes; the host's by default, a stand-in in
// tests. Each returns 0 or an errno value.
class RealtimeSystem {
 public:
  virtual ~RealtimeSystem() = default;
  // Locks the pages mapped now and, with future, those mapped later.
  virtual int lock_memory(bool future) = 0;
  virtual int unlock_memory() = 0;
  // Whether pages mapped later may be locked too: the locked-memory limit
  // is unlimited, or the process is privileged. Otherwise an allocation
  // that passed the limit would fail.
  virtual bool may_lock_future() = 0;
  virtual int get_scheduler(int& policy, int& priority) = 0;
  virtual int set_scheduler(int policy, int priority) = 0;
};
RealtimeSystem& host_realtime_system();

// Taken on construction, given back by release() or the destructor: the
// scheduling the process had before comes back, and the memory is
// unlocked.
class RealtimeHold {
 public:
  // The priority asked for: above every ordinary process, low among the
  // real-time ones (the kernel's own threads stay ahead of it).
  static constexpr int kPriority = 10;

  // program: the name in the message; out: where the message goes.
  explicit RealtimeHold(const std::string& program, RealtimeSystem& system = host_realtime_system(),
                        std::FILE* out = stderr);
  ~RealtimeHold();
  RealtimeHold(const RealtimeHold&) = delete;
  RealtimeHold& operator=(const RealtimeHold&) = delete;

  void release();
  bool memory_locked() const { return locked_; }
  bool realtime() const { return realtime_; }

 private:
  RealtimeSystem& system_;
  bool locked_ = false;
  bool realtime_ = false;
  int old_policy_ = 0;
  int old_priority_ = 0;
};

}  // namespace mc
