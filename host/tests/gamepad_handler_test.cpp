/*
 * Drives the handler with scripted reports and compares the exact texts of the events it emits, in
 * order. A device's first report sets a silent baseline, and later reports send only what changed:
 * axes first, then hat directions, then buttons. Tables cover axis scaling and hat transitions;
 * the other tests cover buttons, the usages that get bound, message framing, device numbering, and
 * the release of held controls on removal or on request.
 */
#include "host/gamepad_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/tests/fakes.h"

namespace host {
namespace {

using testing::FakeFrame;
using testing::FakeHidParser;
using testing::RecordingEvents;
using testing::valueCap;
using Events = std::vector<std::string>;

constexpr std::uint16_t kX = 0x30;
constexpr std::uint16_t kY = 0x31;
constexpr std::uint16_t kZ = 0x32;
constexpr std::uint16_t kRx = 0x33;
constexpr std::uint16_t kRy = 0x34;
constexpr std::uint16_t kRz = 0x35;
constexpr std::uint16_t kHat = 0x39;

// One handler with devices over fake parsers; every message holds one report unless said.
struct Rig {
  RecordingEvents events;
  GamepadHandler handler{events};
  std::map<DeviceHandle, std::shared_ptr<const HidParser>> parsers;

  void plug(DeviceHandle device, std::vector<HidValueCaps> caps, std::uint32_t buttons,
            std::vector<FakeFrame> frames) {
    parsers[device] = std::make_shared<FakeHidParser>(std::move(caps), buttons, std::move(frames));
  }
  GamepadHandler::ParserLoader loader(DeviceHandle device) {
    return [this, device] { return parsers[device]; };
  }
  void report(std::uint8_t frame, DeviceHandle device = 1) {
    const std::array<std::uint8_t, 1> bytes{frame};
    handler.handleReports(device, loader(device), bytes, 1, 1);
  }
  void reports(std::initializer_list<std::uint8_t> frames, DeviceHandle device = 1) {
    for (const std::uint8_t frame : frames) {
      report(frame, device);
    }
  }
};

struct AxisCase {
  const char* name;
  HidValueCaps cap;
  std::vector<std::optional<std::uint32_t>> raws;  // one report each; none: cannot be read
  Events expected;
};

TEST(GamepadHandler, AxisNormalisationAndChangeThreshold) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Centred axes scale to -1 to 1 and triggers to 0 to 1. Drift is measured from the last value
  // sent, or the baseline: on 0 to 1023, 512 is 0.0010 and 514 is 0.0049, too close, while 515 is
  // 0.0068 and passes the 0.005 step. Signed ranges extend from the field's top bit, so 0xFF in 8
  // bits is -1, or -0.0079 on -127 to 127.
  const std::vector<AxisCase> cases = {
      {"stick at rest sends nothing; drift is sent once it adds up past 0.005",
       valueCap(kX, 0, 1023, 10),
       {512, 513, 514, 515, 516},
       {"axis 0 0 0.0068"}},
      {"trigger first seen at its rest end stays 0 to 1",
       valueCap(kZ, 0, 255, 8),
       {0, 255, 128},
       {"axis 0 17 1.0000", "axis 0 17 0.5020"}},
      {"Z first seen near the middle is centred from then on",
       valueCap(kZ, 0, 255, 8),
       {128, 255, 0},
       {"axis 0 17 1.0000", "axis 0 17 -1.0000"}},
      {"Rz first seen away from the middle stays 0 to 1",
       valueCap(kRz, 0, 255, 8),
       {200, 0},
       {"axis 0 18 0.0000"}},
      {"range 0 to 0 sends at most its first value",
       valueCap(kX, 0, 0, 8),
       {std::nullopt, 5, 9},
       {"axis 0 0 0.0000"}},
      {"signed 8-bit axis is sign-extended",
       valueCap(kRx, -127, 127, 8),
       {0x00, 0x81, 0x7F, 0xFF},
       {"axis 0 11 -1.0000", "axis 0 11 1.0000", "axis 0 11 -0.0079"}},
      {"signed 12-bit axis is sign-extended from bit 11",
       valueCap(kRy, -2048, 2047, 12),
       {0x000, 0x800, 0x7FF},
       {"axis 0 12 -1.0000", "axis 0 12 1.0000"}},
      {"unsigned 16-bit axis is not sign-extended",
       valueCap(kX, 0, 65535, 16),
       {0x8000, 0xFFFF},
       {"axis 0 0 1.0000"}},
      {"full 32-bit limits do not overflow",
       valueCap(kY, kMin, kMax, 32),
       {0, 0x7FFFFFFF, 0x80000000},
       {"axis 0 1 1.0000", "axis 0 1 -1.0000"}},
      {"maximum below minimum gives no axis", valueCap(kX, 0, -1, 8), {0, 255, 0}, {}},
      {"an unreadable value skips the binding",
       valueCap(kX, 0, 255, 8),
       {128, std::nullopt, 255},
       {"axis 0 0 1.0000"}},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeFrame> frames;
    for (const auto& raw : c.raws) {
      FakeFrame frame;
      // An unreadable raw leaves the usage out of the frame. When that happens in the first
      // report, the axis has no baseline yet and its first readable value is sent, even 0.
      if (raw) {
        frame.values[c.cap.usageMin] = *raw;
      }
      frames.push_back(frame);
    }
    Rig rig;
    rig.plug(1, {c.cap}, 0, frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      rig.report(static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(rig.events.take(), c.expected);
  }
}

TEST(GamepadHandler, BindingsFollowTheAxisTable) {
  HidValueCaps range = valueCap(kY, 0, 1023, 16);
  range.isRange = true;
  range.usageMax = 0x36;  // slider: not in the table
  HidValueCaps reversed = valueCap(kRz, 0, 255, 8);
  reversed.isRange = true;
  reversed.usageMax = kX;  // maximum below minimum: skipped
  HidValueCaps otherPage = valueCap(kX, 0, 255, 8);
  otherPage.usagePage = 0x02;

  Rig rig;
  // X appears twice and the first capability wins, so its maximum stays 255 and not 10. Rz comes
  // from the Y range with 1023, which shows that the reversed range of 255 bound nothing. The
  // frame holds no values, so Z and Rz keep their uncentred start: no reading near the middle has
  // switched them.
  rig.plug(1,
           {valueCap(kX, 0, 255, 8), reversed, otherPage, range, valueCap(kX, -10, 10, 8),
            valueCap(kHat, 1, 8, 4)},
           0, {FakeFrame{}});
  rig.report(0);
  const HidDeviceState* state = rig.handler.deviceState(1);
  ASSERT_NE(state, nullptr);

  struct Expected {
    std::uint16_t usage;
    std::optional<std::int32_t> axisId;
    bool centred;
    std::int32_t max;
  };
  const std::vector<Expected> expected = {{kX, 0, true, 255},
                                          {kY, 1, true, 1023},
                                          {kZ, 17, false, 1023},
                                          {kRx, 11, true, 1023},
                                          {kRy, 12, true, 1023},
                                          {kRz, 18, false, 1023},
                                          {kHat, std::nullopt, false, 8}};
  ASSERT_EQ(state->axisBindings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const HidAxisBinding& binding = state->axisBindings[i];
    EXPECT_EQ(binding.usage, expected[i].usage);
    EXPECT_EQ(binding.axisId, expected[i].axisId);
    EXPECT_EQ(binding.isCentred, expected[i].centred);
    EXPECT_EQ(binding.logicalMax, expected[i].max);
    EXPECT_EQ(binding.isHat, expected[i].usage == kHat);
  }
}

TEST(GamepadHandler, HatTransitions) {
  struct HatCase {
    const char* name;
    std::int32_t min;
    std::int32_t max;
    std::vector<std::uint32_t> raws;
    Events expected;
  };
  // A direction is the raw value less the logical minimum, counted clockwise from up: with 1 to 8,
  // raw 8 is step 7, up-left, and presses 19 and 21. A value outside the range means released, so
  // 0 and then 15 release once and stay silent. Moving from left straight to right sends the
  // release before the press.
  const std::vector<HatCase> cases = {
      {"up, up-right, right, released",
       0,
       7,
       {8, 0, 1, 2, 8},
       {"down 0 19", "down 0 22", "up 0 19", "up 0 22"}},
      {"left straight to right", 0, 7, {6, 2}, {"up 0 21", "down 0 22"}},
      {"logical 1 to 8 with null values 0 and 15",
       1,
       8,
       {1, 5, 0, 15, 8},
       {"up 0 19", "down 0 20", "up 0 20", "down 0 19", "down 0 21"}},
  };
  for (const HatCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeFrame> frames;
    for (const std::uint32_t raw : c.raws) {
      frames.push_back({.values = {{kHat, raw}}});
    }
    Rig rig;
    rig.plug(1, {valueCap(kHat, c.min, c.max, 4)}, 0, frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      rig.report(static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(rig.events.take(), c.expected);
  }
}

TEST(GamepadHandler, ButtonsDownInAscendingOrderThenUp) {
  using Buttons = std::optional<std::vector<std::uint16_t>>;
  // The list limit is 4. Frame 1 adds 2 and 3 and sends 97 and 99; frame 2 sends 100 for the press
  // of 4 and only then 96 and 99 for the releases. Button 1 gets an up without a down, because it
  // was held at the baseline. The unreadable frames change nothing, so the final empty list still
  // has 4 to release.
  const std::vector<Buttons> sequence = {
      Buttons{{1}},              // baseline: held from the start, nothing sent
      Buttons{{2, 1, 3}},        // two presses in one report
      Buttons{{2, 4}},           // a press and two releases
      Buttons{{13, 4}},          // button 13 has no key code
      std::nullopt,              // unreadable: buttons stay as they were
      Buttons{{1, 2, 3, 4, 5}},  // more than the list can hold: unreadable
      Buttons{std::vector<std::uint16_t>{}},
  };
  std::vector<FakeFrame> frames;
  for (const Buttons& buttons : sequence) {
    frames.push_back({.buttons = buttons});
  }
  Rig rig;
  rig.plug(1, {}, 4, frames);
  rig.reports({0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(rig.events.take(), (Events{"down 0 97", "down 0 99", "down 0 100", "up 0 96", "up 0 99",
                                       "up 0 97", "up 0 100"}));
}

TEST(GamepadHandler, ButtonKeyCodes) {
  // Indexed by button usage, which starts at 1; usage 0 has no key code, and neither has 13.
  const std::vector<std::optional<std::int32_t>> expected = {
      std::nullopt, 96, 97, 99, 100, 102, 103, 104, 105, 109, 108, 106, 107, std::nullopt};
  for (std::uint16_t usage = 0; usage < expected.size(); ++usage) {
    EXPECT_EQ(GamepadHandler::buttonKeyCode(usage), expected[usage]) << usage;
  }
  EXPECT_EQ(GamepadHandler::buttonKeyCode(0xFFFF), std::nullopt);
}

TEST(GamepadHandler, ReportsOfOneMessageInOrderAndShortMessagesDropped) {
  Rig rig;
  rig.plug(1, {valueCap(kX, 0, 255, 8)}, 0,
           {{.values = {{kX, 0}}}, {.values = {{kX, 255}}}, {.values = {{kX, 128}}}});
  const std::array<std::uint8_t, 3> bytes{0, 1, 2};
  // Three one-byte reports are announced but two bytes are given, so the whole message is dropped
  // rather than its first two reports handled. A report size of 0 is dropped too. Neither message
  // creates a device state.
  rig.handler.handleReports(1, rig.loader(1), std::span(bytes).first(2), 1, 3);
  rig.handler.handleReports(1, rig.loader(1), bytes, 0, 3);
  EXPECT_EQ(rig.handler.deviceState(1), nullptr);

  // The first report inside the message is the baseline, so three reports give two events; 128 of
  // 255 is 0.0039 on the centred scale.
  rig.handler.handleReports(1, rig.loader(1), bytes, 1, 3);
  EXPECT_EQ(rig.events.take(), (Events{"axis 0 0 1.0000", "axis 0 0 0.0039"}));
}

TEST(GamepadHandler, DeviceIdsCountReadableDevicesInOrderOfFirstSight) {
  Rig rig;
  rig.parsers[1] = nullptr;  // its description cannot be read
  rig.plug(2, {valueCap(kX, 0, 255, 8)}, 0, {{.values = {{kX, 0}}}, {.values = {{kX, 255}}}});
  rig.parsers[3] = rig.parsers[2];

  rig.report(0, 1);
  EXPECT_EQ(rig.handler.deviceState(1), nullptr);
  rig.reports({0, 1}, 3);
  rig.reports({0, 1}, 2);
  // Removal brings the axis back to 0, the third expected event. Id 1 is not reused: the same
  // handle returns as 2.
  rig.handler.handleDeviceRemoved(2);
  rig.reports({1, 0}, 2);  // plugged in again: a new device with a new baseline
  // Device 1 got no id while its description was unreadable. Its next report asks for the parser
  // again, and the device becomes number 3.
  rig.parsers[1] = rig.parsers[2];
  rig.reports({0, 1}, 1);

  EXPECT_EQ(rig.events.take(), (Events{"axis 0 0 1.0000", "axis 1 0 1.0000", "axis 1 0 0.0000",
                                       "axis 2 0 -1.0000", "axis 3 0 1.0000"}));
}

// A stick, a trigger, the hat and two buttons, at rest (frame 0) and all held (frame 1).
Rig heldControlsRig() {
  Rig rig;
  // Y stays at 0 in both frames and button 13 has no key code, so neither shows up in the expected
  // events. Z at 204 of 255 is 0.8, on a 0 to 1 scale because the trigger was first seen at 0.
  rig.plug(1,
           {valueCap(kX, -127, 127, 8), valueCap(kY, -127, 127, 8), valueCap(kZ, 0, 255, 8),
            valueCap(kHat, 0, 7, 4)},
           8,
           {{.values = {{kX, 0}, {kY, 0}, {kZ, 0}, {kHat, 8}}, .buttons = {{}}},
            {.values = {{kX, 127}, {kY, 0}, {kZ, 204}, {kHat, 1}}, .buttons = {{1, 13}}}});
  return rig;
}

const Events kHeld = {"axis 0 0 1.0000", "axis 0 17 0.8000", "down 0 19", "down 0 22", "down 0 96"};
const Events kReleased = {"axis 0 0 0.0000", "axis 0 17 0.0000", "up 0 19", "up 0 22", "up 0 96"};

TEST(GamepadHandler, RemovalReleasesEverythingHeld) {
  Rig rig = heldControlsRig();
  rig.reports({0, 1});
  EXPECT_EQ(rig.events.take(), kHeld);

  rig.handler.handleDeviceRemoved(1);
  EXPECT_EQ(rig.events.take(), kReleased);
  EXPECT_EQ(rig.handler.deviceState(1), nullptr);
  rig.handler.handleDeviceRemoved(1);
  EXPECT_TRUE(rig.events.take().empty());
}

TEST(GamepadHandler, FocusLossReleasesAndTheNextReportRestores) {
  Rig rig = heldControlsRig();
  rig.reports({0, 1});
  rig.events.take();

  rig.handler.releaseAll();
  EXPECT_EQ(rig.events.take(), kReleased);
  // The same frame as before the release. The handler now holds the controls at rest, so the whole
  // held state counts as a change and is sent again, under the same device id and without a new
  // baseline.
  rig.report(1);
  EXPECT_EQ(rig.events.take(), kHeld);

  rig.report(0);
  rig.events.take();
  rig.handler.releaseAll();  // nothing is off rest
  EXPECT_TRUE(rig.events.take().empty());
}

}  // namespace
}  // namespace host
