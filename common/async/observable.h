#pragma once

#include <algorithm>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
      : value_(std::move(initial)), policy_(policy), listeners_(std::make_shared<List>()) {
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
    notify();
  }

  // Calls `listener` on later notifications only. Listening leaves the value alone, so a
  // read-only holder may be listened to.
  [[nodiscard]] Subscription listen(Listener listener) const {
    if (disposed_) {
      return {};
    }
    auto entry = std::make_shared<Entry>(Entry{std::move(listener)});
    listeners_->push_back(entry);
    return Subscription([weak = std::weak_ptr<List>(listeners_), entry] {
      entry->removed = true;
      if (const auto list = weak.lock()) {
        std::erase(*list, entry);
      }
    });
  }

  [[nodiscard]] std::size_t listenerCount() const noexcept { return listeners_->size(); }

  // Drops every listener; later set() and listen() calls do nothing. The last value stays
  // readable. A notification under way stops before its next listener.
  void dispose() {
    disposed_ = true;
    for (const auto& entry : *listeners_) {
      entry->removed = true;
    }
    listeners_->clear();
  }
  [[nodiscard]] bool disposed() const noexcept { return disposed_; }

 private:
  struct Entry {
    Listener listener;
    bool removed = false;
  };
  using List = std::vector<std::shared_ptr<Entry>>;

  // Stops when a listener destroyed the holder itself.
  void notify() {
    const List snapshot = *listeners_;
    const std::weak_ptr<List> alive = listeners_;
    for (const auto& entry : snapshot) {
      if (alive.expired()) {
        return;
      }
      if (!entry->removed) {
        entry->listener(value_);
      }
    }
  }

  T value_;
  NotifyPolicy policy_;
  std::shared_ptr<List> listeners_;
  bool disposed_ = false;
};

}  // namespace common
