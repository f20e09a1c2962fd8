// SPDX-License-Identifier: GPL-2.0-or-later
// What a bench directory records beyond the bench itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mc::sim {

// The copier's power state (0-3) when the bench in dir was last saved, or
// nothing when bench.json does not record one. An opened bench always
// starts powered off; this tells how the last run left the copier.
// Throws BenchError naming bench.json when it cannot be read.
std::optional<int> saved_power_state(const std::string& dir);

// What the copier of the bench in dir refused (writes its packs did not
// take, and why) up to the last save, oldest first; empty when it refused
// nothing. An opened bench carries this record on in its trace.
std::vector<std::string> saved_refusals(const std::string& dir);

// How this program waits for a bench that another one holds: it says so
// once on standard error ("WHO: the simulated bench DIR is in use by ...;
// waiting up to N s for it"), tries again every few milliseconds, and gives
// up with a BenchError after MCLOCKWAIT seconds (default 30; 0: at once).
struct HoldWait {
  std::string who = "mcrig";   // the program named in the notice
  std::function<void()> poll;  // called while waiting; may throw (a break)
  // Where the notice goes, a whole line; standard error when not given.
  std::function<void(const std::string&)> notice;
};
void set_hold_wait(const HoldWait& wait);

// The way this thread alone waits while the object lives, over what
// set_hold_wait gave the program: for a program's commands carried out in
// a thread of another (mcrig's in a test), whose notice is its own.
class ThreadHoldWait {
 public:
  explicit ThreadHoldWait(HoldWait wait);
  ~ThreadHoldWait();
  ThreadHoldWait(const ThreadHoldWait&) = delete;
  ThreadHoldWait& operator=(const ThreadHoldWait&) = delete;

 private:
  HoldWait wait_;
  const HoldWait* outer_;
};

}  // namespace mc::sim
