#pragma once

#include <cstddef>

namespace common {

// Counts the heap allocations made through operator new while it lives (this thread and all
// others), and the largest of them. One at a time. Linking lumvane_allocation_counter replaces the
// global operator new and delete of the whole program.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  [[nodiscard]] std::size_t count() const noexcept;
  [[nodiscard]] std::size_t largest() const noexcept;
};

}  // namespace common
