#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/async/completer.h"
#include "common/async/post.h"
#include "common/async/task.h"

namespace common {

// Scheduler time: microseconds since the scheduler started. Any coarser std::chrono duration
// converts to it implicitly (500ms, 6s).
using Duration = std::chrono::microseconds;

class Scheduler;

namespace detail {
struct SchedulerLink {
  Scheduler* scheduler;
};
}  // namespace detail

// The RAII handle of a callback scheduled with after() or every(): destroying it or cancel()
// unschedules the callback, also from inside the callback itself. Safe after the scheduler is
// gone.
class [[nodiscard]] Timer {
 public:
  Timer() = default;
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel() noexcept;
  // Whether the callback is still due: a one-shot timer that fired is no longer active.
  [[nodiscard]] bool active() const;

 private:
  friend class Scheduler;
  Timer(std::weak_ptr<detail::SchedulerLink> link, std::uint64_t id) noexcept
      : link_(std::move(link)), id_(id) {}

  std::weak_ptr<detail::SchedulerLink> link_;
  std::uint64_t id_ = 0;
};

// The loop's clock, timers and deferred work. Production code uses Scheduler::current(): the
// process-wide real scheduler on QTimer/QElapsedTimer, or the FakeScheduler a test installed.
// Loop thread only.
class Scheduler : public detail::RunQueue {
 public:
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  virtual ~Scheduler();

  [[nodiscard]] static Scheduler& current();

  [[nodiscard]] virtual Duration now() const = 0;

  // Runs `callback` once after `delay` / every `period` (first after one period) until the
  // handle is cancelled. A non-positive delay is due on a later turn; a period is at least 1 us.
  [[nodiscard]] Timer after(Duration delay, std::function<void()> callback);
  [[nodiscard]] Timer every(Duration period, std::function<void()> callback);

  class SleepAwaiter {
   public:
    SleepAwaiter(Scheduler& scheduler, Duration delay) noexcept
        : scheduler_(&scheduler), delay_(delay) {}

    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      timer_ = scheduler_->after(delay_, [handle] { handle.resume(); });
    }
    void await_resume() noexcept { timer_ = {}; }

   private:
    Scheduler* scheduler_;
    Duration delay_;
    Timer timer_;
  };

  // `co_await scheduler.sleep(d)`: resumes after `d`; a cancelled sleeper leaves no timer.
  [[nodiscard]] SleepAwaiter sleep(Duration delay) noexcept { return {*this, delay}; }

  // The task's result, or nothing when `limit` passed first. The first outcome wins; a task that
  // loses is cancelled, so work that must outlive the deadline belongs in a TaskScope.
  template <typename T>
  Task<std::optional<T>> withDeadline(Task<T> task, Duration limit);
  // For a task without result: true when it finished in time.
  Task<bool> withDeadline(Task<void> task, Duration limit);

 protected:
  Scheduler();

  // A periodic timer has a positive `period`; a one-shot timer has zero.
  virtual void schedule(std::uint64_t id, Duration delay, Duration period,
                        std::function<void()> callback) = 0;
  virtual void unschedule(std::uint64_t id) noexcept = 0;
  [[nodiscard]] virtual bool isScheduled(std::uint64_t id) const = 0;

  // Makes this the current scheduler (and, for `drivesClock`, the source of MonotonicClock)
  // until uninstall(); installs nest.
  void install(bool drivesClock);
  void uninstall() noexcept;

 private:
  friend class Timer;

  Timer start(Duration delay, Duration period, std::function<void()> callback);

  template <typename T>
  static Task<void> forwardOutcome(Task<T> task, Completer<std::optional<T>> outcome);
  static Task<void> forwardVoidOutcome(Task<void> task, Completer<bool> outcome);

  std::shared_ptr<detail::SchedulerLink> link_;
  std::uint64_t lastTimerId_ = 0;
  Scheduler* previous_ = nullptr;
  bool installed_ = false;
  bool drivesClock_ = false;
};

// Shorthands on Scheduler::current().
[[nodiscard]] inline Scheduler::SleepAwaiter sleep(Duration delay) {
  return Scheduler::current().sleep(delay);
}
template <typename T>
Task<std::optional<T>> withDeadline(Task<T> task, Duration limit) {
  return Scheduler::current().withDeadline(std::move(task), limit);
}
inline Task<bool> withDeadline(Task<void> task, Duration limit) {
  return Scheduler::current().withDeadline(std::move(task), limit);
}

template <typename T>
Task<void> Scheduler::forwardOutcome(Task<T> task, Completer<std::optional<T>> outcome) {
  auto result = co_await task;
  outcome.complete(std::optional<T>(std::move(result)));
}

template <typename T>
Task<std::optional<T>> Scheduler::withDeadline(Task<T> task, Duration limit) {
  if (task.done()) {
    co_return std::optional<T>(task.takeResult());
  }
  const Completer<std::optional<T>> outcome;
  TaskScope race;
  race.spawn(forwardOutcome(std::move(task), outcome));
  const Timer deadline = after(limit, [outcome] { outcome.complete(std::nullopt); });
  auto result = co_await outcome;
  co_return result;
}

}  // namespace common
