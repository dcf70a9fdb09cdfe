#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumvane::video_gate {

// The last `capacity` values of a sequence, indexed by sequence number. Values are made once by
// the factory and reused as the ring moves on; unfilled slots keep their old contents until a
// put takes them again.
//
// Sequence numbers are compared as plain 64-bit integers and never wrap. The u32 numbers of the
// wire therefore stop fitting once a sender wraps around: everything after the wrap is refused
// as too old until the stream restarts and the ring is cleared. Any number within ±2^62 may be
// looked up; put takes the wire's range, 0 to 2^32 - 1.
template <typename T>
class SeqRingBuffer {
 public:
  SeqRingBuffer(int capacity, const std::function<T()>& factory) : capacity_(capacity) {
    assert(capacity > 0);
    items_.reserve(static_cast<std::size_t>(capacity));
    for (int i = 0; i < capacity; ++i) {
      items_.push_back(Item{false, factory()});
    }
  }

  // value null: refused, older than everything held. isNew: the entry was not filled before.
  struct Put {
    T* value = nullptr;
    bool isNew = false;
  };

  Put put(std::int64_t seq) {
    if (count_ == 0) {
      nextSeq_ = seq;
      return {&push(true).value, true};
    }
    std::int64_t back = stepsBack(seq);
    if (back < -static_cast<std::int64_t>(capacity_)) {
      clear();
      nextSeq_ = seq;
      return {&push(true).value, true};
    }
    if (back >= count_) {
      return {};
    }
    for (; back < 0; ++back) {
      push(false);
    }
    Item& item = at(static_cast<int>(back));
    const bool wasFilled = item.filled;
    item.filled = true;
    return {&item.value, !wasFilled};
  }

  void clear() {
    count_ = 0;
    head_ = 0;
    nextSeq_ = 0;
    for (Item& item : items_) {
      item.filled = false;
    }
  }

  [[nodiscard]] bool holds(std::int64_t seq) const { return find(seq) != nullptr; }

  [[nodiscard]] const T* find(std::int64_t seq) const {
    const std::int64_t d = stepsBack(seq);
    if (d < 0 || d >= count_) {
      return nullptr;
    }
    const Item& item = at(static_cast<int>(d));
    return item.filled ? &item.value : nullptr;
  }

  [[nodiscard]] int count() const noexcept { return count_; }
  [[nodiscard]] int capacity() const noexcept { return capacity_; }
  [[nodiscard]] int head() const noexcept { return head_; }
  [[nodiscard]] std::int64_t nextSeq() const noexcept { return nextSeq_; }

 private:
  struct Item {
    bool filled;
    T value;
  };

  // How far `seq` lies behind the newest entry; negative when it is ahead of it.
  [[nodiscard]] std::int64_t stepsBack(std::int64_t seq) const noexcept {
    return nextSeq_ - 1 - seq;
  }

  Item& at(int d) { return items_[slotOf(d)]; }
  const Item& at(int d) const { return items_[slotOf(d)]; }
  [[nodiscard]] std::size_t slotOf(int d) const noexcept {
    return static_cast<std::size_t>((head_ + capacity_ - d - 1) % capacity_);
  }

  Item& push(bool filled) {
    Item& item = items_[static_cast<std::size_t>(head_)];
    item.filled = filled;
    head_ = (head_ + 1) % capacity_;
    if (count_ < capacity_) {
      ++count_;
    }
    ++nextSeq_;
    return item;
  }

  int capacity_;
  std::vector<Item> items_;
  int count_ = 0;
  int head_ = 0;
  std::int64_t nextSeq_ = 0;
};

}  // namespace lumvane::video_gate
