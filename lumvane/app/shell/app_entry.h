#pragma once

#include <functional>
#include <memory>

class QQuickItem;

namespace lumvane {

// How the application asks the host to end the process.
struct AppExit {
  int exitCode = 0;
  // True when services may be half-started or stuck (start-up error screen, shutdown watchdog):
  // the host then ends with `exitImmediately` instead of destroying the application.
  bool immediate = false;
};

// What the host hands the application.
struct AppHostCallbacks {
  // The screen root (application root or start-up error screen), given once. The host parents it
  // to its window's content item and shows the window from the next frame on; until then the
  // window stays hidden.
  std::function<void(QQuickItem& root)> showRoot;
  // The answer to a close request; called once. The host leaves its loop with the exit code.
  std::function<void(AppExit exit)> exit;
};

// Registers the QML types of the application and of the video player. Call once, after the
// QGuiApplication exists and before any QML loads.
void registerAppQmlTypes();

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
