#pragma once

#include <functional>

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

}  // namespace lumvane
