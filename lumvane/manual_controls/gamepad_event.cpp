/*
 * Builds the debug texts of game-pad events and makes changed copies of a device's state.
 */
#include "lumvane/manual_controls/gamepad_event.h"

#include <QLocale>
#include <QString>

#include <utility>

#include "common/format/number_format.h"

namespace lumvane {

namespace {

// The shortest text that reads back as the same double, with at least one decimal ("1.0").
std::string shortestWithDecimal(double value) {
  std::string text = QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
  // A point, an exponent or the n in nan and inf shows that the text needs no suffix: 1 becomes
  // "1.0", while 0.5 and nan stay as they are.
  if (text.find_first_of(".eEn") == std::string::npos) {
    text += ".0";
  }
  return text;
}

}  // namespace

std::string toString(GamepadEventType type) {
  return type == GamepadEventType::axis ? "GamepadEventType.axis" : "GamepadEventType.button";
}

std::string GamepadEvent::toString() const {
  const double delta = value - previousValue;
  if (type == GamepadEventType::button) {
    return "Button[device=" + std::to_string(deviceId) +
           ", key=unknown, value=" + shortestWithDecimal(value) +
           ", delta=" + shortestWithDecimal(delta) + "]";
  }
  return "Axis[device=" + std::to_string(deviceId) +
         ", axis=" + (axisId ? std::to_string(*axisId) : std::string("null")) +
         ", value=" + common::formatFixed(value, 3) + ", delta=" + common::formatFixed(delta, 3) +
         "]";
}

GamepadState GamepadState::copyWith(std::optional<std::map<std::int64_t, bool>> buttons,
                                    std::optional<std::map<std::int64_t, double>> axes) const {
  // A given map replaces the old one as a whole and is not merged into it, so callers pass the
  // complete map, with the entries that did not change. A map left out keeps its present content,
  // and the device id carries over.
  GamepadState copy = *this;
  if (buttons) {
    copy.buttonStates = std::move(*buttons);
  }
  if (axes) {
    copy.axisStates = std::move(*axes);
  }
  return copy;
}

}  // namespace lumvane
