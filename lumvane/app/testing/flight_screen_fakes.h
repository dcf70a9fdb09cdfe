#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/pilot_notifications.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/providers/warning_levels.h"

namespace lumvane::uitest {

// The drone as the flight screen sees it, for UI tests and screenshot states: a drone online,
// armed and airborne in a mode, with its figures, flight time, warning levels and notifications.
// The holders may be set while the screen shows; the rest is read when the providers are first
// used. Outlives the container it is installed in.
struct FlightScreenFakes {
  // Overrides the screen's providers in `container` before its first use.
  void install(common::ProviderContainer& container);

  bool armed = true;
  bool airborne = true;
  std::int64_t mode = 3;
  std::int64_t batteryLevel = 76;
  std::int64_t batteryCentiAmps = 1240;
  std::int64_t batteryCentiDegrees = 3150;
  std::optional<common::Duration> flightTime;
  Alt altitude;
  common::Observable<std::optional<VehiclePositionData>> position;
  common::Observable<WarningLevels> warnings;
  common::Observable<std::vector<PilotNotification>> notifications;

 private:
  std::vector<std::unique_ptr<const common::ProviderBase>> replacements_;
};

}  // namespace lumvane::uitest
