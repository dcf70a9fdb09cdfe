// Start-up, idle memory and drawing of the lumvane executable against a bare Qt Quick window
// started the same way in the same run: the time to the first frame (first_frame_runs.cpp), the
// idle memory connected to the simulated drone (idle_runs.cpp) and the memory and drawing of a
// 3,000-frame map pan on an X server of the benchmark's own (pan_runs.cpp), each with its goals.

#include <QCoreApplication>

#include "bench/startup/first_frame_runs.h"
#include "bench/startup/idle_runs.h"
#include "bench/startup/pan_runs.h"
#include "bench/support/ratio_reporter.h"

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  startup_bench::registerFirstFrameRuns();
  startup_bench::registerIdleRuns();
  startup_bench::registerPanRuns();
  const int status = bench::runBenchmarks(argc, argv, [](const bench::RatioReporter& runs) {
    startup_bench::printFirstFrame(runs);
    startup_bench::printIdle(runs);
    startup_bench::printPan(runs);
  });
  startup_bench::endPanXServer();
  return status;
}
