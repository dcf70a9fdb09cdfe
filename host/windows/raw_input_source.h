#pragma once

#ifdef _WIN32

#include <windows.h>

#include "host/gamepad_handler.h"

namespace host {

// Feeds the handler from the system's raw input: registers the window for game pads and joysticks
// (with arrival and removal notices) for as long as it lives. Input arrives only while the window
// is in the foreground; the window's procedure passes on the messages named below.
class RawInputSource {
 public:
  RawInputSource(HWND window, GamepadHandler& handler);
  ~RawInputSource();
  RawInputSource(const RawInputSource&) = delete;
  RawInputSource& operator=(const RawInputSource&) = delete;

  [[nodiscard]] bool isRegistered() const noexcept { return registered_; }

  // WM_INPUT: its lParam.
  void handleRawInput(HRAWINPUT input);
  // WM_INPUT_DEVICE_CHANGE with GIDC_REMOVAL: its lParam.
  void handleDeviceRemoved(HANDLE device);
  // The window stops receiving input (deactivated).
  void handleFocusLost();

 private:
  GamepadHandler& handler_;
  bool registered_ = false;
};

}  // namespace host

#endif  // _WIN32
