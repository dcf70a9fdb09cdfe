/*
 * Changes a ListenerList from inside its own notify(): one listener removes and adds others,
 * another destroys the whole list. The call in progress must cope with both.
 */
#include "common/async/listener_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace common {
namespace {

using Calls = std::vector<std::string>;
using Listeners = ListenerList<std::function<void(int)>>;

TEST(ListenerListTest, ACallReachesTheListenersPresentWhenItStartedAndNotYetRemoved) {
  Listeners listeners;
  Calls calls;
  Subscription late;
  Subscription second;
  const Subscription first = listeners.add([&](int value) {
    calls.push_back("first " + std::to_string(value));
    second.cancel();
    late = listeners.add([&](int later) { calls.push_back("late " + std::to_string(later)); });
  });
  second = listeners.add([&](int) { calls.emplace_back("second"); });
  listeners.notify(1);
  // The second listener was cancelled before its turn, and the late one joined after the call
  // began. The size of 2 counts the first and the late one.
  EXPECT_EQ(calls, Calls{"first 1"});
  EXPECT_EQ(listeners.size(), 2U);
}

TEST(ListenerListTest, NotifyStopsWhenTheOwnerGoes) {
  std::optional<Listeners> listeners(std::in_place);
  int calls = 0;
  const Subscription again = listeners->add([&](int) {
    ++calls;
    listeners.reset();
  });
  const Subscription skipped = listeners->add([&](int) { ++calls; });
  // The first listener destroys the list under this call, so the other is skipped and both
  // subscriptions outlive their source.
  listeners->notify(3);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(listeners.has_value());
}

}  // namespace
}  // namespace common
