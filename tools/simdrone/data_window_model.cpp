/*
 * Sorts arriving sequence numbers, tracked per id, into duplicates, late arrivals, resets and new
 * data with gaps.
 */
#include "tools/simdrone/data_window_model.h"

namespace simdrone {

void DataWindowModel::arrive(std::uint8_t id, std::uint32_t seq) {
  Window* window = &windows_[id];
  if (window->seen.contains(seq)) {
    ++counts_.duplicates;
    return;
  }
  if (seq < window->last) {
    if (window->oldest && seq >= *window->oldest) {
      ++counts_.outOfOrder;
      return;
    }
    windows_.clear();
    ++counts_.resets;
    // Clearing destroyed the window pointed to, so it is looked up afresh.
    window = &windows_[id];
  }
  ++counts_.received;
  // After 10, a 14 gives 3 skipped.
  const std::int64_t skipped = std::int64_t{seq} - window->last - 1;
  if (window->last > 0 && skipped > 0) {
    counts_.lost += skipped;
  }
  window->last = seq;
  if (!window->oldest) {
    window->oldest = seq;
  }
  window->seen.insert(seq);
}

}  // namespace simdrone
