#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/async/listener_list.h"
#include "common/async/subscription.h"

namespace common {

// An insertion-ordered map whose listeners are called synchronously after every change.
template <typename K, typename V>
class Cache {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;

  // Listeners may add or remove listeners while being notified; one removed meanwhile is skipped.
  ListenerId addListener(Listener listener) {
    subscriptions_.emplace_back(++lastListenerId_, listeners_.add(std::move(listener)));
    return lastListenerId_;
  }
  void removeListener(ListenerId id) {
    std::erase_if(subscriptions_, [id](const auto& entry) { return entry.first == id; });
  }

  // Sets the entry; a key already present keeps its place.
  void put(const K& key, V value) {
    if (auto* existing = find(key)) {
      *existing = std::move(value);
    } else {
      items_.emplace_back(key, std::move(value));
    }
    notify();
  }

  // Removes the entry when present; notifies in every case.
  void remove(const K& key) {
    std::erase_if(items_, [&key](const auto& item) { return item.first == key; });
    notify();
  }

  void clear() {
    items_.clear();
    notify();
  }

  // A copy of all values in insertion order.
  [[nodiscard]] std::vector<V> all() const {
    std::vector<V> values;
    values.reserve(items_.size());
    for (const auto& item : items_) {
      values.push_back(item.second);
    }
    return values;
  }

  [[nodiscard]] const V* get(const K& key) const {
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [&key](const auto& item) { return item.first == key; });
    return it == items_.end() ? nullptr : &it->second;
  }

  [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }

 private:
  V* find(const K& key) { return const_cast<V*>(std::as_const(*this).get(key)); }

  void notify() { listeners_.notify(); }

  std::vector<std::pair<K, V>> items_;
  ListenerList<Listener> listeners_;
  std::vector<std::pair<ListenerId, Subscription>> subscriptions_;
  ListenerId lastListenerId_ = 0;
};

}  // namespace common
