#pragma once

#include <string>

#include "common/logger/logger.h"
#include "common/logger/rate_limiter.h"

namespace pylox {

// Writes the line `line()` at `level` when `limiter` lets it through, noting how many were held
// back. The line is built only when it is written, and the limiter is not asked for a level that
// is not logged. One limiter per kind of line, so that the counts of different faults do not mix.
template <typename Line>
void logLimited(common::RateLimiter& limiter, common::LogLevel level, const Line& line) {
  if (!common::isLoggable(common::lcLink(), level)) {
    return;
  }
  if (const auto suppressed = limiter.allow()) {
    common::logRecord(common::lcLink(), "app", level,
                      common::withSuppressedNote(std::string(line()), *suppressed));
  }
}

template <typename Line>
void logErrorLimited(common::RateLimiter& limiter, const Line& line) {
  logLimited(limiter, common::LogLevel::severe, line);
}

}  // namespace pylox
