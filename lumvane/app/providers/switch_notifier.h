#pragma once

#include "common/state/provider_container.h"

namespace lumvane {

// An in-memory on/off flag, off at start: a screen switch or a mode.
class SwitchNotifier : public common::Notifier<bool> {
 public:
  bool build() override { return false; }

  // Flips the flag; the new value.
  bool toggle() {
    const bool next = !state();
    setState(next);
    return next;
  }
  // Switches it off; false.
  bool disable() {
    setState(false);
    return false;
  }
};

}  // namespace lumvane
