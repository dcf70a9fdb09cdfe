/*
 * Hands out byte buffers, reusing one that only the pool still refers to. The search goes once
 * round the kept buffers from next_, and allocates when all are in use.
 */
#include "pylox_transport/src/buffer_pool.h"

#include <algorithm>

namespace pylox {

PooledBuffer BufferPool::take(std::size_t size) {
  std::size_t at = next_;
  for (std::size_t looked = 0; looked < kept_.size(); ++looked, ++at) {
    if (at >= kept_.size()) {
      at = 0;
    }
    Kept& kept = kept_[at];
    // A count of 1 is the pool's own reference.
    if (kept.owner.use_count() != 1) {
      continue;
    }
    if (kept.capacity < size) {
      kept.owner = std::make_shared_for_overwrite<std::uint8_t[]>(size);
      kept.capacity = size;
    }
    // May equal the size; the loop wraps it before indexing.
    next_ = at + 1;
    return {kept.owner, std::span(kept.owner.get(), size)};
  }
  const std::size_t capacity = std::max(size, kMinCapacity);
  auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
  const std::span<std::uint8_t> bytes(owner.get(), size);
  if (kept_.size() < kMaxBuffers) {
    kept_.push_back(Kept{owner, capacity});
    // After the new one, which is last.
    next_ = kept_.size();
  }
  return {std::move(owner), bytes};
}

}  // namespace pylox
