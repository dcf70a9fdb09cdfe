#pragma once

#include "bench/support/ratio_reporter.h"

namespace startup_bench {

// idle/<connected, bare_window>: resident memory sampled once a second after a warm-up.
void registerIdleRuns();
// Against the bare window, and the goals for the level and the growth.
void printIdle(const bench::RatioReporter& runs);

}  // namespace startup_bench
