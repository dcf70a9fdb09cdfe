#pragma once

#include <cstddef>

namespace lumvane::video_gate::testing {

// Counts the heap allocations made through operator new while it lives (this thread and all
// others). One at a time.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  [[nodiscard]] std::size_t count() const noexcept;
  [[nodiscard]] std::size_t largest() const noexcept;
};

}  // namespace lumvane::video_gate::testing
