/*
 * Defines the keyboard and game-pad mapping, its defaults and the set of optional changes applied
 * to it. visitFields() pairs the fields with their column names and is the common base of row
 * reading, row writing and hashing. A new field needs a member here, an optional in
 * ControlsMappingChanges, a visit() line and a line in copyWith(); the defaulted comparison picks
 * it up by itself. The std::hash specialisation at the end makes the mapping usable as a key in
 * unordered containers.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lumvane/storage/sql_value.h"

namespace lumvane {

// Fields of ControlsMapping to replace in a copy; the ones left empty are copied.
struct ControlsMappingChanges {
  // An engaged but empty string counts as a change and replaces the key; only a disengaged
  // optional keeps it.
  std::optional<std::string> keyThrustUp{};
  std::optional<std::string> keyThrustDown{};
  std::optional<std::string> keyYawLeft{};
  std::optional<std::string> keyYawRight{};
  std::optional<std::string> keyRollLeft{};
  std::optional<std::string> keyRollRight{};
  std::optional<std::string> keyPitchForward{};
  std::optional<std::string> keyPitchBackward{};
  std::optional<std::int64_t> gamepadAxisYaw{};
  std::optional<std::int64_t> gamepadAxisThrust{};
  std::optional<std::int64_t> gamepadAxisRoll{};
  std::optional<std::int64_t> gamepadAxisPitch{};
  std::optional<std::int64_t> gamepadAxisCameraPan{};
  std::optional<std::int64_t> gamepadAxisCameraTilt{};
  // Three states matter for these flags: empty keeps the current setting, while true and false
  // both replace it.
  std::optional<bool> gamepadInvertYaw{};
  std::optional<bool> gamepadInvertThrust{};
  std::optional<bool> gamepadInvertRoll{};
  std::optional<bool> gamepadInvertPitch{};
  std::optional<bool> gamepadInvertCameraPan{};
  std::optional<bool> gamepadInvertCameraTilt{};
  // Taking a button away is a change to a negative code, not an empty optional, which would keep
  // the old button.
  std::optional<std::int64_t> gamepadButtonZoomIn{};
  std::optional<std::int64_t> gamepadButtonZoomOut{};
  std::optional<std::int64_t> gamepadButtonTakePhoto{};
  std::optional<std::int64_t> gamepadButtonCameraMode{};
  std::optional<std::int64_t> gamepadButtonCameraAuto{};
  std::optional<std::int64_t> gamepadButtonManualPosition{};
  std::optional<std::int64_t> gamepadButtonManualAltitude{};
  std::optional<std::int64_t> gamepadButtonManualAttitude{};
  std::optional<double> cameraSensitivity{};
  std::optional<bool> virtualGamepadEnabled{};
  std::optional<bool> onscreenKeyboardEnabled{};
};

// How keyboard and game pad fly the drone and steer its camera: the single row of
// "controls_mapping". Axis ids and button key codes are those of the game-pad event channel; a
// negative button code means no button.
struct ControlsMapping {
  // These initialisers are the defaults that defaults() returns and that fromMap() falls back to,
  // so editing one also changes how rows with a missing column are read.
  std::string keyThrustUp = "r";
  std::string keyThrustDown = "f";
  std::string keyYawLeft = "q";
  std::string keyYawRight = "e";
  std::string keyRollLeft = "a";
  std::string keyRollRight = "d";
  std::string keyPitchForward = "w";
  std::string keyPitchBackward = "s";
  // Axis ids need not be unique: by default yaw and camera pan share axis 0, and thrust and camera
  // tilt share axis 1.
  std::int64_t gamepadAxisYaw = 0;
  std::int64_t gamepadAxisThrust = 1;
  std::int64_t gamepadAxisRoll = 17;
  std::int64_t gamepadAxisPitch = 11;
  std::int64_t gamepadAxisCameraPan = 0;
  std::int64_t gamepadAxisCameraTilt = 1;
  // The defaults invert thrust, pitch and camera tilt, and leave yaw, roll and camera pan as they
  // are.
  bool gamepadInvertYaw = false;
  bool gamepadInvertThrust = true;
  bool gamepadInvertRoll = false;
  bool gamepadInvertPitch = true;
  bool gamepadInvertCameraPan = false;
  bool gamepadInvertCameraTilt = true;
  std::int64_t gamepadButtonZoomIn = 104;
  std::int64_t gamepadButtonZoomOut = 105;
  // Starts with no button, as do the three manual-mode buttons below.
  std::int64_t gamepadButtonTakePhoto = -1;
  std::int64_t gamepadButtonCameraMode = 103;
  std::int64_t gamepadButtonCameraAuto = 109;
  std::int64_t gamepadButtonManualPosition = -1;
  std::int64_t gamepadButtonManualAltitude = -1;
  std::int64_t gamepadButtonManualAttitude = -1;
  // The one floating-point field, and the reason hashCode() treats 0.0 and -0.0 specially. A NaN
  // here would make a mapping unequal to itself.
  double cameraSensitivity = 1.0;
  bool virtualGamepadEnabled = false;
  bool onscreenKeyboardEnabled = true;

  // Returns a reference to one shared constant that lives until the program ends; use copyWith()
  // to get an altered version.
  [[nodiscard]] static const ControlsMapping& defaults();

  // A NULL or absent column gives that field's default; a boolean is true only for 1. Throws
  // RowTypeError on a value of another storage class. "id" and "updated_at" are ignored.
  [[nodiscard]] static ControlsMapping fromMap(const SqlRow& row);
  // The 31 mapping columns, in declaration order.
  [[nodiscard]] SqlRow toMap() const;

  // Leaves this mapping untouched and returns a new one.
  [[nodiscard]] ControlsMapping copyWith(const ControlsMappingChanges& changes) const;

  // Combines every field in declaration order; equal mappings hash alike.
  [[nodiscard]] std::size_t hashCode() const noexcept;

  // Compares member by member, so a field added to the struct takes part without further work. The
  // hash must not draw on anything this comparison ignores.
  friend bool operator==(const ControlsMapping&, const ControlsMapping&) = default;

  // Calls visit(column, field) for every field in declaration order.
  template <typename Self, typename Visit>
  static void visitFields(Self& self, Visit&& visit);
};

// Self is deduced as const or non-const, so one list serves both fromMap(), which writes through
// the references, and toMap() and hashCode(), which only read. The visitor has to accept
// std::string, std::int64_t, bool and double fields.
template <typename Self, typename Visit>
void ControlsMapping::visitFields(Self& self, Visit&& visit) {
  // The names are the column names of the stored row: changing one makes fromMap() miss the
  // existing column and fall back to the default. The order of these calls sets the column order
  // of toMap() and the order in which the hash is combined.
  visit("key_thrust_up", self.keyThrustUp);
  visit("key_thrust_down", self.keyThrustDown);
  visit("key_yaw_left", self.keyYawLeft);
  visit("key_yaw_right", self.keyYawRight);
  visit("key_roll_left", self.keyRollLeft);
  visit("key_roll_right", self.keyRollRight);
  visit("key_pitch_forward", self.keyPitchForward);
  visit("key_pitch_backward", self.keyPitchBackward);
  visit("gamepad_axis_yaw", self.gamepadAxisYaw);
  visit("gamepad_axis_thrust", self.gamepadAxisThrust);
  visit("gamepad_axis_roll", self.gamepadAxisRoll);
  visit("gamepad_axis_pitch", self.gamepadAxisPitch);
  visit("gamepad_axis_camera_pan", self.gamepadAxisCameraPan);
  visit("gamepad_axis_camera_tilt", self.gamepadAxisCameraTilt);
  visit("gamepad_invert_yaw", self.gamepadInvertYaw);
  visit("gamepad_invert_thrust", self.gamepadInvertThrust);
  visit("gamepad_invert_roll", self.gamepadInvertRoll);
  visit("gamepad_invert_pitch", self.gamepadInvertPitch);
  visit("gamepad_invert_camera_pan", self.gamepadInvertCameraPan);
  visit("gamepad_invert_camera_tilt", self.gamepadInvertCameraTilt);
  visit("gamepad_button_zoom_in", self.gamepadButtonZoomIn);
  visit("gamepad_button_zoom_out", self.gamepadButtonZoomOut);
  visit("gamepad_button_take_photo", self.gamepadButtonTakePhoto);
  visit("gamepad_button_camera_mode", self.gamepadButtonCameraMode);
  visit("gamepad_button_camera_auto", self.gamepadButtonCameraAuto);
  visit("gamepad_button_manual_position", self.gamepadButtonManualPosition);
  visit("gamepad_button_manual_altitude", self.gamepadButtonManualAltitude);
  visit("gamepad_button_manual_attitude", self.gamepadButtonManualAttitude);
  // Omitting a field from this list would leave it unsaved and unhashed, though comparison would
  // still see it.
  visit("camera_sensitivity", self.cameraSensitivity);
  visit("virtual_gamepad_enabled", self.virtualGamepadEnabled);
  visit("onscreen_keyboard_enabled", self.onscreenKeyboardEnabled);
}

}  // namespace lumvane

// Placed after namespace lumvane is closed, because a std template cannot be specialised from
// inside another namespace.
template <>
struct std::hash<lumvane::ControlsMapping> {
  // Delegates to the member so that both ways of hashing agree.
  std::size_t operator()(const lumvane::ControlsMapping& mapping) const noexcept {
    return mapping.hashCode();
  }
};
