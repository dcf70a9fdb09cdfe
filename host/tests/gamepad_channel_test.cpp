/*
 * Connects a real handler and channel through a messenger and checks which events reach a
 * listener. It covers the times before, during and after a subscription, then the destruction of
 * the channel while a subscription is still held.
 */
#include "host/gamepad_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "common/channel/manual_controls.h"
#include "host/tests/fakes.h"

namespace host {
namespace {

using testing::FakeFrame;
using testing::FakeHidParser;
using testing::valueCap;

TEST(GamepadChannel, SendsOnlyWhileTheApplicationListens) {
  common::Messenger messenger;
  GamepadChannel channel(messenger);
  GamepadHandler handler(channel);
  // Raw 0xB0 is 176, or -80 as a signed 8-bit value, which the range -100 to 100 scales to -0.8.
  const std::shared_ptr<const HidParser> parser = std::make_shared<FakeHidParser>(
      std::vector{valueCap(0x30, -100, 100, 8)}, 2,
      std::vector<FakeFrame>{{.values = {{0x30, 0}}, .buttons = {{}}},
                             {.values = {{0x30, 50}}, .buttons = {{2}}},
                             {.values = {{0x30, 0xB0}}, .buttons = {{}}}});
  const auto report = [&](std::uint8_t frame) {
    const std::array<std::uint8_t, 1> bytes{frame};
    handler.handleReports(
        7, [&] { return parser; }, bytes, 1, 1);
  };

  report(0);
  report(1);  // nobody listens: nothing goes out, but the state follows the device
  std::vector<QVariantMap> received;
  common::EventChannel& events = messenger.eventChannel(common::manual_controls::kChannelName);
  auto subscription = events.listen([&](const QVariantMap& event) { received.push_back(event); });
  // Same frame as before listening: the axis and button already match the stored state, so there
  // is no change to send.
  report(1);
  EXPECT_TRUE(received.empty());

  report(2);
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0], common::manual_controls::axisEvent(0, 0, -0.8));
  EXPECT_EQ(received[1], common::manual_controls::buttonEvent(0, 97, false));

  subscription.cancel();
  // A real change from frame 2, so only the cancelled subscription can explain the silence.
  report(1);
  EXPECT_EQ(received.size(), 2U);
}

TEST(GamepadChannel, ClosesItsEndWhenDestroyed) {
  common::Messenger messenger;
  common::EventChannel& events = messenger.eventChannel(common::manual_controls::kChannelName);
  auto subscription = events.listen([](const QVariantMap&) {});
  { const GamepadChannel channel(messenger); }
  subscription.cancel();  // must not reach the destroyed end
  EXPECT_FALSE(subscription.isActive());
}

}  // namespace
}  // namespace host
