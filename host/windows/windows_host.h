#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "host/gamepad_handler.h"
#include "host/windows/raw_input_source.h"

namespace host {

// The parent process's console when there is one; under a debugger without one, a console of the
// process's own. Otherwise the process has none. Standard output and error then write to it.
void attachConsole();

// Opens a console of the process's own and points standard output and error at it.
void attachDebugConsole();

// UTF-16 to UTF-8; a null text or one that is not valid UTF-16 gives "".
[[nodiscard]] std::string wideToUtf8(const wchar_t* text);

// The command line's arguments after the program name, split by the shell's rules, as UTF-8;
// empty when the line cannot be split.
[[nodiscard]] std::vector<std::string> argumentsAsUtf8();

// Dark window frame when the user's apps use the dark theme; left as it is when the setting
// cannot be read.
void applySystemTheme(HWND window);

// The user's light/dark choice or the colourisation changed: the frame is to be themed again.
[[nodiscard]] bool isThemeChange(UINT message, LPARAM lParam);

// The main thread's single-threaded COM apartment, for as long as it lives.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_ = false;
};

// What the host does with the top-level window's messages: themes the frame, and feeds raw input
// to the game-pad bridge while the window is in the foreground. It never consumes a message, so
// the default procedure still runs (raw input needs it).
class WindowMessages {
 public:
  WindowMessages(HWND window, GamepadHandler& handler);

  void handle(const MSG& message);

 private:
  HWND window_;
  RawInputSource rawInput_;
};

}  // namespace host

#endif  // _WIN32
