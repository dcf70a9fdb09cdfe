#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "common/async/completer.h"
#include "common/async/fake_scheduler.h"
#include "common/async/task.h"
#include "common/lifetime/owner_token.h"
#include "common/lifetime/scope_exit.h"

namespace common {
namespace {

// A service that registers each wait and unregisters it when the wait ends in any way.
class Registry {
 public:
  Task<int> wait(int id, Completer<int> answer) {
    waiting_.insert(id);
    const ScopeExit unregister([this, id, owner = token_.watch()] {
      if (owner.alive()) {
        waiting_.erase(id);
      }
    });
    const int value = co_await answer;
    co_return value;
  }

  [[nodiscard]] const std::set<int>& waiting() const { return waiting_; }

 private:
  std::set<int> waiting_;
  OwnerToken token_;
};

TEST(OwnerTokenTest, WatchSeesTheOwnerGo) {
  auto token = std::make_unique<OwnerToken>();
  const OwnerToken::Watch watch = token->watch();
  EXPECT_TRUE(watch.alive());
  token.reset();
  EXPECT_FALSE(watch.alive());
}

TEST(ScopeExitTest, GuardRunsOnEveryEndOfAWait) {
  FakeScheduler scheduler;
  Registry registry;
  const Completer<int> first;
  const Completer<int> second;
  auto answered = registry.wait(1, first);
  {
    auto cancelled = registry.wait(2, second);
    EXPECT_EQ(registry.waiting(), (std::set<int>{1, 2}));
  }
  EXPECT_EQ(registry.waiting(), std::set<int>{1}) << "a destroyed task kept its entry";
  first.complete(7);
  scheduler.runUntilIdle();
  ASSERT_TRUE(answered.done());
  EXPECT_EQ(answered.takeResult(), 7);
  EXPECT_TRUE(registry.waiting().empty());
}

// The owner goes in the turn that completed the wait; the task resumes on the next turn and must
// leave the freed owner alone (AddressSanitizer reports the use otherwise).
TEST(ScopeExitTest, GuardLeavesAnOwnerDestroyedBeforeTheTaskResumes) {
  FakeScheduler scheduler;
  auto registry = std::make_unique<Registry>();
  const Completer<int> answer;
  auto task = registry->wait(1, answer);
  answer.complete(3);
  registry.reset();
  scheduler.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.takeResult(), 3);

  registry = std::make_unique<Registry>();
  const Completer<int> never;
  auto abandoned = registry->wait(2, never);
  registry.reset();
}

}  // namespace
}  // namespace common
