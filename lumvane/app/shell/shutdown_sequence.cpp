/*
 * Runs the disposal once and answers with an exit, racing it against a watchdog. Both paths end in
 * finish(), where answered_ lets only the first through.
 */
#include "lumvane/app/shell/shutdown_sequence.h"

#include <utility>

#include "common/logger/logger.h"

namespace lumvane {

ShutdownSequence::ShutdownSequence(Dispose dispose, Answer answer)
    : dispose_(std::move(dispose)), answer_(std::move(answer)) {}

void ShutdownSequence::request() {
  if (started_) {
    common::logInfo(common::lcUi(), "Close request ignored: the shutdown is already running");
    return;
  }
  started_ = true;
  // Armed before run() is spawned, so the time limit covers the whole disposal.
  watchdog_ = common::Scheduler::current().after(kWatchdog, [this] {
    common::logError(common::lcUi(), "Shutdown did not finish within 10 s; exiting");
    finish(AppExit{.exitCode = 1, .immediate = true});
  });
  scope_.spawn(run());
}

common::Task<void> ShutdownSequence::run() {
  common::logInfo(common::lcUi(), "Shutdown sequence initiated...");
  auto disposal = dispose_();
  co_await disposal;
  // The logger closes after the disposal, which may still log, and before the answer.
  common::shutdownLogger();
  finish(AppExit());
}

void ShutdownSequence::finish(AppExit exit) {
  if (std::exchange(answered_, true)) {
    return;
  }
  watchdog_.cancel();
  answer_(exit);
}

}  // namespace lumvane
