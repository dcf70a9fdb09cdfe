#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "common/async/scheduler.h"
#include "lumvane/app/providers/pilot_notifications.h"

namespace lumvane {

inline constexpr common::Duration kPeekDuration = std::chrono::seconds(2);

// The tray's own state: whether the list is open and which notification peeks. A notification
// peeks when its key appears while the list is closed, as it was at that moment, for two seconds
// after the newest such key. Destroying the controller cancels the peek's timer.
class PilotTrayController {
 public:
  // `changed` runs after every change of `expanded` or `peek`.
  explicit PilotTrayController(std::function<void()> changed);

  void onNotifications(const std::vector<PilotNotification>& previous,
                       const std::vector<PilotNotification>& next);
  void toggleExpanded();

  [[nodiscard]] bool expanded() const noexcept { return expanded_; }
  [[nodiscard]] const std::optional<PilotNotification>& peek() const noexcept { return peek_; }

 private:
  void startPeek(PilotNotification notification);

  std::function<void()> changed_;
  bool expanded_ = false;
  std::optional<PilotNotification> peek_;
  common::Timer peekTimer_;
};

}  // namespace lumvane
