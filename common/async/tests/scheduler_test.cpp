/*
 * Checks timers, posted work, sleeping tasks and escaped exceptions, first on a virtual clock that
 * tests move by hand, then on the real Qt loop. A FakeScheduler makes itself Scheduler::current()
 * while it lives, so free functions such as sleep and postToLoop reach it without being passed a
 * scheduler. Tests on the real loop block in a QEventLoop until a callback quits it, and a 5s
 * guard timer ends a run that would otherwise hang. Callbacks write into locals by reference, so
 * those locals must outlive the timers and tasks that use them.
 */
#include "common/async/scheduler.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QObject>
#include <QPointer>

#include <exception>
#include <stdexcept>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/async/unhandled_exception.h"
#include "common/time/monotonic_clock.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// The flag is set after the sleep, so a flag that stays false shows that the coroutine was not
// resumed.
Task<int> answerAfter(Duration delay, int value, bool* resumed) {
  co_await sleep(delay);
  *resumed = true;
  co_return value;
}

Task<void> pause(Duration delay) { co_await sleep(delay); }

class FakeSchedulerTest : public testing::Test {
 protected:
  FakeScheduler scheduler_;
  std::vector<std::string> fired_;

  // The time is read when the callback runs, not when it is made. A count of 10000 divided by 1000
  // gives "first@10", so labels are in whole milliseconds.
  std::function<void()> record(std::string name) {
    return [this, name = std::move(name)] {
      fired_.push_back(name + "@" + std::to_string(scheduler_.now().count() / 1000));
    };
  }
};

