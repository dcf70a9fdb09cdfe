/*
 * Runs coroutines that wait on a Completer or a RemoteCompleter while the test pumps the
 * FakeScheduler by hand. A task made by awaitInto runs at once up to its co_await; if the
 * completer is still open it suspends there, and completing it only queues the resumption. A test
 * therefore has to run the scheduler before it reads the log. The Task must also stay in a
 * variable, because destroying a suspended one cancels the wait.
 */
#include "common/async/completer.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/fake_scheduler.h"

namespace common {
namespace {

using namespace std::chrono_literals;

struct Resumption {
  std::string name;
  int value;
  bool onLoop;
};

// The name and the completer are taken by value so that they live in the coroutine frame across
// the suspension. The log is only pointed to and must outlive the task.
Task<void> awaitInto(std::string name, Completer<int> completer, std::vector<Resumption>* log) {
  const int value = co_await completer;
  log->push_back({name, value, onLoopThread()});
}

class CompleterTest : public testing::Test {
 protected:
  FakeScheduler scheduler_;
  std::vector<Resumption> log_;
};

TEST_F(CompleterTest, FirstCompletionWinsAndWaitersResumeLaterInCompletionOrder) {
  const Completer<int> first;
  const Completer<int> second;
  Task<void> a = awaitInto("a", second, &log_);
  Task<void> b = awaitInto("b", first, &log_);
  Task<void> c = awaitInto("c", second, &log_);

  // Completion order decides, not waiting order: b began to wait after a, yet logs first because
  // its completer is completed first. Within one completer the waiters keep their order, a before
  // c.
  EXPECT_TRUE(first.complete(1));
  EXPECT_TRUE(second.complete(2));
  EXPECT_FALSE(first.complete(10));
  EXPECT_TRUE(log_.empty()) << "a waiter resumed inside complete()";
  scheduler_.runUntilIdle();

  ASSERT_EQ(log_.size(), 3U);
  EXPECT_EQ(log_[0].name + std::to_string(log_[0].value), "b1");
  EXPECT_EQ(log_[1].name + std::to_string(log_[1].value), "a2");
  EXPECT_EQ(log_[2].name + std::to_string(log_[2].value), "c2");
}

TEST_F(CompleterTest, AwaitingACompletedCompleterContinuesAtOnce) {
  const Completer<int> done;
  done.complete(5);
  Task<void> task = awaitInto("late", done, &log_);
  // The scheduler has not run: the co_await did not suspend, so the body finished inside the call
  // to awaitInto.
  ASSERT_EQ(log_.size(), 1U);
  EXPECT_EQ(log_[0].value, 5);
}

TEST_F(CompleterTest, CancelledWaiterIsForgotten) {
  const Completer<int> completer;
  Task<void> kept = awaitInto("kept", completer, &log_);
  { Task<void> cancelled = awaitInto("cancelled", completer, &log_); }
  completer.complete(4);
  scheduler_.runUntilIdle();
  ASSERT_EQ(log_.size(), 1U);
  EXPECT_EQ(log_[0].name, "kept");
}

TEST_F(CompleterTest, RemoteCompletionFromAnotherThreadResumesOnTheLoop) {
  const Completer<int> completer;
  Task<void> task = awaitInto("remote", completer, &log_);
  std::thread worker([remote = completer.remote()] {
    remote.complete(42);
    remote.complete(43);
  });
  EXPECT_TRUE(scheduler_.runUntil([this] { return !log_.empty(); }));
  worker.join();
  // Gives a resumption wrongly queued by the second completion, 43, the chance to show up before
  // the log is counted.
  scheduler_.runUntilIdle();
  ASSERT_EQ(log_.size(), 1U);
  EXPECT_EQ(log_[0].value, 42);
  EXPECT_TRUE(log_[0].onLoop);
}

// A waiter keeps the shared state: the remote completion reaches it after every Completer copy is
// gone, and reaches nothing once the waiter is gone too.
TEST_F(CompleterTest, RemoteCompletionAfterEverythingIsGoneIsIgnored) {
  for (const bool keepWaiter : {true, false}) {
    SCOPED_TRACE(keepWaiter ? "waiter kept" : "waiter gone");
    log_.clear();
    RemoteCompleter<int> remote;
    std::optional<Task<void>> waiter;
    {
      const Completer<int> completer;
      remote = completer.remote();
      waiter.emplace(awaitInto("waiter", completer, &log_));
    }
    if (!keepWaiter) {
      // Destroys the suspended frame, and with it the last Completer copy, which is the
      // coroutine's parameter.
      waiter.reset();
    }
    std::thread worker([remote] { remote.complete(1); });
    worker.join();
    scheduler_.runUntilIdle();
    EXPECT_EQ(log_.size(), keepWaiter ? 1U : 0U);
  }
  // One that never had a completer completes nothing.
  RemoteCompleter<int>().complete(1);
  scheduler_.runUntilIdle();
}

Task<void> awaitHeld(Completer<std::shared_ptr<int>> completer, int* seen) {
  const auto held = co_await completer;
  *seen = *held;
}

// The value ends with the last copy and waiter, not when the resumption already on its way runs
// (nor ever, if the queue is dropped unrun); that resumption then finds nobody to resume.
TEST_F(CompleterTest, ValueEndsWithItsLastOwnerWhileAResumptionIsOnItsWay) {
  for (const bool dropQueue : {false, true}) {
    SCOPED_TRACE(dropQueue ? "queue dropped" : "queue run");
    // A scheduler of its own, so the queue can be destroyed with the resumption still in it.
    std::optional<FakeScheduler> inner(std::in_place);
    const auto token = std::make_shared<int>(7);
    int seen = 0;
    {
      const Completer<std::shared_ptr<int>> completer;
      Task<void> waiter = awaitHeld(completer, &seen);
      completer.complete(token);
      // One count is the token itself, the other the value stored by the completer; the waiter has
      // not resumed to take a copy.
      EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
    if (!dropQueue) {
      inner->runUntilIdle();
    }
    inner.reset();
    EXPECT_EQ(seen, 0);
  }
}

TEST_F(CompleterTest, VoidCompleterSignals) {
  const Completer<void> signal;
  bool resumed = false;
  // The lambda captures nothing: parameters are copied into the coroutine frame, whereas captures
  // would stay in the lambda object.
  auto waiter = [](Completer<void> awaited, bool* flag) -> Task<void> {
    co_await awaited;
    *flag = true;
  };
  Task<void> task = waiter(signal, &resumed);
  EXPECT_TRUE(signal.complete());
  EXPECT_FALSE(signal.complete());
  scheduler_.runUntilIdle();
  EXPECT_TRUE(resumed);
}

}  // namespace
}  // namespace common
