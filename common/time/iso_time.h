#pragma once

#include <chrono>
#include <string>

namespace common {

using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

// Local time as "YYYY-MM-DDTHH:MM:SS.mmm", followed by three more digits when the microseconds
// are not zero; no zone designator. Such texts sort as strings in time order.
[[nodiscard]] std::string formatLocalIso8601(WallTime time);

[[nodiscard]] WallTime wallNow();

}  // namespace common
