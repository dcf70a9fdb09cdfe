// A console tool for a real Windows account: prints the arguments as the host passes them on,
// opens a small window with the host's frame theming and game-pad input, and prints the events
// the bridge would send until the window is closed.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <memory>

#include "host/gamepad_handler.h"
#include "host/windows/windows_host.h"

namespace {

class PrintedEvents final : public host::GamepadEvents {
 public:
  void axisEvent(std::int32_t deviceId, std::int32_t axisId, double value) override {
    std::printf("onAxisEvent deviceId=%d axisId=%d value=%.4f\n", deviceId, axisId, value);
  }
  void buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed) override {
    std::printf("onButtonEvent deviceId=%d keyCode=%d action=%s\n", deviceId, keyCode,
                pressed ? "down" : "up");
  }
};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  host::attachConsole();
  const host::ComApartment com;
  for (const auto& argument : host::argumentsAsUtf8()) {
    std::printf("argument \"%s\"\n", argument.c_str());
  }
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(101));
  windowClass.lpszClassName = L"LumvaneHostProbe";
  if (RegisterClassW(&windowClass) == 0) {
    return 1;
  }
  HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, L"Lumvane host probe", WS_OVERLAPPEDWINDOW,
                      CW_USEDEFAULT, CW_USEDEFAULT, 480, 240, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return 1;
  }
  PrintedEvents events;
  host::GamepadHandler handler(events);
  auto messages = std::make_unique<host::WindowMessages>(window, handler);
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    messages->handle(message);
    TranslateMessage(&message);
    DispatchMessageW(&message);
    std::fflush(stdout);
  }
  messages.reset();
  return static_cast<int>(message.wParam);
}

#endif  // _WIN32
