#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace common {

// First in, first out over a ring that only grows, so a steady flow allocates nothing. `T` is
// default-constructible and movable; a popped slot is reset, so it keeps nothing alive.
template <typename T>
class RingQueue {
 public:
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  void push(T&& item) {
    if (size_ == ring_.size()) {
      grow();
    }
    ring_[(head_ + size_) & (ring_.size() - 1)] = std::move(item);
    ++size_;
  }

  // Only when not empty.
  [[nodiscard]] const T& front() const noexcept { return ring_[head_]; }
  T pop() noexcept {
    T item = std::exchange(ring_[head_], T());
    head_ = (head_ + 1) & (ring_.size() - 1);
    --size_;
    return item;
  }

 private:
  void grow() {
    std::vector<T> larger(std::max<std::size_t>(8, ring_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i) {
      larger[i] = std::move(ring_[(head_ + i) & (ring_.size() - 1)]);
    }
    ring_ = std::move(larger);
    head_ = 0;
  }

  std::vector<T> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace common
