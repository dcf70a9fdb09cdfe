#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "host/hid_parser.h"

namespace host {

// The system's handle of an input device, as an integer; never reused while the device is known.
using DeviceHandle = std::uint64_t;

inline constexpr std::uint8_t kHatNone = 255;

struct HidAxisBinding {
  std::uint16_t usage = 0;
  std::int32_t logicalMin = 0;
  std::int32_t logicalMax = 0;
  std::uint16_t bitSize = 0;
  std::optional<std::int32_t> axisId;  // none for the hat switch
  bool isHat = false;
  bool isCentred = false;
};

struct HidDeviceState {
  std::shared_ptr<const HidParser> parser;
  std::vector<HidAxisBinding> axisBindings;
  std::uint32_t buttonListLength = 0;
  // The stored position of each axis, normalised. The centred decision is made once, at an axis'
  // first value, so this compares exactly as the stored raw value would.
  std::map<std::uint16_t, double> lastValues;
  std::set<std::uint16_t> pressedButtons;
  std::uint8_t lastHatPosition = kHatNone;
  bool hasBaseline = false;
  std::int32_t deviceId = 0;
};

// Where the bridge's changes go: the application's channel, or nothing while nobody listens.
class GamepadEvents {
 public:
  virtual ~GamepadEvents() = default;
  virtual void axisEvent(std::int32_t deviceId, std::int32_t axisId, double value) = 0;
  virtual void buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed) = 0;
};

// Turns the HID input reports of game pads and joysticks into axis and button changes. The first
// report of a device only sets its baseline; later reports send what changed. Independent of how
// reports are obtained, so every platform's input source feeds the same logic.
class GamepadHandler {
 public:
  // Reads a device's description; nothing when it cannot be read.
  using ParserLoader = std::function<std::shared_ptr<const HidParser>()>;

  explicit GamepadHandler(GamepadEvents& events) : events_(events) {}

  // One input message of a device: reportCount reports of reportSize bytes, back to back, each
  // starting with its report-id byte. A message shorter than it claims is dropped whole.
  void handleReports(DeviceHandle device, const ParserLoader& loadParser,
                     std::span<const std::uint8_t> reports, std::uint32_t reportSize,
                     std::uint32_t reportCount);

  // Releases what the device holds and forgets it; a later report of the handle is a new device.
  void handleDeviceRemoved(DeviceHandle device);

  // Input stops reaching the host: every held control goes back to rest, so that nothing stays
  // deflected while the operator cannot see or correct it. The next report brings them back.
  void releaseAll();

  [[nodiscard]] const HidDeviceState* deviceState(DeviceHandle device) const;

  [[nodiscard]] static std::optional<std::int32_t> buttonKeyCode(std::uint16_t usage);

 private:
  HidDeviceState* deviceStateFor(DeviceHandle device, const ParserLoader& loadParser);
  void processAxes(std::span<const std::uint8_t> report, HidDeviceState& state);
  void processHat(std::int32_t value, const HidAxisBinding& binding, HidDeviceState& state);
  void processButtons(std::span<const std::uint8_t> report, HidDeviceState& state);
  void release(HidDeviceState& state);
  void sendHatChange(const HidDeviceState& state, std::uint8_t from, std::uint8_t to);

  GamepadEvents& events_;
  std::map<DeviceHandle, HidDeviceState> devices_;
  std::int32_t nextDeviceId_ = 0;
};

}  // namespace host
