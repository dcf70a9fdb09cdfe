#include "common/testing/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "common/async/fake_scheduler.h"

namespace common {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  auto* fake = dynamic_cast<FakeScheduler*>(&Scheduler::current());
  for (;;) {
    if (fake != nullptr) {
      fake->runUntilIdle();
    }
    if (done()) {
      return true;
    }
    if (clock.elapsed() >= limit.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
}

}  // namespace common
