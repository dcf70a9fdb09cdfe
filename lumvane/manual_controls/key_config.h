#pragma once

#include <map>
#include <string>

#include "lumvane/storage/entities/controls_mapping.h"

namespace lumvane {

// One keyboard binding: the axis a held letter writes, plainly and with a shift key held.
struct KeyConfig {
  std::string action;  // "thrust", "yaw", "roll" or "pitch"
  double value = 0.0;
  std::string modifier;
  double modifierValue = 0.0;

  friend bool operator==(const KeyConfig&, const KeyConfig&) = default;
};

// One-letter texts to their bindings.
using KeyBindings = std::map<std::string, KeyConfig>;

// The eight bindings of the mapping's letters; a letter on two fields takes the later one
// (thrust up, thrust down, yaw left, yaw right, roll left, roll right, pitch forward, backward).
[[nodiscard]] KeyBindings keyBindingsFrom(const ControlsMapping& mapping);

}  // namespace lumvane
