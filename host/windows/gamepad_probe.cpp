// A console tool for real hardware: opens a small window and prints the events that the game-pad
// bridge would send while the window is in the foreground.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <memory>

#include "host/gamepad_handler.h"
#include "host/windows/raw_input_source.h"

namespace {

// Prints one line per event and flushes it at once, so that events show up live even when the
// output goes to a pipe, where stdout is normally fully buffered.
class PrintedEvents final : public host::GamepadEvents {
 public:
  void axisEvent(std::int32_t deviceId, std::int32_t axisId, double value) override {
    std::printf("onAxisEvent deviceId=%d axisId=%d value=%.4f\n", deviceId, axisId, value);
    std::fflush(stdout);
  }
  void buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed) override {
    std::printf("onButtonEvent deviceId=%d keyCode=%d action=%s\n", deviceId, keyCode,
                pressed ? "down" : "up");
    std::fflush(stdout);
  }
};

// Global because the window procedure is a plain callback. It does not own the source and is null
// until registration has succeeded and again after the message loop, hence the null checks.
host::RawInputSource* source = nullptr;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INPUT:
      if (source != nullptr) {
        source->handleRawInput(reinterpret_cast<HRAWINPUT>(lParam));
      }
      break;  // raw input needs the default procedure as well
    case WM_INPUT_DEVICE_CHANGE:
      // The same message also announces arrivals, which are ignored here.
      if (source != nullptr && wParam == GIDC_REMOVAL) {
        source->handleDeviceRemoved(reinterpret_cast<HANDLE>(lParam));
      }
      return 0;
    case WM_ACTIVATE:
      // The low word holds the activation state; the high word only tells whether the window is
      // minimised.
      if (source != nullptr && LOWORD(wParam) == WA_INACTIVE) {
        source->handleFocusLost();
      }
      return 0;
    case WM_DESTROY:
      // Posts WM_QUIT, for which GetMessageW returns 0 and so ends the loop in main.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"GamepadProbe";
  if (RegisterClassW(&windowClass) == 0) {
    return 1;
  }
  const HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, L"Game-pad probe", WS_OVERLAPPEDWINDOW,
                      CW_USEDEFAULT, CW_USEDEFAULT, 480, 240, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return 1;
  }
  PrintedEvents events;
  host::GamepadHandler handler(events);
  // Built after the handler and the events it reports to, and so destroyed before them.
  auto rawInput = std::make_unique<host::RawInputSource>(window, handler);
  if (!rawInput->isRegistered()) {
    return 1;
  }
  // Published only now, so messages sent while the window was being created found a null pointer.
  source = rawInput.get();
  ShowWindow(window, SW_SHOWNORMAL);

  MSG message;
  // GetMessageW returns -1 on an error, so testing for non-zero would keep looping.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Cleared before rawInput is destroyed on return, so the window procedure cannot reach a dead
  // source.
  source = nullptr;
  return 0;
}

#endif  // _WIN32
