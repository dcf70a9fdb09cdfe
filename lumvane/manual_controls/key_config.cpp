/*
 * Turns the eight letters of a controls mapping into a table from letter to axis and value, each
 * with a full-deflection value of the same sign for shift.
 */
#include "lumvane/manual_controls/key_config.h"

namespace lumvane {

KeyBindings keyBindingsFrom(const ControlsMapping& mapping) {
  struct Row {
    const std::string& letter;
    const char* action;
    double value;
  };
  const Row rows[] = {
      {mapping.keyThrustUp, "thrust", 2900.0},    {mapping.keyThrustDown, "thrust", -2900.0},
      {mapping.keyYawLeft, "yaw", -2600.0},       {mapping.keyYawRight, "yaw", 2600.0},
      {mapping.keyRollLeft, "roll", -1300.0},     {mapping.keyRollRight, "roll", 1300.0},
      {mapping.keyPitchForward, "pitch", 1300.0}, {mapping.keyPitchBackward, "pitch", -1300.0},
  };
  KeyBindings bindings;
  for (const Row& row : rows) {
    constexpr double kFull = 10000.0;
    // Overwrites an earlier row: with "w" on both thrust up and yaw left, only yaw remains, at
    // -2600 plain and -10000 with shift.
    bindings.insert_or_assign(row.letter,
                              KeyConfig{.action = row.action,
                                        .value = row.value,
                                        .modifier = "shift",
                                        .modifierValue = row.value < 0 ? -kFull : kFull});
  }
  return bindings;
}

}  // namespace lumvane
