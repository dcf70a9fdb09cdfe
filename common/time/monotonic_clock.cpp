/*
 * Adds an elapsed time, from the installed source or else the steady clock, to a fixed wall-clock
 * anchor. Anchor and stopwatch start are set together at the first call of either method, and
 * changing the source keeps both.
 */
#include "common/time/monotonic_clock.h"

namespace common {
namespace {

struct ClockState {
  WallTime anchor = wallNow();
  std::chrono::steady_clock::time_point stopwatchStart = std::chrono::steady_clock::now();
  MonotonicClock::ElapsedSource source;
};

ClockState& state() {
  static ClockState clock;
  return clock;
}

}  // namespace

WallTime MonotonicClock::now() {
  ClockState& clock = state();
  if (clock.source) {
    return clock.anchor + clock.source();
  }
  return clock.anchor + std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - clock.stopwatchStart);
}

void MonotonicClock::setElapsedSource(ElapsedSource source) { state().source = std::move(source); }

}  // namespace common
