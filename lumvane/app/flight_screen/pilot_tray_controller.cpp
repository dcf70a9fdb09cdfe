/*
 * Keeps the open flag and the single peeking notification in step: a new key starts a timed peek
 * while the list is closed, and opening the list ends it. The changed_ callback comes last in each
 * change, so a listener that reads the state back sees the new one.
 */
#include "lumvane/app/flight_screen/pilot_tray_controller.h"

#include <algorithm>
#include <utility>

namespace lumvane {

PilotTrayController::PilotTrayController(std::function<void()> changed)
    : changed_(std::move(changed)) {}

void PilotTrayController::onNotifications(const std::vector<PilotNotification>& previous,
                                          const std::vector<PilotNotification>& next) {
  if (expanded_ || next.empty()) {
    return;
  }
  const auto known = [&](const PilotNotification& notification) {
    return std::any_of(previous.begin(), previous.end(),
                       [&](const PilotNotification& old) { return old.key == notification.key; });
  };
  // Searches from the back: with old keys a, b and new keys a, c, d it peeks d. A new text under a
  // known key starts no peek.
  const auto newest = std::find_if_not(next.rbegin(), next.rend(), known);
  if (newest != next.rend()) {
    startPeek(*newest);
  }
}

void PilotTrayController::toggleExpanded() {
  expanded_ = !expanded_;
  if (expanded_) {
    peekTimer_.cancel();
    peek_.reset();
  }
  changed_();
}

void PilotTrayController::startPeek(PilotNotification notification) {
  peekTimer_.cancel();
  peek_ = std::move(notification);
  peekTimer_ = common::Scheduler::current().after(kPeekDuration, [this] {
    peek_.reset();
    changed_();
  });
  changed_();
}

}  // namespace lumvane
