#include "common/time/iso_time.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace common {

std::string formatLocalIso8601(WallTime time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto micros = (time - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  std::array<char, 48> buffer{};
  const int millis = static_cast<int>(micros / 1000);
  const int restMicros = static_cast<int>(micros % 1000);
  int n = std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, millis);
  if (restMicros != 0 && n > 0) {
    n += std::snprintf(buffer.data() + n, buffer.size() - static_cast<std::size_t>(n), "%03d",
                       restMicros);
  }
  return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

WallTime wallNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace common
