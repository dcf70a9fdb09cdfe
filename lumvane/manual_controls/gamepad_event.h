#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumvane {

enum class GamepadEventType { axis, button };

// "GamepadEventType.axis" or "GamepadEventType.button".
[[nodiscard]] std::string toString(GamepadEventType type);

// One change of a game-pad axis or button, or a keyboard key taken as a button.
struct GamepadEvent {
  GamepadEventType type = GamepadEventType::axis;
  std::int64_t deviceId = 0;
  std::optional<std::int64_t> key;     // buttons: the key code, or a key's logical key id
  std::optional<std::int64_t> axisId;  // axes only
  double value = 0.0;                  // axes -1 ... 1; buttons 1.0 pressed, 0.0 released
  double previousValue = 0.0;

  // For debug logs: "Button[device=3, key=unknown, value=1.0, delta=1.0]" or
  // "Axis[device=3, axis=1, value=0.500, delta=-0.250]".
  [[nodiscard]] std::string toString() const;

  friend bool operator==(const GamepadEvent&, const GamepadEvent&) = default;
};

// The last published state of one device.
struct GamepadState {
  std::int64_t deviceId = 0;
  std::map<std::int64_t, bool> buttonStates;
  std::map<std::int64_t, double> axisStates;

  [[nodiscard]] GamepadState copyWith(
      std::optional<std::map<std::int64_t, bool>> buttons,
      std::optional<std::map<std::int64_t, double>> axes = std::nullopt) const;
};

}  // namespace lumvane