TEST_F(FakeSchedulerTest, FiresTimersInTimeThenSchedulingOrder) {
  const Timer late = scheduler_.after(30ms, record("late"));
  const Timer first = scheduler_.after(10ms, record("first"));
  const Timer second = scheduler_.after(10ms, record("second"));
  // A negative delay is due at once: it fires at 0, ahead of timers scheduled before it.
  const Timer past = scheduler_.after(-5ms, record("past"));
  Timer periodic = scheduler_.every(12ms, record("tick"));
  // Cancels between the ticks at 24 and 36, so two ticks are recorded.
  const Timer stopper = scheduler_.after(25ms, [&periodic] { periodic.cancel(); });

  // Stops one millisecond short of the 30ms timer, which must still be active.
  scheduler_.advance(29ms);
  EXPECT_TRUE(late.active());
  EXPECT_FALSE(first.active());
  // One big step still fires each timer at its own due time: "late" reads 30, while the clock ends
  // at 29 + 1000 = 1029ms.
  scheduler_.advance(1s);
  EXPECT_EQ(fired_, (std::vector<std::string>{"past@0", "first@10", "second@10", "tick@12",
                                              "tick@24", "late@30"}));
  EXPECT_EQ(scheduler_.now(), 1029ms);
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

TEST_F(FakeSchedulerTest, PeriodicTimerCancelledInsideItsCallbackStops) {
  // Declared before it is scheduled so that the callback can reach its own handle.
  Timer periodic;
  int ticks = 0;
  periodic = scheduler_.every(100ms, [&] {
    if (++ticks == 3) {
      // Assigning an empty Timer drops the running timer from within its own callback. Without
      // that, 1s would hold ten ticks of 100ms instead of three.
      periodic = Timer();
    }
  });
  scheduler_.advance(1s);
  EXPECT_EQ(ticks, 3);
}

TEST_F(FakeSchedulerTest, MonotonicClockReadsVirtualTimeAndNestingRestoresIt) {
  const WallTime start = MonotonicClock::now();
  scheduler_.advance(1500ms);
  EXPECT_EQ(MonotonicClock::now() - start, 1500ms);
  {
    FakeScheduler inner;
    EXPECT_EQ(&Scheduler::current(), &inner);
    // A new fake scheduler starts at the same wall time as the outer one did, so the 1500ms
    // already advanced outside don't show here.
    EXPECT_EQ(MonotonicClock::now(), start);
  }
  EXPECT_EQ(&Scheduler::current(), &scheduler_);
  EXPECT_EQ(MonotonicClock::now() - start, 1500ms);
}

TEST_F(FakeSchedulerTest, DeadlineEitherWay) {
  struct Case {
    Duration work;
    std::optional<int> expected;
  };
  // Work of 5s beats the 6s deadline and yields 7; work of 7s loses and yields nullopt.
  for (const Case& c : {Case{5s, 7}, Case{7s, std::nullopt}}) {
    bool resumed = false;
    Task<std::optional<int>> raced = withDeadline(answerAfter(c.work, 7, &resumed), 6s);
    scheduler_.advance(6s);
    ASSERT_TRUE(raced.done());
    EXPECT_EQ(raced.result(), c.expected);
    EXPECT_EQ(scheduler_.pendingTimers(), 0U) << "the loser left a timer behind";
    // Goes well past the 7s mark, where a losing task that was still alive would set the flag.
    scheduler_.advance(10s);
    EXPECT_EQ(resumed, c.expected.has_value()) << "a task that lost kept running";
  }
  // A task without a value races to a bool: true when it ended in time, false when the deadline
  // came first.
  Task<bool> inTime = withDeadline(pause(1s), 2s);
  Task<bool> tooLate = withDeadline(pause(3s), 2s);
  scheduler_.advance(3s);
  EXPECT_TRUE(inTime.result());
  EXPECT_FALSE(tooLate.result());
}

TEST_F(FakeSchedulerTest, CancelledDeadlineLeavesNothingBehind) {
  bool resumed = false;
  {
    Task<std::optional<int>> raced = withDeadline(answerAfter(5s, 1, &resumed), 6s);
    // One timer belongs to the 5s sleep, the other to the 6s deadline; dropping the raced task
    // must remove both.
    EXPECT_EQ(scheduler_.pendingTimers(), 2U);
  }
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
  scheduler_.advance(10s);
  EXPECT_FALSE(resumed);
}

TEST_F(FakeSchedulerTest, RunsWorkPostedFromAnotherThreadOnTheLoop) {
  std::vector<bool> onLoop;
  // The worker only posts; the vector is written on the loop thread, so it needs no lock.
  std::thread worker([&onLoop] { postToLoop([&onLoop] { onLoop.push_back(onLoopThread()); }); });
  EXPECT_TRUE(scheduler_.runUntil([&] { return !onLoop.empty(); }));
  worker.join();
  EXPECT_EQ(onLoop, std::vector<bool>{true});
}

TEST_F(FakeSchedulerTest, DrainRunsQtPostedEventsAndDeferredDeletes) {
  auto owned = std::make_unique<QObject>();
  const QPointer<QObject> watched(owned.get());
  bool invoked = false;
  // Queued before the deferred delete, so it must run first: Qt discards events still pending for
  // an object once that object is destroyed.
  QMetaObject::invokeMethod(
      owned.get(), [&invoked] { invoked = true; }, Qt::QueuedConnection);
  // Ownership passes to Qt here; keeping it in the unique_ptr would delete the object twice.
  owned.release()->deleteLater();
  scheduler_.runUntilIdle();
  EXPECT_TRUE(invoked);
  EXPECT_TRUE(watched.isNull());
}

// The real scheduler on the Qt loop, with timers short enough not to slow the suite.
TEST(QtSchedulerTest, RunsPostedWorkTimersAndSleepsOnTheLoop) {
  Scheduler& real = Scheduler::current();
  QEventLoop loop;
  std::vector<std::string> steps;
  bool slept = false;
  int ticks = 0;
  // The sleeper and the third tick may end in either order, so both call this and the later one
  // quits the loop.
  const auto quitWhenDone = [&] {
    if (slept && ticks == 3) {
      loop.quit();
    }
  };
  const Duration start = real.now();
  real.post([&] { steps.emplace_back("posted"); });
  Timer periodic;
  periodic = real.every(1ms, [&] {
    if (++ticks == 3) {
      periodic.cancel();
      quitWhenDone();
    }
  });
  // Already due when the loop starts, so only the cancel keeps its text out of the steps.
  Timer cancelled = real.after(0ms, [&] { steps.emplace_back("cancelled"); });
  cancelled.cancel();
  // Takes its data as parameters because these are copied into the coroutine frame, while captures
  // would stay in the lambda object.
  auto sleeper = [](bool* flag, std::function<void()> wake) -> Task<void> {
    co_await sleep(3ms);
    *flag = true;
    wake();
  };
  const Task<void> task = sleeper(&slept, quitWhenDone);
  // If this fires, the loop ends early and the expectations below fail instead of the suite
  // hanging.
  const Timer guard = real.after(5s, [&] { loop.quit(); });
  loop.exec();
  EXPECT_TRUE(slept);
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(real.now() - start, 3ms);
  EXPECT_EQ(steps, std::vector<std::string>{"posted"});
  EXPECT_FALSE(periodic.active());
}

// Work that keeps posting more never holds back a due timer, and still runs in posting order;
// callables too large to be kept inline run as well.
TEST(QtSchedulerTest, EndlessPostedWorkYieldsToTimersInOrder) {
  Scheduler& real = Scheduler::current();
  QEventLoop loop;
  std::vector<int> order;
  bool timerFired = false;
  std::function<void()> next = [&] {
    // Each call appends its own index, so work run in posting order yields 0, 1, 2 and so on.
    order.push_back(static_cast<int>(order.size()));
    if (!timerFired) {
      // Keeps one further call queued until the timer fires; a loop that drained posted work to
      // the end first would never reach the timer.
      real.post([&] { next(); });
    }
  };
  const Timer due = real.after(0ms, [&] {
    timerFired = true;
    const std::array<std::uint64_t, 16> large{};
    // Queued behind the last pending call, which sees the flag and posts no more, so this marker
    // of 16 * 1000 = 16000 comes last.
    real.post([&, large] {
      order.push_back(static_cast<int>(large.size()) * 1000);
      loop.quit();
    });
  });
  real.post([&] { next(); });
  const Timer guard = real.after(5s, [&] { loop.quit(); });
  loop.exec();
  ASSERT_TRUE(timerFired);
  ASSERT_GE(order.size(), 2U);
  EXPECT_EQ(order.back(), 16000);
  // With the marker gone, the rest must be an unbroken count from 0.
  order.pop_back();
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i], static_cast<int>(i));
  }
}

