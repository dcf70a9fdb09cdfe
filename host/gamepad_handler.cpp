/*
 * Turns raw HID reports into axis and button events for each device. The first report from a
 * device builds its state from the parser's capabilities; each report then goes through the axes,
 * the hat and the buttons, and is compared with the values stored from the one before. Only
 * differences are sent, and a device's first report just fills the stored state. Removal and
 * releaseAll send the events that bring held controls back to rest.
 */
#include "host/gamepad_handler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

namespace host {

namespace {

// centred axes are scaled to -1..1 around their middle, the others to 0..1 from their minimum.
// axisId is empty for the hat alone, which is sent as key codes.
struct AxisUsage {
  std::uint16_t usage;
  std::optional<std::int32_t> axisId;
  bool centred;
};

// Ascending by usage, so walking it follows a capability's usage range in order.
constexpr std::array<AxisUsage, 7> kAxisUsages{{
    {0x30, 0, true},             // X
    {0x31, 1, true},             // Y
    {0x32, 17, false},           // Z
    {0x33, 11, true},            // Rx
    {0x34, 12, true},            // Ry
    {0x35, 18, false},           // Rz
    {0x39, std::nullopt, false}  // hat switch
}};
constexpr std::uint16_t kHatUsage = 0x39;

// Columns up, down, left, right for hat positions 0 to 7.
constexpr std::array<std::array<bool, 4>, 8> kHatRows{{
    {true, false, false, false},
    {true, false, false, true},
    {false, false, false, true},
    {false, true, false, true},
    {false, true, false, false},
    {false, true, true, false},
    {false, false, true, false},
    {true, false, true, false},
}};
// In the column order of kHatRows: up, down, left, right.
constexpr std::array<std::int32_t, 4> kHatKeyCodes{19, 20, 21, 22};

// Key codes of buttons 1 to 12; the application's default mapping relies on these numbers.
constexpr std::array<std::int32_t, 12> kButtonKeyCodes{96,  97,  99,  100, 102, 103,
                                                       104, 105, 109, 108, 106, 107};

// Share of the half range within which a first value counts as resting at the middle.
constexpr double kCentredFraction = 0.3;
constexpr double kChangeThreshold = 0.005;

// A position past the table, such as 8, has no direction pressed.
bool hatColumn(std::uint8_t position, std::size_t column) {
  return position < kHatRows.size() && kHatRows[position][column];
}

// Widens a field of fewer than 32 bits to a signed value when its logical minimum is negative: 8
// bits holding 0xFF become 0xFFFFFFFF, which is -1. A 32-bit field needs only the cast, and
// shifting 1U by 32 would be undefined.
std::int32_t signExtended(std::uint32_t raw, const HidAxisBinding& binding) {
  if (binding.logicalMin < 0 && binding.bitSize >= 1 && binding.bitSize <= 31) {
    const std::uint32_t mask = (1U << binding.bitSize) - 1U;
    const std::uint32_t signBit = 1U << (binding.bitSize - 1U);
    raw &= mask;
    if ((raw & signBit) != 0) {
      raw |= ~mask;
    }
  }
  return static_cast<std::int32_t>(raw);
}

double centreOf(const HidAxisBinding& binding) {
  return (static_cast<double>(binding.logicalMax) + static_cast<double>(binding.logicalMin)) / 2.0;
}

double halfRangeOf(const HidAxisBinding& binding) {
  return (static_cast<double>(binding.logicalMax) - static_cast<double>(binding.logicalMin)) / 2.0;
}

// For a range of 0 to 255, a centred 255 gives 1.0 and 0 gives -1.0, while an uncentred 51 gives
// 0.2. Values outside the range are clamped. A range of one value gives 0.0, which avoids dividing
// by zero.
double normalised(const HidAxisBinding& binding, std::int32_t value) {
  if (binding.logicalMax == binding.logicalMin) {
    return 0.0;
  }
  const double v = value;
  if (binding.isCentred) {
    return std::clamp((v - centreOf(binding)) / halfRangeOf(binding), -1.0, 1.0);
  }
  const double min = binding.logicalMin;
  return std::clamp((v - min) / (static_cast<double>(binding.logicalMax) - min), 0.0, 1.0);
}

// A capability may cover several usages: 0x30 to 0x31 binds both X and Y with the same limits and
// size.
void addBindings(const HidValueCaps& cap, HidDeviceState& state) {
  for (const AxisUsage& axis : kAxisUsages) {
    if (axis.usage < cap.usageMin || axis.usage > cap.usageMax) {
      continue;
    }
    // One stored value per usage: a usage that appears again is the first binding's.
    const bool bound =
        std::any_of(state.axisBindings.begin(), state.axisBindings.end(),
                    [&axis](const HidAxisBinding& binding) { return binding.usage == axis.usage; });
    if (bound) {
      continue;
    }
    state.axisBindings.push_back({.usage = axis.usage,
                                  .logicalMin = cap.logicalMin,
                                  .logicalMax = cap.logicalMax,
                                  .bitSize = cap.bitSize,
                                  .axisId = axis.axisId,
                                  .isHat = axis.usage == kHatUsage,
                                  .isCentred = axis.centred});
  }
}

}  // namespace

// Button usages start at 1, so usage 1 gives 96 and usage 9 gives 109; 0 and anything above 12
// have no key code.
std::optional<std::int32_t> GamepadHandler::buttonKeyCode(std::uint16_t usage) {
  if (usage < 1 || usage > kButtonKeyCodes.size()) {
    return std::nullopt;
  }
  return kButtonKeyCodes[usage - 1U];
}

const HidDeviceState* GamepadHandler::deviceState(DeviceHandle device) const {
  const auto it = devices_.find(device);
  return it == devices_.end() ? nullptr : &it->second;
}

void GamepadHandler::handleReports(DeviceHandle device, const ParserLoader& loadParser,
                                   std::span<const std::uint8_t> reports, std::uint32_t reportSize,
                                   std::uint32_t reportCount) {
  // Multiplied in 64 bits, because a 32-bit product could wrap and pass the size check: 0x10000
  // times 0x10000 would become 0.
  const std::uint64_t claimed = std::uint64_t{reportSize} * reportCount;
  if (reportSize == 0 || reportCount == 0 || claimed > reports.size()) {
    return;
  }
  HidDeviceState* state = deviceStateFor(device, loadParser);
  if (state == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < reportCount; ++i) {
    const auto report = reports.subspan(std::size_t{i} * reportSize, reportSize);
    processAxes(report, *state);
    processButtons(report, *state);
    // Set after both passes, so the whole first report is stored without events. A button already
    // held then sends no press, but its release is sent later.
    state->hasBaseline = true;
  }
}

// The loader runs for unknown devices only. A failure stores nothing, so the next report from that
// device tries again.
HidDeviceState* GamepadHandler::deviceStateFor(DeviceHandle device,
                                               const ParserLoader& loadParser) {
  if (const auto it = devices_.find(device); it != devices_.end()) {
    return &it->second;
  }
  // Ids count devices that could be read, so a broken description does not use one up.
  if (nextDeviceId_ == std::numeric_limits<std::int32_t>::max()) {
    return nullptr;
  }
  std::shared_ptr<const HidParser> parser = loadParser ? loadParser() : nullptr;
  if (!parser) {
    return nullptr;
  }
  const std::optional<HidCaps> caps = parser->caps();
  if (!caps) {
    return nullptr;
  }
  HidDeviceState state;
  if (caps->numberInputValueCaps > 0) {
    const auto valueCaps = parser->inputValueCaps();
    if (!valueCaps) {
      return nullptr;
    }
    for (HidValueCaps cap : *valueCaps) {
      // Limits the wrong way round cannot be scaled, so the capability is left out.
      if (cap.usagePage != kGenericDesktopPage || cap.logicalMax < cap.logicalMin) {
        continue;
      }
      // addBindings compares against both ends, so a single usage becomes a range of one.
      if (!cap.isRange) {
        cap.usageMax = cap.usageMin;
      }
      addBindings(cap, state);
    }
  }
  if (caps->numberInputButtonCaps > 0) {
    // While this length is zero, processButtons returns without asking the parser.
    state.buttonListLength = parser->maxUsageListLength(kButtonPage);
  }
  state.parser = std::move(parser);
  state.deviceId = nextDeviceId_++;
  return &devices_.emplace(device, std::move(state)).first->second;
}

void GamepadHandler::processAxes(std::span<const std::uint8_t> report, HidDeviceState& state) {
  for (HidAxisBinding& binding : state.axisBindings) {
    const std::optional<std::uint32_t> raw =
        state.parser->usageValue(kGenericDesktopPage, binding.usage, report);
    // Without a value for this usage in the report, the axis keeps its last position.
    if (!raw) {
      continue;
    }
    const std::int32_t value = signExtended(*raw, binding);
    if (binding.isHat) {
      processHat(value, binding, state);
      continue;
    }
    const auto stored = state.lastValues.find(binding.usage);
    if (stored == state.lastValues.end()) {
      const double halfRange = halfRangeOf(binding);
      // Decided once, on the first value. With 0 to 255 the middle is 127.5 and the limit 38.25,
      // so an axis first seen at 128 becomes centred, while one at 0 stays 0..1.
      if (!binding.isCentred && halfRange > 0.0 &&
          std::abs(value - centreOf(binding)) < kCentredFraction * halfRange) {
        binding.isCentred = true;
      }
      const double position = normalised(binding, value);
      state.lastValues.emplace(binding.usage, position);
      // True when the axis had no value in the device's first report; its position is then news to
      // the listener.
      if (state.hasBaseline) {
        events_.axisEvent(state.deviceId, *binding.axisId, position);
      }
      continue;
    }
    const double position = normalised(binding, value);
    // Compared with the last stored position, not the last report, so slow movement adds up until
    // it passes the threshold. On a centred 0 to 65535 axis that takes 164 steps.
    if (std::abs(position - stored->second) > kChangeThreshold) {
      stored->second = position;
      if (state.hasBaseline) {
        // The hat, the one binding without an axis id, has already left the loop.
        events_.axisEvent(state.deviceId, *binding.axisId, position);
      }
    }
  }
}

void GamepadHandler::processHat(std::int32_t value, const HidAxisBinding& binding,
                                HidDeviceState& state) {
  std::uint8_t position = kHatNone;
  if (value >= binding.logicalMin && value <= binding.logicalMax) {
    // Counted from the logical minimum, so a hat using 1 to 8 gives 0 for its first position. The
    // 64-bit subtraction cannot overflow. Values out of range, or more than 7 above the minimum,
    // leave kHatNone.
    const std::int64_t offset = std::int64_t{value} - binding.logicalMin;
    if (offset < std::int64_t{kHatRows.size()}) {
      position = static_cast<std::uint8_t>(offset);
    }
  }
  if (position == state.lastHatPosition) {
    return;
  }
  if (state.hasBaseline) {
    sendHatChange(state, state.lastHatPosition, position);
  }
  state.lastHatPosition = position;
}

// Sends only the directions that differ: from 0 (up) to 1 (up and right) presses 22 and leaves 19
// held.
void GamepadHandler::sendHatChange(const HidDeviceState& state, std::uint8_t from,
                                   std::uint8_t to) {
  for (std::size_t column = 0; column < kHatKeyCodes.size(); ++column) {
    const bool pressed = hatColumn(to, column);
    if (pressed != hatColumn(from, column)) {
      events_.buttonEvent(state.deviceId, kHatKeyCodes[column], pressed);
    }
  }
}

void GamepadHandler::processButtons(std::span<const std::uint8_t> report, HidDeviceState& state) {
  if (state.buttonListLength == 0) {
    return;
  }
  const auto usages = state.parser->usages(kButtonPage, report, state.buttonListLength);
  // An unreadable report leaves the pressed set as it was, so nothing is released by it.
  if (!usages) {
    return;
  }
  // A set drops duplicates and gives the sorted order that set_difference needs. From {1, 2} to
  // {2, 3}, button 3 is pressed (99), then button 1 released (96).
  std::set<std::uint16_t> pressed(usages->begin(), usages->end());
  if (state.hasBaseline) {
    std::vector<std::uint16_t> changed;
    std::set_difference(pressed.begin(), pressed.end(), state.pressedButtons.begin(),
                        state.pressedButtons.end(), std::back_inserter(changed));
    for (const std::uint16_t usage : changed) {
      if (const auto keyCode = buttonKeyCode(usage)) {
        events_.buttonEvent(state.deviceId, *keyCode, true);
      }
    }
    changed.clear();
    std::set_difference(state.pressedButtons.begin(), state.pressedButtons.end(), pressed.begin(),
                        pressed.end(), std::back_inserter(changed));
    for (const std::uint16_t usage : changed) {
      if (const auto keyCode = buttonKeyCode(usage)) {
        events_.buttonEvent(state.deviceId, *keyCode, false);
      }
    }
  }
  state.pressedButtons = std::move(pressed);
}

// The stored state is reset along with the events, so a second call sends nothing.
void GamepadHandler::release(HidDeviceState& state) {
  for (const HidAxisBinding& binding : state.axisBindings) {
    const auto stored = state.lastValues.find(binding.usage);
    // Any stored offset is cleared, even one below the change threshold.
    if (binding.axisId && stored != state.lastValues.end() && stored->second != 0.0) {
      stored->second = 0.0;
      events_.axisEvent(state.deviceId, *binding.axisId, 0.0);
    }
  }
  sendHatChange(state, state.lastHatPosition, kHatNone);
  state.lastHatPosition = kHatNone;
  for (const std::uint16_t usage : state.pressedButtons) {
    if (const auto keyCode = buttonKeyCode(usage)) {
      events_.buttonEvent(state.deviceId, *keyCode, false);
    }
  }
  state.pressedButtons.clear();
}

void GamepadHandler::handleDeviceRemoved(DeviceHandle device) {
  const auto it = devices_.find(device);
  if (it == devices_.end()) {
    return;
  }
  // Before the erase, while the device id and held controls are still known. A device that returns
  // is given a new id.
  release(it->second);
  devices_.erase(it);
}

// Devices keep their ids and baseline, so a control still held in the next report is sent again as
// a change.
void GamepadHandler::releaseAll() {
  for (auto& [device, state] : devices_) {
    release(state);
  }
}

}  // namespace host
