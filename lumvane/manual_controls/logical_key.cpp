/*
 * Converts Qt key codes to the ids that bindings and held-key lists compare, and asks the window
 * system for the shift state.
 */
#include "lumvane/manual_controls/logical_key.h"

#include <QChar>
#include <QGuiApplication>
#include <QKeyEvent>

namespace lumvane {

namespace {

class SystemKeyboardState final : public KeyboardState {
 public:
  [[nodiscard]] bool shiftPressed() const override {
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
  }
};

// Qt's codes below this are the upper-case code points of printable keys.
constexpr int kFirstSpecialKey = 0x01000000;

}  // namespace

LogicalKey logicalKeyId(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
    // Qt::Key_W is 87 and Qt::Key_A 65, so W gives 87 - 65 + 97 = 119.
    return qtKey - Qt::Key_A + kLetterA;
  }
  if (qtKey >= 0 && qtKey < kFirstSpecialKey) {
    return static_cast<LogicalKey>(QChar::toLower(static_cast<char32_t>(qtKey)));
  }
  return qtKey;
}

LogicalKey logicalKeyId(const QKeyEvent& event) { return logicalKeyId(event.key()); }

bool isShiftKey(LogicalKey key) noexcept { return key == Qt::Key_Shift; }

const KeyboardState& systemKeyboardState() {
  // Built on the first call and kept until exit, so a service may hold the reference.
  static const SystemKeyboardState state;
  return state;
}

}  // namespace lumvane
