#pragma once

#include <chrono>
#include <functional>

#include "common/time/iso_time.h"

namespace common {

// The clock of all link timing: the UTC wall time read once at first use plus the time elapsed on
// a monotonic stopwatch since then. It never goes backwards and ignores later wall-clock changes.
class MonotonicClock {
 public:
  MonotonicClock() = delete;

  [[nodiscard]] static WallTime now();

  // Where the elapsed time comes from: the stopwatch by default; the scheduler installs its own so
  // that tests can run virtual time. An empty function restores the stopwatch. Set on the event
  // loop's thread before the clock is read elsewhere.
  using ElapsedSource = std::function<std::chrono::microseconds()>;
  static void setElapsedSource(ElapsedSource source);
};

}  // namespace common
