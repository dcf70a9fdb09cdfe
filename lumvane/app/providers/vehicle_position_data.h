#pragma once

#include <optional>

#include "common/state/provider_container.h"
#include "korvesta/types/manet/telemetry.h"

namespace lumvane {

// The drone's position message in display units; an absent field was not available. Latitude
// and longitude are present together, and so are the home point's. No value equality: every
// message is a new record, and readers select the fields they need.
struct VehiclePositionData {
  std::optional<double> latDeg;
  std::optional<double> lonDeg;
  std::optional<double> homeLatDeg;
  std::optional<double> homeLonDeg;
  std::optional<double> altMslM;
  std::optional<double> altGndM;
  // [0, 360), clockwise from north.
  double headingDeg = 0.0;
  double roll = 0.0;
  double pitch = 0.0;
  std::optional<double> horizontalSpeedMs;
  // Positive when climbing.
  std::optional<double> verticalSpeedMs;
};

[[nodiscard]] VehiclePositionData _compute(const korvesta::VehiclePosition& message);

// The latest position message through _compute; nothing before the first one. While the
// position stream restarts or after its error, the data of the last message received.
extern const common::Provider<std::optional<VehiclePositionData>> vehiclePositionDataProvider;

}  // namespace lumvane
