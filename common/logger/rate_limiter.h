#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/time/monotonic_clock.h"

namespace common {

// Lets one line through per interval and counts the ones held back, so that a flood of bad input
// cannot flood the log. `allow()` gives the number suppressed since the last line when this one
// may be written, nothing otherwise.
class RateLimiter {
 public:
  explicit RateLimiter(std::chrono::microseconds interval = std::chrono::seconds(1))
      : interval_(interval) {}

  [[nodiscard]] std::optional<std::uint64_t> allow() {
    const WallTime now = MonotonicClock::now();
    if (last_ && now - *last_ < interval_) {
      ++suppressed_;
      return std::nullopt;
    }
    last_ = now;
    const std::uint64_t suppressed = suppressed_;
    suppressed_ = 0;
    return suppressed;
  }

 private:
  std::chrono::microseconds interval_;
  std::optional<WallTime> last_;
  std::uint64_t suppressed_ = 0;
};

// `line` with " (N similar lines suppressed)" at the end of its first line, or unchanged.
[[nodiscard]] inline std::string withSuppressedNote(std::string line, std::uint64_t suppressed) {
  if (suppressed == 0) {
    return line;
  }
  const std::string note = " (" + std::to_string(suppressed) + " similar lines suppressed)";
  line.insert(std::min(line.find('\n'), line.size()), note);
  return line;
}

}  // namespace common
