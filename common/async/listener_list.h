#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "common/async/subscription.h"

namespace common {

// The listeners of one source, called in the order they were added. A call walks the listeners
// present when it started: one added meanwhile waits for the next call, one removed meanwhile
// (also by itself, from inside its own call) is skipped, and `notify` stops when a listener
// destroyed the list's owner. Removing after the list is gone is safe. Loop thread only.
template <typename Listener>
class ListenerList {
  struct Entry {
    Listener listener;
    bool removed = false;
  };
  using Entries = std::vector<std::shared_ptr<Entry>>;

 public:
  ListenerList() : entries_(std::make_shared<Entries>()) {}
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  // Adds a listener until the subscription ends.
  [[nodiscard]] Subscription add(Listener listener) {
    auto entry = std::make_shared<Entry>(Entry{std::move(listener)});
    entries_->push_back(entry);
    return Subscription([weak = std::weak_ptr<Entries>(entries_), entry] {
      entry->removed = true;
      if (const auto entries = weak.lock()) {
        std::erase(*entries, entry);
      }
    });
  }

  // Calls every listener with `args` now.
  template <typename... Args>
  void notify(const Args&... args) const {
    const Entries present = *entries_;
    const std::weak_ptr<Entries> alive = entries_;
    for (const auto& entry : present) {
      if (alive.expired()) {
        return;
      }
      if (!entry->removed) {
        entry->listener(args...);
      }
    }
  }

  // Removes every listener; a call under way stops before its next one.
  void clear() {
    for (const auto& entry : *entries_) {
      entry->removed = true;
    }
    entries_->clear();
  }

  [[nodiscard]] std::size_t size() const noexcept { return entries_->size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_->empty(); }

 private:
  std::shared_ptr<Entries> entries_;
};

}  // namespace common
