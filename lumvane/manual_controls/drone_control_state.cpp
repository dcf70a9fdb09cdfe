/*
 * Bounds stick values before they are stored and turns the stored ones into integers and text.
 */
#include "lumvane/manual_controls/drone_control_state.h"

#include <algorithm>
#include <cmath>

#include "common/format/number_format.h"

namespace lumvane {

double DroneControlState::clamped(double value) noexcept {
  // The check comes first because std::clamp would hand a NaN back: neither of its comparisons
  // with the limits is true.
  if (std::isnan(value)) {
    return 0.0;
  }
  return std::clamp(value, -kLimit, kLimit);
}

std::array<std::int64_t, 4> DroneControlState::getControlValues() const {
  std::array<std::int64_t, 4> controls{};
  constexpr auto kIntLimit = static_cast<std::int64_t>(kLimit);
  for (std::size_t i = 0; i < values_.size(); ++i) {
    // The stored values are finite and within the limits, so the conversion cannot overflow.
    controls[i] =
        std::clamp(static_cast<std::int64_t>(std::llround(values_[i])), -kIntLimit, kIntLimit);
  }
  return controls;
}

std::string DroneControlState::toString() const {
  return "DroneControlState(roll: " + common::formatFixed(roll(), 0) +
         ", pitch: " + common::formatFixed(pitch(), 0) + ", yaw: " + common::formatFixed(yaw(), 0) +
         ", thrust: " + common::formatFixed(thrust(), 0) + ")";
}

}  // namespace lumvane
