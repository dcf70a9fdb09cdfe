/*
 * Turns key presses into stick writes on the actor and remembers which keys are down. Single key
 * events go through process(), which finds the binding and has the actor write its value on a
 * press and 0 on a release, while a repeat walks the held keys again. Under a cover the keys move
 * to two other lists, one fixed and one kept current, and comparing them at the end decides what
 * is released and what is pressed.
 */
#include "lumvane/manual_controls/keyboard_control_service.h"

#include <utility>

#include <algorithm>
#include <string>

#include "common/logger/logger.h"

namespace lumvane {
namespace {

const char* textOf(KeyRelease cause) {
  switch (cause) {
    case KeyRelease::focusLost:
      return "focus lost";
    case KeyRelease::covered:
      return "flight screen covered";
    case KeyRelease::screenClosed:
      break;
  }
  return "flight screen closed";
}

}  // namespace

KeyboardControlService::KeyboardControlService(ManualControlActor& actor,
                                               const KeyboardState& keyboard)
    : actor_(actor), keyboard_(keyboard) {}

void KeyboardControlService::start() {
  if (running_) {
    return;
  }
  running_ = true;
  common::logInfo(common::lcControl(), "KeyboardControl: Enabled");
}

void KeyboardControlService::stop() {
  if (!running_) {
    return;
  }
  running_ = false;
  heldKeys_.clear();
  actor_.resetControls();
  common::logInfo(common::lcControl(), "KeyboardControl: Disabled");
}

void KeyboardControlService::updateMapping(const ControlsMapping& mapping) {
  mapping_ = mapping;
  bindings_ = keyBindingsFrom(mapping_);
}

bool KeyboardControlService::handleKeyDown(LogicalKey key) {
  if (!running_) {
    return false;
  }
  if (std::find(heldKeys_.begin(), heldKeys_.end(), key) == heldKeys_.end()) {
    heldKeys_.push_back(key);
  }
  return process(key, true);
}

bool KeyboardControlService::handleKeyUp(LogicalKey key) {
  if (!running_) {
    return false;
  }
  std::erase(heldKeys_, key);
  return process(key, false);
}

void KeyboardControlService::handleKeyRepeat() {
  if (!running_) {
    return;
  }
  // The later press wins an axis: with yaw left and then yaw right held, -2600 is written first
  // and 2600 last, so yaw ends at 2600.
  for (const LogicalKey key : heldKeys_) {
    if (isShiftKey(key)) {
      continue;
    }
    if (const auto* binding = bindingFor(key)) {
      actor_.applyKeyConfig(binding->second, keyboard_.shiftPressed(), true);
    }
  }
}

void KeyboardControlService::resetPressedKeys(KeyRelease cause) {
  // Read before the lists are emptied. Keys held when a cover came count too: the sticks are zero
  // by then, but resetControls() also readies a stick hold that suspendControls() left spent.
  const bool held = !heldKeys_.empty() || !heldAtCover_.empty();
  coveredKeys_.clear();
  heldAtCover_.clear();
  if (!held) {
    return;
  }
  heldKeys_.clear();
  actor_.resetControls();
  common::logInfo(common::lcControl(),
                  std::string("KeyboardControl: pressed-key state reset (") + textOf(cause) + ")");
}

void KeyboardControlService::cover() {
  heldAtCover_ = std::exchange(heldKeys_, {});
  coveredKeys_ = heldAtCover_;
  if (heldAtCover_.empty()) {
    return;
  }
  // The operator may still hold a stick hold that has fired: it must not fire again when the
  // cover goes and the keys fly once more.
  actor_.suspendControls();
  common::logInfo(common::lcControl(), std::string("KeyboardControl: pressed-key state reset (") +
                                           textOf(KeyRelease::covered) + ")");
}

void KeyboardControlService::coveredKey(LogicalKey key, bool down) {
  // Erasing first keeps each key once, and a key pressed again moves to the end of the press
  // order.
  std::erase(coveredKeys_, key);
  if (down) {
    coveredKeys_.push_back(key);
  }
}

void KeyboardControlService::uncover() {
  const std::vector<LogicalKey> before = std::exchange(heldAtCover_, {});
  const std::vector<LogicalKey> held = std::exchange(coveredKeys_, {});
  // What was let go under the cover is let go now, which also readies a spent stick hold.
  for (const LogicalKey key : before) {
    if (std::find(held.begin(), held.end(), key) == held.end()) {
      process(key, false);
    }
  }
  // Goes through handleKeyDown() so that the keys enter heldKeys_ again, including those first
  // pressed under the cover.
  for (const LogicalKey key : held) {
    handleKeyDown(key);
  }
}

const KeyBindings::value_type* KeyboardControlService::bindingFor(LogicalKey key) const {
  if (key < kLetterA || key > kLetterZ) {
    return nullptr;
  }
  // Letter ids equal their character codes, so 119 looks up "w". The pointer returned leads into
  // bindings_ and holds only until updateMapping() replaces the table.
  const auto found = bindings_.find(std::string(1, static_cast<char>(key)));
  return found == bindings_.end() ? nullptr : &*found;
}

bool KeyboardControlService::process(LogicalKey key, bool down) {
  const bool shift = keyboard_.shiftPressed();
  const auto* binding = bindingFor(key);
  if (binding == nullptr) {
    return false;
  }
  actor_.applyKeyConfig(binding->second, shift, down);
  if (down) {
    common::logDebug(common::lcControl(), "Key pressed: " + binding->first +
                                              " (shift: " + (shift ? "true" : "false") + ")");
  }
  return true;
}

}  // namespace lumvane
