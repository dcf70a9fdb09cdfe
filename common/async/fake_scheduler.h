#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "common/async/scheduler.h"

namespace common {

// Virtual time for tests. While it lives it is Scheduler::current() and the source of
// MonotonicClock (which then reads its anchor plus now()); its destructor restores the previous
// scheduler. Nothing runs by itself: advance() and runUntilIdle() run timers and posted work,
// including work posted to the loop from other threads and Qt's posted events (deleteLater()
// too), without an event loop.
//
//   TEST(Requester, RetriesAfterFiveSeconds) {
//     common::FakeScheduler scheduler;
//     ... start the flow ...
//     scheduler.advance(5s);
//   }
class FakeScheduler final : public Scheduler {
 public:
  FakeScheduler();
  ~FakeScheduler() override;

  [[nodiscard]] Duration now() const override { return now_; }

  // Moves virtual time forward by `step`, firing due timers in time order (equal times in the
  // order they were scheduled) and running all posted work before each timer and at the end.
  void advance(Duration step);
  // Runs posted work, and the work it posts, until none is left; time stands still.
  void runUntilIdle();
  // Runs posted work until `done()` holds, waiting in real time for work that other threads
  // post, for at most `realLimit`. Returns whether `done()` held.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realLimit = std::chrono::seconds(10));

  // Timers still scheduled (a cancelled sleeper or timer leaves none).
  [[nodiscard]] std::size_t pendingTimers() const noexcept { return byId_.size(); }

 protected:
  // Never called: the test drains posted work itself.
  void wakeUp() override {}
  void schedule(std::uint64_t id, Duration delay, Duration period,
                std::function<void()> callback) override;
  void unschedule(std::uint64_t id) noexcept override;
  [[nodiscard]] bool isScheduled(std::uint64_t id) const override;

 private:
  struct Entry {
    Duration period;
    std::shared_ptr<std::function<void()>> callback;
  };
  using Key = std::pair<Duration, std::uint64_t>;

  bool runPosted();

  Duration now_{0};
  std::map<Key, std::uint64_t> queue_;
  std::map<std::uint64_t, std::pair<Key, Entry>> byId_;
  std::uint64_t lastOrder_ = 0;
  bool advancing_ = false;
};

}  // namespace common
