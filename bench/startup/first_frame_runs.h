#pragma once

#include "bench/support/ratio_reporter.h"

namespace startup_bench {

// startup/<fresh, existing, bare_window>: from starting the process to its first frame.
void registerFirstFrameRuns();
// Against the bare window, and the goal for each profile.
void printFirstFrame(const bench::RatioReporter& runs);

}  // namespace startup_bench
