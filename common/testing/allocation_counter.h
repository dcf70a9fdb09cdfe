#pragma once

#include <cstddef>

namespace common {

// Counts the heap allocations made while it lives (this thread and all others), and the largest
// of them. One at a time. Linking lumvane_allocation_counter puts a counting layer in front of the
// C allocator (malloc, calloc, realloc and the aligned forms), which Qt, OpenSSL and FFmpeg call
// directly and operator new calls underneath, so every allocation of the program is counted once.
// Under AddressSanitizer, which owns the C allocator, only operator new is counted.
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
