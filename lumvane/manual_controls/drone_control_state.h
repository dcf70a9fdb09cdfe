#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lumvane {

// The four manual stick values: roll (positive right), pitch (positive forward), yaw (positive
// clockwise) and thrust (positive up), each within [-10000, 10000].
class DroneControlState {
 public:
  static constexpr double kLimit = 10000.0;

  // Each stores the value clamped to the limits; not-a-number counts as 0.
  void setRoll(double value) { values_[0] = clamped(value); }
  void setPitch(double value) { values_[1] = clamped(value); }
  void setYaw(double value) { values_[2] = clamped(value); }
  void setThrust(double value) { values_[3] = clamped(value); }

  [[nodiscard]] double roll() const noexcept { return values_[0]; }
  [[nodiscard]] double pitch() const noexcept { return values_[1]; }
  [[nodiscard]] double yaw() const noexcept { return values_[2]; }
  [[nodiscard]] double thrust() const noexcept { return values_[3]; }

  // Roll, pitch, yaw, thrust as sent: each rounded to the nearest integer, halves away from zero.
  [[nodiscard]] std::array<std::int64_t, 4> getControlValues() const;

  // "DroneControlState(roll: 1, pitch: -2, yaw: 0, thrust: 10000)"
  [[nodiscard]] std::string toString() const;

 private:
  [[nodiscard]] static double clamped(double value) noexcept;

  std::array<double, 4> values_{};
};

}  // namespace lumvane
