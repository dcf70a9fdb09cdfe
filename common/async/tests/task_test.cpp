/*
 * Runs coroutines on a virtual clock and checks what they yield, on which turn they resume and
 * what happens when their owner goes first. A task runs inside the call up to its first
 * suspension; a sleep or a completer then resumes it on a later turn, which the test drives with
 * advance or runUntilIdle. Destroying a Task or cancelling a TaskScope ends its suspended
 * coroutines and removes their timers. Coroutines report through pointers to the test's locals,
 * which must outlive them.
 */
#include "common/async/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/async/fake_scheduler.h"

namespace common {
namespace {

using namespace std::chrono_literals;

Task<int> valueAfter(Duration delay, int value) {
  co_await sleep(delay);
  co_return value;
}

Task<int> sumOfTwo() {
  // The second task is created after the first has ended, so the delays add up: 10 + 20 = 30ms for
  // a result of 1 + 2 = 3.
  const int first = co_await valueAfter(10ms, 1);
  const int second = co_await valueAfter(20ms, 2);
  co_return first + second;
}

Task<void> recordSteps(std::vector<std::string>* steps, Completer<int> gate) {
  steps->push_back("started");
  const int value = co_await gate;
  steps->push_back("resumed " + std::to_string(value));
}

// The text is taken by value so that it lives in the frame; a reference to the caller's temporary
// would dangle after the sleep. Empty text stands for success, a null error.
Task<QxErrorPtr> failWith(std::string text) {
  co_await sleep(1ms);
  if (!text.empty()) {
    co_return InternalError::create(text);
  }
  co_return nullptr;
}

Task<Result<std::string>> resultOf(bool ok) {
  co_await sleep(1ms);
  if (!ok) {
    co_return InternalError::create("no value");
  }
  co_return std::string("value");
}

Task<QxErrorPtr> throwsAfterSleep() {
  co_await sleep(1ms);
  throw std::runtime_error("disk gone");
}

// A frame of about `N` bytes whose contents must survive the suspension untouched.
template <std::size_t N>
Task<void> keepsItsFrame(std::uint8_t seed, Duration delay, int* intact) {
  // Used on both sides of the suspension, so it has to be kept in the frame, whose size thus grows
  // with N.
  std::array<std::uint8_t, N> bytes{};
  bytes.fill(seed);
  co_await sleep(delay);
  if (std::all_of(bytes.begin(), bytes.end(), [seed](std::uint8_t b) { return b == seed; })) {
    ++*intact;
  }
}

class TaskTest : public testing::Test {
 protected:
  FakeScheduler scheduler_;
};

TEST_F(TaskTest, RunsEagerlyAndChainsResultsOfEveryShape) {
  Task<int> sum = sumOfTwo();
  Task<QxErrorPtr> failed = failWith("broken");
  Task<QxErrorPtr> succeeded = failWith("");
  Task<Result<std::string>> withValue = resultOf(true);
  Task<Result<std::string>> withError = resultOf(false);
  EXPECT_FALSE(sum.done());

  // Ends the first sleep and starts the second, so the sum is still pending until 30ms.
  scheduler_.advance(10ms);
  EXPECT_FALSE(sum.done());
  scheduler_.advance(20ms);

  ASSERT_TRUE(sum.done());
  EXPECT_EQ(sum.result(), 3);
  ASSERT_TRUE(failed.done() && failed.result());
  EXPECT_EQ(failed.result()->internalMessage(), "Internal error. broken");
  EXPECT_EQ(succeeded.result(), nullptr);
  const auto [value, error] = withValue.takeResult();
  EXPECT_EQ(value, "value");
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(withError.result().ok());
}

TEST_F(TaskTest, StartsSynchronouslyAndResumesOnALaterTurn) {
  std::vector<std::string> steps;
  const Completer<int> gate;
  Task<void> task = recordSteps(&steps, gate);
  EXPECT_EQ(steps, std::vector<std::string>{"started"});

  gate.complete(7);
  // Completing only schedules the waiter, so code that calls complete() is not re-entered by it.
  EXPECT_EQ(steps.size(), 1U) << "resumed inside complete()";
  scheduler_.runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"started", "resumed 7"}));
  EXPECT_TRUE(task.done());
}

