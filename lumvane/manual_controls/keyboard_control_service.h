#pragma once

#include <vector>

#include "lumvane/manual_controls/key_config.h"
#include "lumvane/manual_controls/logical_key.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/storage/entities/controls_mapping.h"

namespace lumvane {

// What let go of the held keys, as the log names it.
enum class KeyRelease {
  focusLost,     // the window lost the keyboard focus or was deactivated
  covered,       // a menu, a dialog or a drawer covers the flight screen
  screenClosed,  // the flight screen went: another page was pushed over it, or shutdown
};

// Flies from the keyboard: the mapping's letters write fixed stick values into the manual control
// actor while held, full deflection with shift. The flight screen feeds it its key events while
// it has focus (see KeyEventRouter). Loop thread only.
class KeyboardControlService {
 public:
  // Both outlive the service.
  explicit KeyboardControlService(ManualControlActor& actor,
                                  const KeyboardState& keyboard = systemKeyboardState());

  void start();
  // Releases every held key and zeroes the sticks.
  void stop();
  // Held keys and the current stick values stay as they are.
  void updateMapping(const ControlsMapping& mapping);

  // Whether the key is bound; false while stopped.
  bool handleKeyDown(LogicalKey key);
  bool handleKeyUp(LogicalKey key);
  // Applies every held bound key again, in press order, with the shift state of this moment.
  void handleKeyRepeat();
  // Forgets the held keys and zeroes the sticks (when a key was held), logging the cause.
  void resetPressedKeys(KeyRelease cause);
  // While something covers the flight screen: the held keys forgotten and the sticks zeroed as
  // resetPressedKeys(covered) does, but the keys still followed, none flying; the keys held when
  // it goes fly then, as the operator still holds them (the X server repeats only the last key
  // pressed, so no later event would tell).
  void cover();
  void coveredKey(LogicalKey key, bool down);
  void uncover();

  [[nodiscard]] bool running() const noexcept { return running_; }
  [[nodiscard]] const std::vector<LogicalKey>& heldKeys() const noexcept { return heldKeys_; }

 private:
  [[nodiscard]] const KeyBindings::value_type* bindingFor(LogicalKey key) const;
  bool process(LogicalKey key, bool down);

  ManualControlActor& actor_;
  const KeyboardState& keyboard_;
  std::vector<LogicalKey> heldKeys_;     // in press order, each once
  std::vector<LogicalKey> coveredKeys_;  // held now, under a cover
  std::vector<LogicalKey> heldAtCover_;  // held when the cover came
  bool running_ = false;
  ControlsMapping mapping_ = ControlsMapping::defaults();
  KeyBindings bindings_ = keyBindingsFrom(mapping_);
};

}  // namespace lumvane
