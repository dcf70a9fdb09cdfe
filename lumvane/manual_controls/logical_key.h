#pragma once

#include <cstdint>

class QKeyEvent;

namespace lumvane {

// The key ids shared by keyboard flying, the keyboard-as-button events and the mapping editor,
// and stored as button codes: a printable key gives the code point of its lower-case character
// (the letters a to z are 97 to 122, with or without shift or caps lock); every other key keeps
// Qt's code (0x01000000 and above: Escape, Shift, the arrows...), which no character reaches.
using LogicalKey = std::int64_t;

inline constexpr LogicalKey kLetterA = 97;
inline constexpr LogicalKey kLetterZ = 122;

[[nodiscard]] LogicalKey logicalKeyId(int qtKey);
[[nodiscard]] LogicalKey logicalKeyId(const QKeyEvent& event);
[[nodiscard]] bool isShiftKey(LogicalKey key) noexcept;

// Whether a shift key is down at this moment; a seam over the window system.
class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  [[nodiscard]] virtual bool shiftPressed() const = 0;
};

// What the window system reports now (not the state the last event carried).
[[nodiscard]] const KeyboardState& systemKeyboardState();

}  // namespace lumvane
