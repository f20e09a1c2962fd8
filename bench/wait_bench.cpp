// SPDX-License-Identifier: GPL-2.0-or-later
// How long the host clock's waits really take: the 1 ms wait a
// programming pulse on real hardware lasts, and beside it the 1 us and
// 9 us I/O recovery pauses between port writes (mean over asked: 1.0 is
// exact). Minimum, mean, 99th percentile and maximum over many waits,
// first at the process's ordinary priority, then with the hardware back
// end's real-time hold (memory locked, SCHED_FIFO) when the system
// permits it. Host time, in microseconds.
//   wait_bench [WAITS]   (default 2000)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "copier/realtime.h"
#include "platform/clock.h"

namespace {

// One wait: n microseconds (pauses) or n milliseconds.
struct Wait {
  const char* name;
  std::uint32_t n;
  bool ms;
  double asked_us() const { return ms ? n * 1000.0 : n; }
};
constexpr Wait kWaits[] = {{.name = "1 ms", .n = 1, .ms = true},
                           {.name = "1 us", .n = 1, .ms = false},
                           {.name = "9 us", .n = 9, .ms = false}};

void measure(const char* label, int waits) {
  mc::HostClock clock;
  std::printf("%s\n", label);
  for (const Wait& w : kWaits) {
    // The pauses are short: many more of them in the same time.
    const int count = w.ms ? waits : waits * 50;
    std::vector<double> us(static_cast<std::size_t>(count));
    for (double& u : us) {
      const auto t0 = std::chrono::steady_clock::now();
      if (w.ms) {
        clock.wait_ms(w.n);
      } else {
        clock.wait_us(w.n);
      }
      u = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    std::sort(us.begin(), us.end());
    const double mean = std::accumulate(us.begin(), us.end(), 0.0) / us.size();
    const std::size_t p99 = std::min(us.size() - 1, static_cast<std::size_t>(us.size() * 0.99));
    const std::size_t p50 = us.size() / 2;
    std::printf(
        "  %-5s min %9.3f  median %9.3f  mean %9.3f (x%.3f)  p99 %9.3f  max %9.1f  (us, %d "
        "waits)\n",
        w.name, us.front(), us[p50], mean, mean / w.asked_us(), us[p99], us.back(), count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int waits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  measure("ordinary priority", waits);
  mc::RealtimeHold hold("wait_bench");
  if (!hold.realtime() && !hold.memory_locked()) {
    std::printf("%-28s not permitted here\n", "real-time hold");
    return 0;
  }
  measure(hold.realtime() ? (hold.memory_locked() ? "SCHED_FIFO, memory locked" : "SCHED_FIFO")
                          : "memory locked only",
          waits);
  return 0;
}
