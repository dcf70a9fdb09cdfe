#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The sample below which `fraction` of the sorted samples lie (nearest rank); 0 for no samples.
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) {
    return 0;
  }
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

}  // namespace bench
