#pragma once

#include <QTimer>

#include <memory>
#include <vector>

namespace bench {

// The idle floor of a connected station: precise timers at the periods its own work runs at
// (three 50 ms streams, the 100 ms tick, the 1 s heartbeat), each doing nothing. They run on the
// calling thread's loop while the returned timers live.
inline std::vector<std::unique_ptr<QTimer>> startBareTimers() {
  std::vector<std::unique_ptr<QTimer>> timers;
  for (const int period : {50, 50, 50, 100, 1000}) {
    auto& timer = timers.emplace_back(std::make_unique<QTimer>());
    timer->setTimerType(Qt::PreciseTimer);
    timer->callOnTimeout([] {});
    timer->start(period);
  }
  return timers;
}

}  // namespace bench
