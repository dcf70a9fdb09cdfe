/*
 * Reads, writes, copies and hashes the controls mapping. Reading, writing and hashing walk the
 * fields through visitFields() with a generic lambda that picks its action from the field's type
 * at compile time, so they share one list of columns. copyWith() is the exception: it names the
 * fields itself and must be extended by hand when one is added.
 */
#include "lumvane/storage/entities/controls_mapping.h"

#include <type_traits>

namespace lumvane {
namespace {

// Folds one field's hash into the running seed. The shifted seed terms make the result depend on
// order, so swapping the values of two fields normally changes the hash.
void combine(std::size_t& seed, std::size_t hash) noexcept {
  seed ^= hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

const ControlsMapping& ControlsMapping::defaults() {
  static const ControlsMapping kDefaults;
  return kDefaults;
}

ControlsMapping ControlsMapping::fromMap(const SqlRow& row) {
  // Starts with the defaults, and the visitor overwrites a field only when its column yields a
  // value. An empty row therefore gives a mapping equal to defaults().
  ControlsMapping mapping;
  visitFields(mapping, [&row](const char* column, auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    if constexpr (std::is_same_v<Field, std::string>) {
      if (auto text = row.optionalText(column)) {
        field = std::move(*text);
      }
    } else if constexpr (std::is_same_v<Field, bool>) {
      if (const auto integer = row.optionalInteger(column)) {
        // Stricter than AppConfig, where any non-zero integer is true: a stored 2 reads as false
        // here.
        field = *integer == 1;
      }
    } else if constexpr (std::is_same_v<Field, double>) {
      if (const auto number = row.optionalNumber(column)) {
        field = *number;
      }
    } else {
      // Reached by the std::int64_t fields, the one type left after text, boolean and double.
      if (const auto integer = row.optionalInteger(column)) {
        field = *integer;
      }
    }
  });
  return mapping;
}

SqlRow ControlsMapping::toMap() const {
  SqlRow row;
  // *this is const here, so the fields arrive as const references; remove_cvref_t strips both
  // before the type comparison.
  visitFields(*this, [&row](const char* column, const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<Field, bool>) {
      // Booleans go through sqlBool(), the same conversion AppConfig uses; the other types are
      // added as they are.
      row.add(column, sqlBool(field));
    } else {
      row.add(column, field);
    }
  });
  return row;
}

ControlsMapping ControlsMapping::copyWith(const ControlsMappingChanges& c) const {
  // An empty optional keeps the current value, while an engaged one wins whatever it holds.
  // Passing -1 for gamepadButtonZoomIn, for example, replaces 104 and leaves that action without a
  // button.
  ControlsMapping m = *this;
  m.keyThrustUp = c.keyThrustUp.value_or(keyThrustUp);
  m.keyThrustDown = c.keyThrustDown.value_or(keyThrustDown);
  m.keyYawLeft = c.keyYawLeft.value_or(keyYawLeft);
  m.keyYawRight = c.keyYawRight.value_or(keyYawRight);
  m.keyRollLeft = c.keyRollLeft.value_or(keyRollLeft);
  m.keyRollRight = c.keyRollRight.value_or(keyRollRight);
  m.keyPitchForward = c.keyPitchForward.value_or(keyPitchForward);
  m.keyPitchBackward = c.keyPitchBackward.value_or(keyPitchBackward);
  m.gamepadAxisYaw = c.gamepadAxisYaw.value_or(gamepadAxisYaw);
  m.gamepadAxisThrust = c.gamepadAxisThrust.value_or(gamepadAxisThrust);
  m.gamepadAxisRoll = c.gamepadAxisRoll.value_or(gamepadAxisRoll);
  m.gamepadAxisPitch = c.gamepadAxisPitch.value_or(gamepadAxisPitch);
  m.gamepadAxisCameraPan = c.gamepadAxisCameraPan.value_or(gamepadAxisCameraPan);
  m.gamepadAxisCameraTilt = c.gamepadAxisCameraTilt.value_or(gamepadAxisCameraTilt);
  m.gamepadInvertYaw = c.gamepadInvertYaw.value_or(gamepadInvertYaw);
  m.gamepadInvertThrust = c.gamepadInvertThrust.value_or(gamepadInvertThrust);
  m.gamepadInvertRoll = c.gamepadInvertRoll.value_or(gamepadInvertRoll);
  m.gamepadInvertPitch = c.gamepadInvertPitch.value_or(gamepadInvertPitch);
  m.gamepadInvertCameraPan = c.gamepadInvertCameraPan.value_or(gamepadInvertCameraPan);
  m.gamepadInvertCameraTilt = c.gamepadInvertCameraTilt.value_or(gamepadInvertCameraTilt);
  m.gamepadButtonZoomIn = c.gamepadButtonZoomIn.value_or(gamepadButtonZoomIn);
  m.gamepadButtonZoomOut = c.gamepadButtonZoomOut.value_or(gamepadButtonZoomOut);
  m.gamepadButtonTakePhoto = c.gamepadButtonTakePhoto.value_or(gamepadButtonTakePhoto);
  m.gamepadButtonCameraMode = c.gamepadButtonCameraMode.value_or(gamepadButtonCameraMode);
  m.gamepadButtonCameraAuto = c.gamepadButtonCameraAuto.value_or(gamepadButtonCameraAuto);
  m.gamepadButtonManualPosition =
      c.gamepadButtonManualPosition.value_or(gamepadButtonManualPosition);
  m.gamepadButtonManualAltitude =
      c.gamepadButtonManualAltitude.value_or(gamepadButtonManualAltitude);
  m.gamepadButtonManualAttitude =
      c.gamepadButtonManualAttitude.value_or(gamepadButtonManualAttitude);
  m.cameraSensitivity = c.cameraSensitivity.value_or(cameraSensitivity);
  m.virtualGamepadEnabled = c.virtualGamepadEnabled.value_or(virtualGamepadEnabled);
  m.onscreenKeyboardEnabled = c.onscreenKeyboardEnabled.value_or(onscreenKeyboardEnabled);
  return m;
}

std::size_t ControlsMapping::hashCode() const noexcept {
  std::size_t seed = 0;
  visitFields(*this, [&seed](const char*, const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<Field, double>) {
      // 0.0 and -0.0 compare equal, so they must hash alike.
      combine(seed, std::hash<double>{}(field == 0.0 ? 0.0 : field));
    } else {
      // Covers strings, integers and booleans, whose equal values already have equal std::hash
      // results.
      combine(seed, std::hash<Field>{}(field));
    }
  });
  return seed;
}

}  // namespace lumvane
