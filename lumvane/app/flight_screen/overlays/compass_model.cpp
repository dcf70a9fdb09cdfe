/*
 * Follows the vehicle's heading once attached; before that it reads 0.
 */
#include "lumvane/app/flight_screen/overlays/compass_model.h"

#include "lumvane/app/providers/vehicle_position_data.h"

namespace lumvane {

void CompassModel::attached() {
  heading_.emplace(
      container(), vehiclePositionDataProvider,
      [](const std::optional<VehiclePositionData>& data) { return data ? data->headingDeg : 0.0; },
      [this] { emit headingChanged(); });
  // Bindings evaluated before attachment have to read the heading again.
  emit headingChanged();
}

}  // namespace lumvane

#include "moc_compass_model.cpp"
