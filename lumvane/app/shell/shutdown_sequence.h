#pragma once

#include <chrono>
#include <functional>

#include "common/async/scheduler.h"
#include "common/async/task.h"
#include "lumvane/app/shell/app_host.h"

namespace lumvane {

// The answer to the operator's close request: log that the shutdown started, await the services'
// disposal, close the log, then allow the exit. It runs once per process: a later request is
// ignored. Should disposal hang, a watchdog logs it and asks for an immediate exit with code 1.
class ShutdownSequence {
 public:
  static constexpr std::chrono::seconds kWatchdog{10};

  using Dispose = std::function<common::Task<void>()>;
  using Answer = std::function<void(AppExit)>;

  ShutdownSequence(Dispose dispose, Answer answer);

  void request();
  [[nodiscard]] bool started() const noexcept { return started_; }

 private:
  common::Task<void> run();
  void finish(AppExit exit);

  Dispose dispose_;
  Answer answer_;
  bool started_ = false;
  bool answered_ = false;
  common::Timer watchdog_;
  common::TaskScope scope_;  // last: cancels run() before the members it uses go
};

}  // namespace lumvane
