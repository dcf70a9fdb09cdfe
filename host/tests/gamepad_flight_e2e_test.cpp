// A game pad flying the simulated drone, end to end: the host's HID handling and channel, the
// application's game-pad events and game-pad control, the manual control actor, and the drone
// over loopback. Real time; every wait is bounded.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "common/channel/event_channel.h"
#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "host/gamepad_channel.h"
#include "host/gamepad_handler.h"
#include "host/tests/fakes.h"
#include "lumvane/manual_controls/camera_actor_controls.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/gamepad_control_service.h"
#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/tests/manual_flight_station.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using common::spinUntil;
using Controls = std::array<std::int64_t, 4>;  // roll, pitch, yaw, thrust as sent

constexpr DeviceHandle kDevice = 7;
constexpr std::uint16_t kUsageX = 0x30;  // axis 0: yaw with the default mapping

// The camera actor, never started here: the stick only flies.
lumvane::CameraControlActor::CameraStateSource noCameraState() {
  return {[](std::function<void()>) { return common::Subscription(); },
          [] {
            return lumvane::CameraControlActor::CameraStateSource::FieldsOfView{63.7, 38.5};
          }};
}

class GamepadFlightE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::initLogger("");
    const auto failure = station_.start();
    ASSERT_EQ(failure, std::nullopt) << *failure;
    ASSERT_EQ(events_.initialize(), nullptr);
    control_ = std::make_unique<lumvane::GamepadControlService>(camera_, station_.actor());
    control_->start(events_.events());
    station_.actor().start();
  }
  void TearDown() override {
    control_->stop();
    auto disposed = events_.dispose();
    spinUntil([&] { return disposed.done(); });
    common::shutdownLogger();
  }

  // Frame 0 centres the stick, frame 1 pushes it fully right.
  void report(std::uint8_t frame) {
    const std::array<std::uint8_t, 1> bytes{frame};
    handler_.handleReports(
        kDevice, [this] { return parser_; }, bytes, 1, 1);
  }

  // Whether the drone's latest manual control becomes `expected` within the limit.
  bool droneGets(const Controls& expected) {
    return spinUntil(
        [&] {
          const auto received = station_.rig().manualControls();
          return !received.empty() && received.back() == expected;
        },
        5s);
  }

  common::Messenger messenger_;
  GamepadChannel channel_{messenger_};
  GamepadHandler handler_{channel_};
  std::shared_ptr<const HidParser> parser_ = std::make_shared<testing::FakeHidParser>(
      std::vector{testing::valueCap(kUsageX, -100, 100, 8)}, 0,
      std::vector<testing::FakeFrame>{{.values = {{kUsageX, 0}}, .buttons = {{}}},
                                      {.values = {{kUsageX, 100}}, .buttons = {{}}}});
  lumvane::testing_support::ManualFlightStation station_;
  lumvane::GamepadEventsService events_{messenger_};
  lumvane::CameraControlActor cameraActor_{noCameraState()};
  lumvane::CameraActorControls camera_{cameraActor_};
  std::unique_ptr<lumvane::GamepadControlService> control_;  // made once the actor is
};

TEST_F(GamepadFlightE2eTest, StickReachesTheDroneAndRemovingTheDeviceCentresIt) {
  report(0);  // baseline
  report(1);
  EXPECT_TRUE(droneGets({0, 0, 10000, 0}));
  handler_.handleDeviceRemoved(kDevice);
  EXPECT_TRUE(droneGets({0, 0, 0, 0}));
}

TEST_F(GamepadFlightE2eTest, ReleaseAllCentresTheStickAtTheDrone) {
  report(0);
  report(1);
  EXPECT_TRUE(droneGets({0, 0, 10000, 0}));
  handler_.releaseAll();
  EXPECT_TRUE(droneGets({0, 0, 0, 0}));
}

}  // namespace
}  // namespace host
