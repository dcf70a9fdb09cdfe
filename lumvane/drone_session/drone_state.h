#pragma once

#include <memory>

#include "korvesta/types/manet/telemetry.h"

namespace lumvane {

// The latest position and status of a drone. The messages are shared and never changed in
// place, so a state is cheap to pass around; copy() makes new ones.
struct DroneState {
  std::shared_ptr<const korvesta::VehiclePosition> position;
  std::shared_ptr<const korvesta::VehicleStatus> status;

  // A state holding deep copies of both messages.
  [[nodiscard]] DroneState copy() const;

  // Equal only when both hold the very same message objects.
  friend bool operator==(const DroneState&, const DroneState&) = default;
};

}  // namespace lumvane
