#pragma once

#include <QWindow>
#include <Qt>

#include <optional>
#include <string_view>

namespace lumvane {

enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

[[nodiscard]] std::string_view lifecycleLine(AppLifecycleState state) noexcept;

// The lifecycle state of a desktop window: minimised is hidden whatever the focus; otherwise the
// application's state decides (focus in: resumed, out: inactive). A desktop is never detached.
[[nodiscard]] AppLifecycleState lifecycleStateOf(Qt::ApplicationState applicationState,
                                                 QWindow::Visibility visibility) noexcept;

// Logs one line at INFO for every change of the lifecycle state, none for a report that leaves
// it as it was.
class LifecycleLog {
 public:
  void update(Qt::ApplicationState applicationState, QWindow::Visibility visibility);

 private:
  std::optional<AppLifecycleState> state_;
};

}  // namespace lumvane
