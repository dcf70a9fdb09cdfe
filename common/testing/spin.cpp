/*
 * Waits in tests by turning the Qt event loop until a condition holds or real time runs out. The
 * settling wait takes its condition from the list of live checks, and the two stepping functions
 * alternate it with the caller's advance of virtual time, so that work set off by one step has
 * landed before the next.
 */
#include "common/testing/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <vector>

#include "common/async/fake_scheduler.h"

namespace common {
namespace {

// The live checks; tests make and end them on the loop thread only.
std::vector<const QuietCheck*>& liveChecks() {
  static std::vector<const QuietCheck*> checks;
  return checks;
}

}  // namespace

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  auto* fake = dynamic_cast<FakeScheduler*>(&Scheduler::current());
  for (;;) {
    // Posted work runs before the look at `done`, so the condition already sees its results.
    if (fake != nullptr) {
      fake->runUntilIdle();
    }
    if (done()) {
      return true;
    }
    // Tested after `done`, so even a limit of zero gives the condition one look.
    if (clock.elapsed() >= limit.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
}

QuietCheck::QuietCheck(std::function<bool()> quiet) : quiet_(std::move(quiet)) {
  liveChecks().push_back(this);
}

QuietCheck::~QuietCheck() { std::erase(liveChecks(), this); }

bool settle(std::chrono::milliseconds limit) {
  return spinUntil(
      [] {
        const std::vector<const QuietCheck*>& checks = liveChecks();
        // With no live check this holds at once, and settling ends at its first look.
        return std::all_of(checks.begin(), checks.end(),
                           [](const QuietCheck* check) { return check->quiet(); });
      },
      limit);
}

bool runSettled(const std::function<void(std::chrono::microseconds)>& advance,
                const std::function<bool()>& done, std::chrono::microseconds step,
                std::chrono::microseconds limit) {
  // Looks come at 0, 4, 8 and 12 for a step of 4 and a limit of 10: the last step may pass the
  // limit, and `done` is still asked after it.
  for (std::chrono::microseconds elapsed{0};; elapsed += step) {
    if (!settle()) {
      return false;
    }
    if (done()) {
      return true;
    }
    if (elapsed >= limit) {
      return false;
    }
    advance(step);
  }
}

bool advanceSettled(const std::function<void(std::chrono::microseconds)>& advance,
                    std::chrono::microseconds step, std::chrono::microseconds span) {
  for (std::chrono::microseconds elapsed{0}; elapsed < span; elapsed += step) {
    if (!settle()) {
      return false;
    }
    // The last step is cut to fit: a span of 10 in steps of 4 advances by 4, 4 and 2.
    advance(std::min(step, span - elapsed));
  }
  return settle();
}

}  // namespace common
