/*
 * Builds the tray's notifications from the drone's online state and its last vehicle status. The
 * provider watches both sources and hands them to pilotNotificationsFor, which starts from an
 * empty list and lets _collectNfzAlerts append to it. Nothing is remembered between builds, so a
 * notification goes once its condition no longer holds.
 */
#include "lumvane/app/providers/pilot_notifications.h"

#include <cstdint>

#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/vehicle_state_providers.h"

namespace lumvane {

namespace {

constexpr std::int64_t kNoAutoland = 255;

}  // namespace

void _collectNfzAlerts(const korvesta::VehicleStatus& status,
                       std::vector<PilotNotification>& list) {
  using korvesta::ObstacleStatusEnum;
  using Level = PilotNotificationLevel;
  // Geofence and range are tested apart, so one status can raise both. Warning and stop carry
  // different keys, so a warning that becomes a stop counts as a new notification.
  if (status.obstacleStatusGeofence == ObstacleStatusEnum::kWarning) {
    list.push_back({"geofence_warning", "Geofence is too close", Level::mid});
  } else if (status.obstacleStatusGeofence == ObstacleStatusEnum::kStop) {
    list.push_back({"geofence_error", "Geofence is too close", Level::max});
  }
  if (status.obstacleStatusRange == ObstacleStatusEnum::kWarning) {
    list.push_back({"obstacle_warning", "Obstacle is too close", Level::mid});
  } else if (status.obstacleStatusRange == ObstacleStatusEnum::kStop) {
    list.push_back({"obstacle_error", "Obstacle is too close", Level::max});
  }
  // Zero is a real delay and reads "Auto landing"; 12 reads "Auto landing in 12 s".
  if (status.autolandDelay != kNoAutoland) {
    list.push_back({"autoland_delay",
                    status.autolandDelay == 0
                        ? std::string("Auto landing")
                        : "Auto landing in " + std::to_string(status.autolandDelay) + " s",
                    Level::max});
  }
}

std::vector<PilotNotification> pilotNotificationsFor(
    std::optional<bool> online, const std::optional<korvesta::VehicleStatus>& status) {
  std::vector<PilotNotification> list;
  // An empty optional does not equal false, so an unknown state adds nothing here; `!online` would
  // report it as offline.
  if (online == false) {
    list.push_back(
        {"drone_offline", "Drone is offline \u2014 no data received", PilotNotificationLevel::max});
  }
  if (status) {
    _collectNfzAlerts(*status, list);
  }
  return list;
}

const common::Provider<std::vector<PilotNotification>> pilotNotificationsProvider(
    [](common::Ref& ref) {
      return pilotNotificationsFor(ref.watch(droneOnlineProvider).valueOrNull(),
                                   ref.watch(vehicleStatusProvider).dataOnly());
    });

}  // namespace lumvane
