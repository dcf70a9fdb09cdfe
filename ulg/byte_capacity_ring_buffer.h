#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace ulg {

// A first-in-first-out queue bounded by a budget in bytes: pushing evicts the oldest items until
// the new one fits. An item costlier than the whole budget empties the queue and is not stored.
// Invariant: usedBytes() is the sum of the queued items' costs and is at most capacityBytes(),
// unless the queue is empty (a negative capacity keeps it empty).
template <typename T>
class ByteCapacityRingBuffer {
 public:
  // Must give the same cost for an item every time it is asked.
  using CostFunction = std::function<std::int64_t(const T&)>;

  ByteCapacityRingBuffer(std::int64_t capacityBytes, CostFunction costOf)
      : capacityBytes_(capacityBytes), costOf_(std::move(costOf)) {}

  void push(T item) {
    const std::int64_t cost = costOf_(item);
    // Compared as the room left, so that no sum can overflow.
    while (!queue_.empty() && cost > capacityBytes_ - usedBytes_) {
      usedBytes_ -= costOf_(queue_.front());
      queue_.pop_front();
    }
    if (cost <= capacityBytes_) {
      queue_.push_back(std::move(item));
      usedBytes_ += cost;
    }
  }

  // A copy of the queued items, oldest first; later pushes do not change it.
  [[nodiscard]] std::vector<T> snapshot() const { return {queue_.begin(), queue_.end()}; }

  void clear() {
    queue_.clear();
    usedBytes_ = 0;
  }

  [[nodiscard]] std::size_t entryCount() const noexcept { return queue_.size(); }
  [[nodiscard]] std::int64_t usedBytes() const noexcept { return usedBytes_; }
  [[nodiscard]] std::int64_t capacityBytes() const noexcept { return capacityBytes_; }
  [[nodiscard]] const CostFunction& costFunction() const noexcept { return costOf_; }

 private:
  std::int64_t capacityBytes_;
  CostFunction costOf_;
  std::deque<T> queue_;
  std::int64_t usedBytes_ = 0;
};

}  // namespace ulg
