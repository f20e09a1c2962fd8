// How long the host clock's 1 ms wait really takes, the wait a programming
// pulse on real hardware lasts: minimum, mean, 99th percentile and maximum
// over many waits, first at the process's ordinary priority, then with
// the hardware back end's real-time hold (memory locked, SCHED_FIFO) when
// the system permits it. Host time, in microseconds.
//   wait_bench [WAITS]   (default 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "copier/realtime.h"
#include "platform/clock.h"

namespace {

void measure(const char* label, int waits) {
  mc::HostClock clock;
  std::vector<double> us(static_cast<std::size_t>(waits));
  for (double& u : us) {
    const auto t0 = std::chrono::steady_clock::now();
    clock.wait_ms(1);
    u = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  std::sort(us.begin(), us.end());
  const double mean = std::accumulate(us.begin(), us.end(), 0.0) / us.size();
  const std::size_t p99 = std::min(us.size() - 1, static_cast<std::size_t>(us.size() * 0.99));
  std::printf("%-28s min %8.1f  mean %8.1f  p99 %8.1f  max %8.1f  (us, %d waits)\n", label,
              us.front(), mean, us[p99], us.back(), waits);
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