TEST_F(TaskTest, DestroyedSuspendedTaskNeverResumesAndLeavesNoTimer) {
  std::vector<std::string> steps;
  const Completer<int> gate;
  {
    Task<int> nested = sumOfTwo();
    Task<void> waiting = recordSteps(&steps, gate);
    // The one timer is the first sleep of the nested sum; the task waiting on the gate has none.
    EXPECT_EQ(scheduler_.pendingTimers(), 1U);
  }
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
  // The gate outlives its waiter, and completing it now must not touch the destroyed frame.
  gate.complete(1);
  scheduler_.advance(1s);
  EXPECT_EQ(steps, std::vector<std::string>{"started"});
}

TEST_F(TaskTest, ExceptionInErrorTaskBecomesInternalError) {
  Task<QxErrorPtr> task = throwsAfterSleep();
  scheduler_.advance(1ms);
  ASSERT_TRUE(task.done());
  ASSERT_NE(task.result(), nullptr);
  // The thrown text arrives as the task's error value, so the exception hook is not involved.
  EXPECT_EQ(task.result()->internalMessage(), "Internal error. disk gone");
}

// An owner whose scope runs the task that destroys it.
struct Owner {
  std::vector<std::string>* steps = nullptr;
  std::unique_ptr<Owner>* self = nullptr;
  TaskScope scope;

  Task<void> destroySelfThenWait(Completer<int> gate) {
    co_await sleep(5ms);
    // Copied into the frame first, because the member is gone once the owner is destroyed on the
    // next line.
    std::vector<std::string>* log = steps;
    // Destroys the owner and its scope, which holds this very task. The coroutine still runs on,
    // but must not use members from here.
    self->reset();
    log->push_back("owner gone");
    // The cancelled task ends at this suspension, so "resumed" is never logged.
    const int value = co_await gate;
    log->push_back("resumed " + std::to_string(value));
  }
};

TEST_F(TaskTest, ScopeReleasesFinishedTasksAndCancelsTheRest) {
  TaskScope scope;
  scope.spawn(valueAfter(1ms, 1));
  scope.spawn(valueAfter(1s, 2));
  // An empty task has nothing to wait for and is not counted, which leaves a size of 2.
  scope.spawn(Task<int>());
  EXPECT_EQ(scope.size(), 2U);
  scheduler_.advance(1ms);
  EXPECT_EQ(scope.size(), 1U);
  scope.cancelAll();
  EXPECT_EQ(scope.size(), 0U);
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

// Frames of several sizes, more alive at once than any reserve keeps, ending out of order and
// then reused by a second round: no frame is handed out twice or shared with another.
TEST_F(TaskTest, FramesOfManySizesStayTheirTasksOwn) {
  constexpr int kTasks = 400;
  int intact = 0;
  for (int round = 0; round < 2; ++round) {
    TaskScope scope;
    for (int i = 0; i < kTasks; ++i) {
      const auto seed = static_cast<std::uint8_t>(i);
      // Delays spread over 1 to 13ms and don't follow spawn order: i = 1 gives 8ms, i = 2 gives
      // 2ms.
      const Duration delay = std::chrono::milliseconds(1 + (i * 7) % 13);
      scope.spawn(keepsItsFrame<16>(seed, delay, &intact));
      scope.spawn(keepsItsFrame<500>(seed, delay, &intact));
      scope.spawn(keepsItsFrame<3000>(seed, delay, &intact));
    }
    // Longer than the longest delay, so the 1200 frames of this round are finished before the next
    // begins.
    scheduler_.advance(20ms);
    EXPECT_EQ(scope.size(), 0U);
  }
  EXPECT_EQ(intact, 2 * 3 * kTasks);
}

TEST_F(TaskTest, TaskThatDestroysItsOwnerEndsAtItsNextSuspension) {
  std::vector<std::string> steps;
  const Completer<int> gate;
  std::unique_ptr<Owner> owner = std::make_unique<Owner>();
  owner->steps = &steps;
  owner->self = &owner;
  owner->scope.spawn(owner->destroySelfThenWait(gate));
  scheduler_.advance(5ms);
  EXPECT_EQ(owner, nullptr);
  gate.complete(3);
  scheduler_.runUntilIdle();
  EXPECT_EQ(steps, std::vector<std::string>{"owner gone"});
}

}  // namespace
}  // namespace common
