/*
 * Feeds Windows raw input from game pads and joysticks to a GamepadHandler. The constructor
 * registers both device kinds for a window and the destructor withdraws them. In between, the
 * window's owner has to pass on input, removal and focus loss messages. Reports travel with an
 * integer key made from the device handle and a callback that can load the device's parser.
 */
#ifdef _WIN32

#include "host/windows/raw_input_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/windows/win_hid_parser.h"

namespace host {

namespace {

constexpr USHORT kGenericDesktopPage = 0x01;
constexpr USHORT kJoystickUsage = 0x04;
constexpr USHORT kGamePadUsage = 0x05;
// GetRawInputData returns this value on an error, where 0 would mean success for a size query.
constexpr UINT kFailed = static_cast<UINT>(-1);

DeviceHandle handleOf(HANDLE device) {
  return static_cast<DeviceHandle>(reinterpret_cast<std::uintptr_t>(device));
}

// Used for both registering and removing; RIDEV_REMOVE requires a null window.
bool registerDevices(HWND window, DWORD flags) {
  const RAWINPUTDEVICE devices[] = {
      {kGenericDesktopPage, kGamePadUsage, flags, window},
      {kGenericDesktopPage, kJoystickUsage, flags, window},
  };
  return RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE)) != FALSE;
}

// The device's preparsed data; nothing when the system cannot give it.
std::shared_ptr<const HidParser> loadParser(HANDLE device) {
  UINT size = 0;
  if (GetRawInputDeviceInfoW(device, RIDI_PREPARSEDDATA, nullptr, &size) != 0 || size == 0) {
    return nullptr;
  }
  std::vector<std::uint8_t> data(size);
  // Returns the number of bytes copied, so a failure as well as a size that changed since the
  // query ends here.
  if (GetRawInputDeviceInfoW(device, RIDI_PREPARSEDDATA, data.data(), &size) != data.size()) {
    return nullptr;
  }
  return std::make_shared<WinHidParser>(data);
}

}  // namespace

// RIDEV_DEVNOTIFY asks for WM_INPUT_DEVICE_CHANGE, the source of removals.
RawInputSource::RawInputSource(HWND window, GamepadHandler& handler)
    : handler_(handler), registered_(registerDevices(window, RIDEV_DEVNOTIFY)) {}

RawInputSource::~RawInputSource() {
  if (registered_) {
    registerDevices(nullptr, RIDEV_REMOVE);
  }
}

void RawInputSource::handleRawInput(HRAWINPUT input) {
  UINT size = 0;
  // The first call only asks for the size; the second has to deliver exactly that many bytes.
  if (GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) == kFailed ||
      size < sizeof(RAWINPUTHEADER)) {
    return;
  }
  // 8-byte aligned, as RAWINPUT needs.
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (GetRawInputData(input, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER)) != size) {
    return;
  }
  const auto* raw = reinterpret_cast<const RAWINPUT*>(buffer.data());
  // The reports are a variable-length tail of RAWINPUT, so their start comes from the field's
  // offset and not from the structure's size.
  constexpr std::size_t kReportsOffset = offsetof(RAWINPUT, data.hid.bRawData);
  if (raw->header.dwType != RIM_TYPEHID || size < kReportsOffset) {
    return;
  }
  // The reports are checked against what was received, not against the counts they claim.
  const std::span<const std::uint8_t> reports(
      reinterpret_cast<const std::uint8_t*>(buffer.data()) + kReportsOffset, size - kReportsOffset);
  HANDLE device = raw->header.hDevice;
  // One message can carry several reports back to back: dwCount of them, dwSizeHid bytes each. The
  // lambda copies the handle and reads the preparsed data only when it is called.
  handler_.handleReports(
      handleOf(device), [device] { return loadParser(device); }, reports, raw->data.hid.dwSizeHid,
      raw->data.hid.dwCount);
}

// Uses the same key as handleRawInput, so the removal refers to the device that sent the reports.
void RawInputSource::handleDeviceRemoved(HANDLE device) {
  handler_.handleDeviceRemoved(handleOf(device));
}

void RawInputSource::handleFocusLost() { handler_.releaseAll(); }

}  // namespace host

#endif  // _WIN32
