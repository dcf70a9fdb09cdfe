/*
 * Follows the vehicle's pitch and roll from attachment on, as one pair with one signal.
 */
#include "lumvane/app/flight_screen/overlays/artificial_horizon_model.h"

#include "lumvane/app/providers/vehicle_position_data.h"

namespace lumvane {

void ArtificialHorizonModel::attached() {
  attitude_.emplace(
      container(), vehiclePositionDataProvider,
      [](const std::optional<VehiclePositionData>& data) {
        return data ? std::pair(data->pitch, data->roll) : std::pair(0.0, 0.0);
      },
      [this] { emit attitudeChanged(); });
  // Bindings evaluated before attachment hold 0, so they are told to read again.
  emit attitudeChanged();
}

}  // namespace lumvane

#include "moc_artificial_horizon_model.cpp"
