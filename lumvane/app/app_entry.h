#pragma once

#include <memory>

#include "lumvane/app/shell/app_host.h"

namespace lumvane {

class AppRuntime;

// The running application. Construct it inside the loop (after the window exists): it starts the
// application's entry at once, which hands over the root through `showRoot` once the services
// have started (or failed to). Destroy it before the window: it takes its engine down first, then
// the state container, then the services.
class AppEntry {
 public:
  explicit AppEntry(AppHostCallbacks callbacks);
  AppEntry(const AppEntry&) = delete;
  AppEntry& operator=(const AppEntry&) = delete;
  ~AppEntry();

  // The operator closed the window, or SIGINT/SIGTERM arrived. The answer comes through `exit`
  // once the shutdown has run; a request while one is running is ignored.
  void requestClose();

 private:
  std::unique_ptr<AppRuntime> runtime_;
};

// Flushes and closes the log, then ends the process with `exitCode` without running destructors.
[[noreturn]] void exitImmediately(int exitCode) noexcept;

}  // namespace lumvane
