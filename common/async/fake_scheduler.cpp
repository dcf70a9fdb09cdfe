/*
 * Drives timers and posted work by hand on a virtual clock. One map orders timers by due time and
 * then by a running order number; the other finds a timer's current key and callback by its id, so
 * both must change together. Advancing drains posted work, jumps the clock to the next due timer,
 * runs it and drains again. The other two entry points drain work without moving virtual time.
 */
#include "common/async/fake_scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <cassert>

#include "common/async/unhandled_exception.h"

namespace common {
namespace {

// Clears a re-entry flag however the scope is left.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag) {
    assert(!flag_ && "advance() and runUntilIdle() do not nest");
    flag_ = true;
  }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  ~FlagGuard() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

FakeScheduler::FakeScheduler() {
  setWakeUpDue(true);
  install(true);
}

FakeScheduler::~FakeScheduler() { uninstall(); }

// Qt's own posted events count as posted work, deleteLater() included: a drain stands for the
// return to the event loop.
bool FakeScheduler::runPosted() {
  bool ran = false;
  for (;;) {
    QCoreApplication::sendPostedEvents();
    // Deferred deletes need a call of their own, since the general one leaves them for an event
    // loop that does not run here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!hasWork()) {
      return ran;
    }
    auto work = takeWork();
    runGuarded(work);
    ran = true;
  }
}

void FakeScheduler::advance(Duration step) {
  const FlagGuard guard(advancing_);
  // A negative step counts as zero, so the clock never runs backwards.
  const Duration target = now_ + std::max(step, Duration::zero());
  runPosted();
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    const auto [key, id] = *queue_.begin();
    queue_.erase(queue_.begin());
    const auto found = byId_.find(id);
    assert(found != byId_.end());
    now_ = key.first;
    // The shared pointer keeps the callback alive while it runs, even if it cancels its own timer.
    const auto callback = found->second.second.callback;
    if (found->second.second.period > Duration::zero()) {
      // Queued again before the callback runs, so the callback can cancel it. With a 2 s period
      // from zero, advance(5s) fires at 2 and 4 and leaves 6 queued.
      const Key next{now_ + found->second.second.period, ++lastOrder_};
      found->second.first = next;
      queue_.emplace(next, id);
    } else {
      byId_.erase(found);
    }
    runGuarded(*callback);
    runPosted();
  }
  now_ = target;
  runPosted();
}

void FakeScheduler::runUntilIdle() {
  const FlagGuard guard(advancing_);
  runPosted();
}

bool FakeScheduler::runUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds realLimit) {
  const FlagGuard guard(advancing_);
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    runPosted();
    if (done()) {
      return true;
    }
    const auto left = realLimit - std::chrono::milliseconds(waited.elapsed());
    if (left <= std::chrono::milliseconds::zero()) {
      return false;
    }
    // Wakes the wait below when no other thread posts in time.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(left);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void FakeScheduler::schedule(std::uint64_t id, Duration delay, Duration period,
                             std::function<void()> callback) {
  const Key key{now_ + delay, ++lastOrder_};
  queue_.emplace(key, id);
  byId_.emplace(
      id, std::make_pair(
              key, Entry{period, std::make_shared<std::function<void()>>(std::move(callback))}));
}

void FakeScheduler::unschedule(std::uint64_t id) noexcept {
  // An id no longer held, such as a one-shot already fired, is ignored.
  const auto found = byId_.find(id);
  if (found != byId_.end()) {
    queue_.erase(found->second.first);
    byId_.erase(found);
  }
}

bool FakeScheduler::isScheduled(std::uint64_t id) const { return byId_.contains(id); }

}  // namespace common
