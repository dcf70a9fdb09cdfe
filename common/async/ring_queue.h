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

  void push(T&& item) { pushEmpty() = std::move(item); }
  // Pushes a slot as pop leaves it, for the caller to fill in place.
  T& pushEmpty() {
    if (size_ == ring_.size()) {
      grow();
    }
    T& slot = ring_[(head_ + size_) & mask_];
    ++size_;
    return slot;
  }

  // Only when not empty; `i` counts from the front.
  [[nodiscard]] const T& front() const noexcept { return ring_[head_]; }
  [[nodiscard]] const T& back() const noexcept { return (*this)[size_ - 1]; }
  [[nodiscard]] const T& operator[](std::size_t i) const noexcept {
    return ring_[(head_ + i) & mask_];
  }
  T pop() noexcept {
    T item = std::exchange(ring_[head_], T());
    head_ = (head_ + 1) & mask_;
    --size_;
    return item;
  }

 private:
  void grow() {
    std::vector<T> larger(std::max<std::size_t>(8, ring_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i) {
      larger[i] = std::move(ring_[(head_ + i) & mask_]);
    }
    ring_ = std::move(larger);
    mask_ = ring_.size() - 1;
    head_ = 0;
  }

  std::vector<T> ring_;
  // The ring's size less one (a power of two less one), kept so an index costs no division.
  std::size_t mask_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace common
