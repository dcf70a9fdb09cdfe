#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/state/provider_container.h"
#include "korvesta/types/manet/telemetry.h"

namespace lumvane {

// In increasing order of urgency; `low` is never produced here but has a look in the tray.
enum class PilotNotificationLevel { low, mid, max };

// One message of the notification tray; `key` tells a notification already shown.
struct PilotNotification {
  std::string key;
  std::string text;
  PilotNotificationLevel level = PilotNotificationLevel::mid;

  friend bool operator==(const PilotNotification&, const PilotNotification&) = default;
};

// Appends the geofence, obstacle and automatic landing notifications of one status.
void _collectNfzAlerts(const korvesta::VehicleStatus& status, std::vector<PilotNotification>& list);
// Offline first (online false only, not unknown), then the status's notifications.
[[nodiscard]] std::vector<PilotNotification> pilotNotificationsFor(
    std::optional<bool> online, const std::optional<korvesta::VehicleStatus>& status);

// The notifications whose conditions hold now; English only.
extern const common::Provider<std::vector<PilotNotification>> pilotNotificationsProvider;

}  // namespace lumvane
