#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace common {

using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

// Local time as "YYYY-MM-DDTHH:MM:SS.mmm", followed by three more digits when the microseconds
// are not zero; no zone designator. Such texts sort as strings in time order.
[[nodiscard]] std::string formatLocalIso8601(WallTime time);

[[nodiscard]] WallTime wallNow();

// An ISO-8601 date ("2025-03-04") or date-time ("2025-03-04T15:06:07.123456", also with a space
// in place of the T, without seconds or with a zone: "Z", "+02:00", "-0530", "+02"). A text
// without a zone is local time. Fractions finer than a microsecond are cut off.
[[nodiscard]] std::optional<WallTime> parseIsoDateTime(std::string_view text);

}  // namespace common
