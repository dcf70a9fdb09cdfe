/*
 * Ties the process and its top-level window to Windows: console output, UTF-8 arguments, the COM
 * apartment, the frame's theme and the window's messages. Constructing WindowMessages registers
 * raw input through its member and themes the frame once. After that, handle passes input, device
 * removal and deactivation on to the raw input source and themes the frame again when the system
 * announces a change. The GamepadHandler is held by reference and must outlive the WindowMessages
 * object.
 */
#ifdef _WIN32

#include "host/windows/windows_host.h"

#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <optional>
#include <string_view>

#include "host/windows/system_theme.h"
#include "host/windows/utf16.h"

namespace host {

namespace {

// The immersive dark mode attribute; older SDK headers do not name it.
constexpr DWORD kDarkModeAttribute = 20;

void pointStreamsAtConsole() {
  FILE* stream = nullptr;
  freopen_s(&stream, "CONOUT$", "w", stdout);
  freopen_s(&stream, "CONOUT$", "w", stderr);
  std::ios::sync_with_stdio(true);
  // Writes made before a console existed may have left error bits set, and a stream in that state
  // drops all further output.
  std::cout.clear();
  std::cerr.clear();
}

}  // namespace

void attachDebugConsole() {
  // Fails when the process already has a console; the streams then stay as they are.
  if (AllocConsole() != FALSE) {
    pointStreamsAtConsole();
  }
}

void attachConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
    // A GUI program's standard streams lead nowhere until they are opened on the console.
    pointStreamsAtConsole();
  } else if (IsDebuggerPresent() != FALSE) {
    attachDebugConsole();
  }
}

std::string wideToUtf8(const wchar_t* text) {
  if (text == nullptr) {
    return {};
  }
  // The cast below is only meaningful while both character types have the same size, as they do on
  // Windows.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), wcslen(text)));
}

std::vector<std::string> argumentsAsUtf8() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) {
    return {};
  }
  std::vector<std::string> result;
  // Index 0 is the program name. An argument that cannot be converted becomes "" and still keeps
  // its place in the list.
  for (int i = 1; i < count; ++i) {
    result.push_back(wideToUtf8(arguments[i]));
  }
  // The array and its strings are one block owned by this function, released only after the texts
  // have been copied.
  LocalFree(arguments);
  return result;
}

void applySystemTheme(HWND window) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  std::optional<std::uint32_t> appsUseLight;
  // A missing value or one of another type fails here and leaves appsUseLight empty, so the
  // initial 0 is not mistaken for a choice of dark.
  if (RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS) {
    appsUseLight = value;
  }
  const auto dark = darkFrameFor(appsUseLight);
  if (!dark) {
    return;
  }
  // The attribute is read as a four-byte BOOL, so a C++ bool would have the wrong size.
  const BOOL flag = *dark ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kDarkModeAttribute, &flag, sizeof(flag));
}

bool isThemeChange(UINT message, LPARAM lParam) {
  if (message == WM_DWMCOLORIZATIONCOLORCHANGED) {
    return true;
  }
  // The switch between light and dark apps is announced only as this setting.
  return message == WM_SETTINGCHANGE && lParam != 0 &&
         std::wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") == 0;
}

// Success includes S_FALSE, for a thread whose COM was already initialised, and that too must be
// balanced by CoUninitialize. After a failure, such as a different threading model, it must not be
// called.
ComApartment::ComApartment()
    : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
  if (initialized_) {
    CoUninitialize();
  }
}

WindowMessages::WindowMessages(HWND window, GamepadHandler& handler)
    : window_(window), rawInput_(window, handler) {
  applySystemTheme(window_);
}

void WindowMessages::handle(const MSG& message) {
  switch (message.message) {
    case WM_INPUT:
      rawInput_.handleRawInput(reinterpret_cast<HRAWINPUT>(message.lParam));
      return;
    case WM_INPUT_DEVICE_CHANGE:
      // Arrival notices come with the same message and need no action here.
      if (message.wParam == GIDC_REMOVAL) {
        rawInput_.handleDeviceRemoved(reinterpret_cast<HANDLE>(message.lParam));
      }
      return;
    case WM_ACTIVATE:
      // Only the low word holds the activation state; the high word tells whether the window is
      // minimised.
      if (message.hwnd == window_ && LOWORD(message.wParam) == WA_INACTIVE) {
        rawInput_.handleFocusLost();
      }
      return;
    default:
      if (message.hwnd == window_ && isThemeChange(message.message, message.lParam)) {
        applySystemTheme(window_);
      }
      return;
  }
}

}  // namespace host

#endif  // _WIN32
