#pragma once

#include "bench/support/ratio_reporter.h"

namespace startup_bench {

// pan/bare_window/<graph> and pan/connected/<graph>: memory and drawing on an X server of the
// benchmark's own.
void registerPanRuns();
// Memory against the bare window of the same scene graph, with its goal, and the two scene
// graphs' drawing against each other.
void printPan(const bench::RatioReporter& runs);
// Ends the X server, while the event loop that its end waits on is still there.
void endPanXServer();

}  // namespace startup_bench
