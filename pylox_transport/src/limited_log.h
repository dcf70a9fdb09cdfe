#pragma once

#include <string>

#include "common/logger/logger.h"
#include "common/logger/rate_limiter.h"

namespace pylox {

// Writes the SEVERE line `line()` when `limiter` lets it through, noting how many were held back.
// The line is built only when it is written. One limiter per kind of line, so that the counts of
// different faults do not mix.
template <typename Line>
void logErrorLimited(common::RateLimiter& limiter, const Line& line) {
  if (const auto suppressed = limiter.allow()) {
    common::logError(common::withSuppressedNote(std::string(line()), *suppressed));
  }
}

}  // namespace pylox
