/*
 * Checks when an Observable calls its listeners, above all when a listener cancels itself, sets a
 * new value, disposes the holder or destroys it during the notification. Each listener records
 * what it sees, so the expected vectors pin down both the order and the value passed.
 */
#include "common/async/observable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace common {
namespace {

struct Record {
  int field = 0;
};

TEST(ObservableTest, NotifiesPerPolicy) {
  struct Case {
    NotifyPolicy policy;
    std::vector<int> sets;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {NotifyPolicy::whenChanged, {1, 1, 2, 2, 1}, {1, 2, 1}},
      {NotifyPolicy::always, {1, 1, 2}, {1, 1, 2}},
  };
  // Each set is compared with the current value, not with all earlier ones: under whenChanged the
  // last 1 is reported again because it follows a 2.
  for (const Case& c : cases) {
    Observable<int> holder(0, c.policy);
    std::vector<int> seen;
    const Subscription subscription = holder.listen([&](const int& v) { seen.push_back(v); });
    for (int value : c.sets) {
      holder.set(value);
    }
    EXPECT_EQ(seen, c.expected);
  }

  // Record has no operator==, so equal values cannot be detected and the policy defaults to
  // always.
  Observable<Record> record;
  EXPECT_EQ(record.policy(), NotifyPolicy::always);
  int records = 0;
  const Subscription subscription = record.listen([&](const Record&) { ++records; });
  record.set(Record{});
  record.set(Record{});
  EXPECT_EQ(records, 2);
}

TEST(ObservableTest, ListenersMayCancelThemselvesAndSetAgain) {
  Observable<std::string> holder;
  std::vector<std::string> seen;
  Subscription once;
  once = holder.listen([&](const std::string& v) {
    seen.push_back("once " + v);
    once.cancel();
    holder.set(v + "!");
  });
  const Subscription always = holder.listen([&](const std::string& v) { seen.push_back(v); });
  holder.set("a");
  // The nested set reaches only the second listener, as the first has already cancelled itself,
  // giving the first "a!". The outer notification then goes on and passes the value now held, so
  // "a!" comes again and "a" is never seen.
  EXPECT_EQ(seen, (std::vector<std::string>{"once a", "a!", "a!"}));
  EXPECT_EQ(holder.listenerCount(), 1U);
}

TEST(ObservableTest, HolderMayGoFirstEvenFromInsideItsListener) {
  auto holder = std::make_unique<Observable<int>>();
  int later = 0;
  // The holder is destroyed while its set() is still on the stack; the next listener must then be
  // skipped.
  Subscription destroying = holder->listen([&](const int&) { holder.reset(); });
  Subscription next = holder->listen([&](const int&) { ++later; });
  holder->set(1);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(later, 0);
  destroying.cancel();
  next.cancel();
  EXPECT_FALSE(next.active());
}

TEST(ObservableTest, DisposeDropsListenersAndIgnoresLaterSets) {
  Observable<int> holder(1);
  std::vector<int> seen;
  Subscription disposing = holder.listen([&](const int& v) {
    seen.push_back(v);
    holder.dispose();
  });
  Subscription later = holder.listen([&](const int& v) { seen.push_back(-v); });
  holder.set(2);
  holder.set(3);
  const Subscription afterDispose = holder.listen([&](const int& v) { seen.push_back(v); });
  holder.set(4);
  // Only the 2 is recorded: dispose() runs before the second listener could add -2, and the sets
  // of 3 and 4 change nothing.
  EXPECT_EQ(seen, std::vector<int>{2});
  EXPECT_EQ(holder.value(), 2);
  EXPECT_TRUE(holder.disposed());
  EXPECT_EQ(holder.listenerCount(), 0U);
  EXPECT_FALSE(afterDispose.active());
  disposing.cancel();
  later.cancel();
}

}  // namespace
}  // namespace common
