#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <utility>

#include "common/async/listener_list.h"
#include "common/async/subscription.h"

namespace common {

// When set() notifies: only for a value that differs (the default for types with ==), or on
// every set (the default, and the only choice, for types without ==).
enum class NotifyPolicy { whenChanged, always };

template <typename T>
[[nodiscard]] constexpr NotifyPolicy defaultNotifyPolicy() noexcept {
  return std::equality_comparable<T> ? NotifyPolicy::whenChanged : NotifyPolicy::always;
}

// A value a service owns and publishes. Listeners are called synchronously inside set(), in the
// order they were added, with the value then current; they may set it again, add listeners or
// cancel their own subscription. Loop thread only.
template <typename T>
class Observable {
 public:
  using Listener = std::function<void(const T&)>;

  explicit Observable(T initial = T{}, NotifyPolicy policy = defaultNotifyPolicy<T>())
      : value_(std::move(initial)), policy_(policy) {
    if constexpr (!std::equality_comparable<T>) {
      policy_ = NotifyPolicy::always;
    }
  }
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  [[nodiscard]] const T& value() const noexcept { return value_; }
  [[nodiscard]] NotifyPolicy policy() const noexcept { return policy_; }

  void set(T value) {
    if (disposed_) {
      return;
    }
    if constexpr (std::equality_comparable<T>) {
      if (policy_ == NotifyPolicy::whenChanged && value == value_) {
        return;
      }
    }
    value_ = std::move(value);
    listeners_.notify(value_);
  }

  // Calls `listener` on later notifications only. Listening leaves the value alone, so a
  // read-only holder may be listened to.
  [[nodiscard]] Subscription listen(Listener listener) const {
    if (disposed_) {
      return {};
    }
    return listeners_.add(std::move(listener));
  }

  [[nodiscard]] std::size_t listenerCount() const noexcept { return listeners_.size(); }

  // Drops every listener; later set() and listen() calls do nothing. The last value stays
  // readable. A notification under way stops before its next listener.
  void dispose() {
    disposed_ = true;
    listeners_.clear();
  }
  [[nodiscard]] bool disposed() const noexcept { return disposed_; }

 private:
  T value_;
  NotifyPolicy policy_;
  mutable ListenerList<Listener> listeners_;
  bool disposed_ = false;
};

}  // namespace common
