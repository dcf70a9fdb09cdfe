#include "lumvane/manual_controls/key_event_router.h"

#include <QEvent>
#include <QKeyEvent>

#include <algorithm>

#include "lumvane/manual_controls/logical_key.h"

namespace lumvane {

bool KeyEventRouter::letterHeld() const {
  return std::any_of(service_.heldKeys().begin(), service_.heldKeys().end(),
                     [](LogicalKey key) { return key >= kLetterA && key <= kLetterZ; });
}

void KeyEventRouter::setCovered(bool covered) {
  if (covered && !covered_) {
    service_.cover();
  } else if (!covered && covered_) {
    service_.uncover();
  }
  covered_ = covered;
}

bool KeyEventRouter::eventFilter(QObject* /*watched*/, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto& keyEvent = static_cast<const QKeyEvent&>(*event);
      const bool press = event->type() == QEvent::KeyPress;
      const LogicalKey key = logicalKeyId(keyEvent);
      if (covered_) {
        // The cover takes the keys; what is held when it goes flies then. A repeat's pair may
        // come as a release and a press when the press arrives late: followed all the same.
        if (!keyEvent.isAutoRepeat()) {
          service_.coveredKey(key, press);
        }
        return false;
      }
      if (keyEvent.isAutoRepeat()) {
        if (press) {
          // A cover or a focus loss let go of the keys; one still held when it ends flies again
          // with its next repeat, as if pressed anew.
          const auto& held = service_.heldKeys();
          if (std::find(held.begin(), held.end(), key) == held.end()) {
            service_.handleKeyDown(key);
          }
          service_.handleKeyRepeat();
        }
        return false;
      }
      const bool handled = press ? service_.handleKeyDown(key) : service_.handleKeyUp(key);
      if (isShiftKey(key) && letterHeld()) {
        service_.handleKeyRepeat();
      }
      return handled;
    }
    case QEvent::WindowDeactivate:
    case QEvent::FocusOut:
      service_.resetPressedKeys(KeyRelease::focusLost);
      return false;
    default:
      return false;
  }
}

}  // namespace lumvane
