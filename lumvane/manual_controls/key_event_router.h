#pragma once

#include <QObject>

#include "lumvane/manual_controls/keyboard_control_service.h"

namespace lumvane {

// Feeds a window's key events to the keyboard control service, with Qt's traps handled here:
// auto-repeat presses become key repeats and auto-repeat releases (X11 sends a held key as
// release/press pairs) are dropped, so a held letter never falls to 0; a Shift press or release
// while a letter is held counts as a repeat, since Linux does not repeat Shift; deactivating the
// window or losing focus releases every key. Install it on the window with installEventFilter.
// While the flying screen is covered (a menu, a dialog) keys are not flown but left to the cover.
class KeyEventRouter final : public QObject {
 public:
  // The service outlives the router.
  explicit KeyEventRouter(KeyboardControlService& service, QObject* parent = nullptr)
      : QObject(parent), service_(service) {}

  // Covering releases every held key at once, as a focus loss does; keys pressed while covered
  // fly nothing, also after the cover has gone, until they are pressed again.
  void setCovered(bool covered);
  [[nodiscard]] bool covered() const noexcept { return covered_; }

 protected:
  // True (consumed) exactly for the keys the service handled.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  [[nodiscard]] bool letterHeld() const;

  KeyboardControlService& service_;
  bool covered_ = false;
};

}  // namespace lumvane
