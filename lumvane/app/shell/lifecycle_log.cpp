/*
 * Logs a line when the application's lifecycle state changes. `update` folds Qt's application
 * state and the window's visibility into one state, compares it with the last one and logs the
 * text for the new one.
 */
#include "lumvane/app/shell/lifecycle_log.h"

#include "common/logger/logger.h"

namespace lumvane {

std::string_view lifecycleLine(AppLifecycleState state) noexcept {
  switch (state) {
    case AppLifecycleState::detached:
      return "Application detached";
    case AppLifecycleState::resumed:
      return "Application resumed";
    case AppLifecycleState::inactive:
      return "Application inactive";
    case AppLifecycleState::hidden:
      return "Application hidden";
    case AppLifecycleState::paused:
      return "Application paused";
  }
  // Reached only for a value that no case names; the line is then empty.
  return {};
}

AppLifecycleState lifecycleStateOf(Qt::ApplicationState applicationState,
                                   QWindow::Visibility visibility) noexcept {
  // Checked first, so a minimized window counts as hidden even while Qt still reports the
  // application as active.
  if (visibility == QWindow::Minimized) {
    return AppLifecycleState::hidden;
  }
  switch (applicationState) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  return AppLifecycleState::inactive;
}

void LifecycleLog::update(Qt::ApplicationState applicationState, QWindow::Visibility visibility) {
  const AppLifecycleState next = lifecycleStateOf(applicationState, visibility);
  // An empty `state_` equals no state, so the first call always gets past this. Repeated reports
  // of the same state log nothing.
  if (state_ == next) {
    return;
  }
  // The state the application starts in is no change.
  const bool first = !state_;
  state_ = next;
  if (!first) {
    common::logInfo(common::lcUi(), lifecycleLine(next));
  }
}

}  // namespace lumvane
