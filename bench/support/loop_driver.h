#pragma once

#include <QCoreApplication>

#include <memory>

#include "common/async/fake_scheduler.h"

namespace bench {

// Which scheduler a benchmark runs its posted work on: the test scheduler's virtual time, or the
// production scheduler, whose work goes through the Qt event loop of the program's
// QCoreApplication.
enum class Loop { virtualTime, production };

inline const char* nameOf(Loop loop) { return loop == Loop::virtualTime ? "virtual" : "qt"; }

// Drains posted work on the chosen scheduler.
class LoopDriver {
 public:
  explicit LoopDriver(Loop loop)
      : fake_(loop == Loop::virtualTime ? std::make_unique<common::FakeScheduler>() : nullptr) {}

  // Runs posted work until `done()` holds; false when it still does not after many turns of the
  // loop (the work was lost).
  template <typename Done>
  bool runUntil(const Done& done) {
    for (int turn = 0; turn < kMaxTurns && !done(); ++turn) {
      if (fake_) {
        fake_->runUntilIdle();
      } else {
        QCoreApplication::processEvents();
      }
    }
    return done();
  }

  void runUntilIdle() {
    if (fake_) {
      fake_->runUntilIdle();
    } else {
      QCoreApplication::sendPostedEvents();
    }
  }

 private:
  static constexpr int kMaxTurns = 1000;
  std::unique_ptr<common::FakeScheduler> fake_;
};

}  // namespace bench
