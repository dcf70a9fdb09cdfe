/*
 * Converts the raw integers of a position message into degrees, metres and metres per second.
 * _compute does the arithmetic without keeping any state, and the provider runs it again whenever
 * the watched message changes.
 */
#include "lumvane/app/providers/vehicle_position_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "lumvane/app/providers/message_stream_providers.h"

namespace lumvane {

namespace {

// Must be compared before any scaling; a missed check would show an altitude of 2147483.647 m.
constexpr std::int64_t kNotAvailable = 2147483647;
constexpr double kDegreesPerRadian = 57.29577951308232;

// Both coordinates, or neither when either carries the marker.
std::pair<std::optional<double>, std::optional<double>> coordinates(std::int64_t lat,
                                                                    std::int64_t lon) {
  if (lat == kNotAvailable || lon == kNotAvailable) {
    return {};
  }
  return {static_cast<double>(lat) / 1e7, static_cast<double>(lon) / 1e7};
}

std::optional<double> millimetres(std::int64_t raw) {
  if (raw == kNotAvailable) {
    return std::nullopt;
  }
  return static_cast<double>(raw) / 1000.0;
}

}  // namespace

VehiclePositionData _compute(const korvesta::VehiclePosition& message) {
  VehiclePositionData data;
  std::tie(data.latDeg, data.lonDeg) = coordinates(message.lat, message.lon);
  std::tie(data.homeLatDeg, data.homeLonDeg) =
      coordinates(message.homeLla.lat, message.homeLla.lon);

  // Integer rounding leaves the quaternion only near unit length. With attQNed {23170, 0, 0,
  // -23170} yaw is -90, so the heading is 270.
  const double q0 = static_cast<double>(message.attQNed[0]) / 32768.0;
  const double q1 = static_cast<double>(message.attQNed[1]) / 32768.0;
  const double q2 = static_cast<double>(message.attQNed[2]) / 32768.0;
  const double q3 = static_cast<double>(message.attQNed[3]) / 32768.0;
  const double yaw = std::atan2(2.0 * (q0 * q3 + q1 * q2), q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3) *
                     kDegreesPerRadian;
  // yaw + 360 is never negative, so fmod is the floored modulo here: [0, 360).
  data.headingDeg = std::fmod(yaw + 360.0, 360.0);
  data.roll =
      std::atan2(2.0 * (q0 * q1 + q2 * q3), 1.0 - 2.0 * (q1 * q1 + q2 * q2)) * kDegreesPerRadian;
  // Rounding can push the sine just past 1, where asin gives NaN: q0 = q2 = 23171/32768 gives
  // 1.000045, which the clamp turns into 90 degrees.
  data.pitch = std::asin(std::clamp(2.0 * (q0 * q2 - q3 * q1), -1.0, 1.0)) * kDegreesPerRadian;

  data.altMslM = millimetres(message.altEl);
  data.altGndM = millimetres(message.altGnd);

  const auto [north, east, down] = message.velNed;
  // One missing component leaves the speed empty, not partial; 3000 and 4000 give 5 m/s.
  if (north != kNotAvailable && east != kNotAvailable) {
    const double northMs = static_cast<double>(north) / 1000.0;
    const double eastMs = static_cast<double>(east) / 1000.0;
    data.horizontalSpeedMs = std::sqrt(northMs * northMs + eastMs * eastMs);
  }
  // Down is positive in the message, so -1500 becomes a climb of 1.5 m/s.
  if (down != kNotAvailable) {
    data.verticalSpeedMs = static_cast<double>(-down) / 1000.0;
  }
  return data;
}

const common::Provider<std::optional<VehiclePositionData>> vehiclePositionDataProvider(
    [](common::Ref& ref) -> std::optional<VehiclePositionData> {
      const auto message = ref.watch(vehiclePositionProvider).valueOrNull();
      if (!message) {
        return std::nullopt;
      }
      return _compute(*message);
    });

}  // namespace lumvane