// Records the texts of exceptions that escape loop callbacks while it lives.
class EscapedExceptions {
 public:
  EscapedExceptions() {
    setUnhandledExceptionHook([this](std::exception_ptr escaped) {
      try {
        // Anything not derived from std::exception leaves the hook, and handleUnhandledException
        // then ends the process.
        std::rethrow_exception(std::move(escaped));
      } catch (const std::exception& exception) {
        texts.emplace_back(exception.what());
      }
    });
  }
  // The hook holds this object's address, and a copy's destructor would remove the hook while the
  // original still relied on it.
  EscapedExceptions(const EscapedExceptions&) = delete;
  EscapedExceptions& operator=(const EscapedExceptions&) = delete;
  ~EscapedExceptions() { setUnhandledExceptionHook({}); }

  std::vector<std::string> texts;
};

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// An exception escaping a timer or posted work reaches the hook; the loop, the work behind it and
// the periodic timer go on. The two run queues keep no order between each other.
TEST(SchedulerExceptionTest, EscapingCallbacksReachTheHookAndTheLoopGoesOn) {
  for (const bool real : {false, true}) {
    SCOPED_TRACE(real ? "Qt scheduler" : "fake scheduler");
    const EscapedExceptions escaped;
    // Filled in the first pass only; while it is empty, Scheduler::current() is the real one.
    std::optional<FakeScheduler> fake;
    if (!real) {
      fake.emplace();
    }
    Scheduler& scheduler = Scheduler::current();
    QEventLoop loop;
    std::vector<std::string> ran;
    int ticks = 0;
    Timer periodic = scheduler.every(1ms, [&] {
      // Ticks 1 and 2 throw, which accounts for the two "tick" texts; tick 3 shows the timer
      // survived them and then stops it.
      if (++ticks <= 2) {
        fail("tick");
      }
      periodic.cancel();
      loop.quit();
    });
    const Timer once = scheduler.after(0ms, [] { fail("timer"); });
    scheduler.post([] { fail("posted"); });
    scheduler.post([&] { ran.emplace_back("posted after"); });
    // Goes through the other run queue, so each queue gets a throwing call followed by one that
    // must still run.
    postToLoop([] { fail("from a thread"); });
    postToLoop([&] { ran.emplace_back("from a thread after"); });
    if (real) {
      const Timer guard = scheduler.after(5s, [&] { loop.quit(); });
      loop.exec();
    } else {
      fake->advance(10ms);
    }
    EXPECT_EQ(ticks, 3);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"from a thread after", "posted after"}));
    std::vector<std::string> texts = escaped.texts;
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"from a thread", "posted", "tick", "tick", "timer"}));
  }
}

TEST(PostedWorkTest, KeepsSmallAndLargeCallablesAndDestroysEachOnce) {
  const auto token = std::make_shared<int>(0);
  {
    PostedWork small = [token] { ++*token; };
    std::array<std::shared_ptr<int>, 8> many;
    many.fill(token);
    PostedWork large = [many] { *many[0] += 10; };
    PostedWork moved = std::move(small);
    EXPECT_FALSE(small);
    moved();
    // Destroys the large callable without running it, so its 10 is never added.
    large = std::move(moved);
    large();
    // The small callable ran twice, once through each holder: 0 + 1 + 1 = 2.
    EXPECT_EQ(*token, 2);
  }
  // A capture that leaked would leave the count above 1.
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace common
