#include "common/async/scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cassert>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/async/unhandled_exception.h"
#include "common/time/monotonic_clock.h"

namespace common {
namespace {

Scheduler* installedScheduler = nullptr;

// The production scheduler. Every timer is precise: the 50 ms senders must not drift by the 5 %
// a coarse timer allows.
class QtScheduler final : public Scheduler {
 public:
  QtScheduler() { clock_.start(); }
  ~QtScheduler() override {
    for (auto& entry : timers_) {
      entry.second.timer->disconnect();
    }
  }

  [[nodiscard]] Duration now() const override {
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(clock_.nsecsElapsed()));
  }

 protected:
  // A wake-up is due from the moment it is posted until its drain ends or it is discarded unrun
  // (posted to an application that is gone).
  void wakeUp() override { postWakeUp(); }

  void schedule(std::uint64_t id, Duration delay, Duration period,
                std::function<void()> callback) override {
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(period == Duration::zero());
    timer->setInterval(roundUp(delay));
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id] { fire(id); });
    Entry& entry = timers_[id];
    entry.period = period;
    entry.callback = std::make_shared<std::function<void()>>(std::move(callback));
    entry.timer = std::move(timer);
    entry.timer->start();
  }

  void unschedule(std::uint64_t id) noexcept override {
    const auto it = timers_.find(id);
    if (it != timers_.end()) {
      retire(std::move(it->second.timer));
      timers_.erase(it);
    }
  }

  [[nodiscard]] bool isScheduled(std::uint64_t id) const override { return timers_.contains(id); }

 private:
  struct Entry {
    Duration period{0};
    std::shared_ptr<std::function<void()>> callback;
    std::unique_ptr<QTimer> timer;
  };

  static std::chrono::milliseconds roundUp(Duration duration) {
    return std::chrono::ceil<std::chrono::milliseconds>(duration);
  }

  // A timer may be cancelled from inside its own timeout; Qt deletes it once that has returned.
  static void retire(std::unique_ptr<QTimer> timer) noexcept {
    timer->stop();
    timer->disconnect();
    timer.release()->deleteLater();
  }

  void fire(std::uint64_t id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) {
      return;
    }
    const auto callback = it->second.callback;
    if (it->second.period == Duration::zero()) {
      retire(std::move(it->second.timer));
      timers_.erase(it);
    }
    runGuarded(*callback);
  }

  // The Qt event that drains the run queue. At most two live at once (the one draining and the
  // next), so they come from a pool of two and a wake-up allocates nothing.
  class WakeUpEvent final : public QEvent {
   public:
    explicit WakeUpEvent(QtScheduler& scheduler) : QEvent(type()), scheduler_(scheduler) {}
    WakeUpEvent(const WakeUpEvent&) = delete;
    WakeUpEvent& operator=(const WakeUpEvent&) = delete;
    ~WakeUpEvent() override {
      if (scheduler_.wakeUp_ == this) {
        scheduler_.clearWakeUp();
      }
    }

    static QEvent::Type type() {
      static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
      return registered;
    }

    static void* operator new(std::size_t size) {
      for (Slot& slot : pool) {
        if (!slot.used && size <= sizeof(slot.storage)) {
          slot.used = true;
          return slot.storage;
        }
      }
      return ::operator new(size);
    }
    static void operator delete(void* pointer) noexcept {
      for (Slot& slot : pool) {
        if (pointer == slot.storage) {
          slot.used = false;
          return;
        }
      }
      ::operator delete(pointer);
    }

   private:
    struct Slot {
      alignas(std::max_align_t) std::byte storage[64];
      bool used;
    };
    static inline Slot pool[2] = {};

    QtScheduler& scheduler_;
  };

  class WakeUpReceiver final : public QObject {
   public:
    explicit WakeUpReceiver(QtScheduler& scheduler) : scheduler_(scheduler) {}
    bool event(QEvent* event) override {
      if (event->type() != WakeUpEvent::type()) {
        return QObject::event(event);
      }
      scheduler_.drain();
      return true;
    }

   private:
    QtScheduler& scheduler_;
  };

  // Posts one Qt event that drains the run queue; none while one is on its way.
  void postWakeUp() {
    assert(QCoreApplication::instance() != nullptr);
    if (!receiver_) {
      receiver_ = std::make_unique<WakeUpReceiver>(*this);
    }
    // Qt owns a posted event and deletes it once delivered or discarded.
    auto event = std::make_unique<WakeUpEvent>(*this);
    wakeUp_ = event.get();
    setWakeUpDue(true);
    QCoreApplication::postEvent(receiver_.get(), event.release());
  }

  void clearWakeUp() noexcept {
    wakeUp_ = nullptr;
    setWakeUpDue(false);
  }

  // Runs at most one slice, work posted meanwhile included, then yields to the timers and sockets
  // behind the next wake-up. Work posted while the slice runs needs no wake-up of its own.
  void drain() {
    for (std::size_t ran = 0; ran < kSlice && hasWork(); ++ran) {
      PostedWork work = takeWork();
      runGuarded(work);
    }
    clearWakeUp();
    if (hasWork()) {
      postWakeUp();
    }
  }

  static constexpr std::size_t kSlice = 256;

  QElapsedTimer clock_;
  std::unordered_map<std::uint64_t, Entry> timers_;
  // Before the receiver: a wake-up still posted to it ends, and clears this, with it.
  const WakeUpEvent* wakeUp_ = nullptr;
  std::unique_ptr<WakeUpReceiver> receiver_;
};

}  // namespace

