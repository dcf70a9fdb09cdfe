#pragma once

#include <QVariantMap>

#include <cstdint>

// The game-pad event channel between the host and the application: one map per change.
namespace common::manual_controls {

inline constexpr char kChannelName[] = "com.korvesta.lumvane/manual_controls";

inline constexpr char kMethod[] = "method";
inline constexpr char kDeviceId[] = "deviceId";
inline constexpr char kAxisId[] = "axisId";
inline constexpr char kValue[] = "value";
inline constexpr char kKeyCode[] = "keyCode";
inline constexpr char kAction[] = "action";

inline constexpr char kAxisMethod[] = "onAxisEvent";
inline constexpr char kButtonMethod[] = "onButtonEvent";
inline constexpr char kDown[] = "down";
inline constexpr char kUp[] = "up";

// "value" is -1 ... 1 for a centred axis and 0 ... 1 for any other.
[[nodiscard]] QVariantMap axisEvent(std::int32_t deviceId, std::int32_t axisId, double value);
[[nodiscard]] QVariantMap buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed);

}  // namespace common::manual_controls
