/*
 * Checks that a Cache keeps insertion order, hands out copies, and tells its listeners of every
 * put, remove and clear before the call returns. Counts can therefore be compared right after each
 * change, with no loop to run.
 */
#include "common/cache/cache.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

using Values = std::vector<std::string>;

TEST(Cache, EveryChangeNotifies) {
  Cache<int, std::string> cache;
  int notified = 0;
  cache.addListener([&] { ++notified; });

  cache.put(1, "one");
  cache.put(2, "two");
  cache.put(1, "uno");  // replaces in place
  EXPECT_EQ(cache.all(), (Values{"uno", "two"}));
  EXPECT_EQ(notified, 3);

  cache.remove(7);  // absent, still notifies
  EXPECT_EQ(notified, 4);
  cache.remove(1);
  EXPECT_EQ(cache.all(), (Values{"two"}));
  cache.clear();
  EXPECT_EQ(cache.size(), 0U);
  // Three puts, two removes and one clear make six.
  EXPECT_EQ(notified, 6);
}

TEST(Cache, AllIsASnapshot) {
  Cache<int, std::string> cache;
  cache.put(1, "one");
  const Values snapshot = cache.all();
  cache.put(2, "two");
  EXPECT_EQ(snapshot, (Values{"one"}));
  ASSERT_NE(cache.get(2), nullptr);
  EXPECT_EQ(*cache.get(2), "two");
  EXPECT_EQ(cache.get(3), nullptr);
}

TEST(Cache, ListenersMayUnsubscribeWhileNotified) {
  Cache<int, int> cache;
  std::vector<std::string> calls;
  // Captured by reference because the id is not known until the second listener is added, after
  // the first one's callback exists.
  Cache<int, int>::ListenerId second = 0;
  const auto first = cache.addListener([&] {
    calls.emplace_back("first");
    cache.removeListener(second);  // removed before its turn: skipped this round
  });
  second = cache.addListener([&] { calls.emplace_back("second"); });
  cache.put(1, 1);
  cache.removeListener(first);
  // Both listeners are gone by now, so this change adds no call.
  cache.put(2, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

}  // namespace
}  // namespace common