void detail::postToCurrent(PostedWork&& work) {
  Scheduler& scheduler = Scheduler::current();
  currentRunQueue = &scheduler;
  scheduler.post(std::move(work));
}

void postToLoop(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  assert(app != nullptr);
  QMetaObject::invokeMethod(
      app, [work = std::move(work)] { runGuarded(work); }, Qt::QueuedConnection);
}

bool onLoopThread() noexcept {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

Timer::Timer(Timer&& other) noexcept
    : link_(std::exchange(other.link_, {})), id_(std::exchange(other.id_, 0)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    link_ = std::exchange(other.link_, {});
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Timer::cancel() noexcept {
  if (const auto link = link_.lock()) {
    link->scheduler->unschedule(id_);
  }
  link_.reset();
}

bool Timer::active() const {
  const auto link = link_.lock();
  return link && link->scheduler->isScheduled(id_);
}

Scheduler::Scheduler()
    : link_(std::make_shared<detail::SchedulerLink>(detail::SchedulerLink{this})) {}

Scheduler::~Scheduler() {
  uninstall();
  if (detail::currentRunQueue == this) {
    detail::currentRunQueue = nullptr;
  }
}

Scheduler& Scheduler::current() {
  if (installedScheduler != nullptr) {
    return *installedScheduler;
  }
  static QtScheduler real;
  return real;
}

Timer Scheduler::after(Duration delay, std::function<void()> callback) {
  return start(std::max(delay, Duration::zero()), Duration::zero(), std::move(callback));
}

Timer Scheduler::every(Duration period, std::function<void()> callback) {
  const Duration positive = std::max(period, Duration(1));
  return start(positive, positive, std::move(callback));
}

Timer Scheduler::start(Duration delay, Duration period, std::function<void()> callback) {
  assert(onLoopThread() || QCoreApplication::instance() == nullptr);
  const std::uint64_t id = ++lastTimerId_;
  schedule(id, delay, period, std::move(callback));
  return Timer(link_, id);
}

void Scheduler::install(bool drivesClock) {
  assert(!installed_);
  previous_ = installedScheduler;
  installedScheduler = this;
  detail::currentRunQueue = this;
  installed_ = true;
  drivesClock_ = drivesClock;
  if (drivesClock_) {
    MonotonicClock::setElapsedSource([this] { return now(); });
  }
}

void Scheduler::uninstall() noexcept {
  if (!installed_) {
    return;
  }
  assert(installedScheduler == this && "schedulers are uninstalled in reverse order");
  installedScheduler = previous_;
  detail::currentRunQueue = previous_;
  installed_ = false;
  if (drivesClock_) {
    Scheduler* previous = previous_;
    if (previous != nullptr && previous->drivesClock_) {
      MonotonicClock::setElapsedSource([previous] { return previous->now(); });
    } else {
      MonotonicClock::setElapsedSource({});
    }
  }
}

Task<void> Scheduler::forwardVoidOutcome(Task<void> task, Completer<bool> outcome) {
  co_await task;
  outcome.complete(true);
}

Task<bool> Scheduler::withDeadline(Task<void> task, Duration limit) {
  if (task.done()) {
    co_return true;
  }
  const Completer<bool> outcome;
  TaskScope race;
  race.spawn(forwardVoidOutcome(std::move(task), outcome));
  const Timer deadline = after(limit, [outcome] { outcome.complete(false); });
  const bool finished = co_await outcome;
  co_return finished;
}

}  // namespace common
