/*
 * Drives the game-pad control service with hand-made axis and button events and checks what it
 * does to the flight controls and to a recording camera. Each event goes into a stream and the
 * scheduler runs until idle, so its effects are complete before the next line of the test. The
 * cases cover the dead zone, the modifier that hands the flight stick to the camera, the order in
 * which bindings are tried, and what stopping resets.
 */
#include "lumvane/manual_controls/gamepad_control_service.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "lumvane/manual_controls/tests/manual_controls_test_support.h"

namespace lumvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::Controls;

// Records the camera calls, in order.
class FakeCamera final : public CameraControls {
 public:
  void setYawRate(double rate) override {
    yawRate = rate;
    calls.push_back("yaw " + std::to_string(rate));
  }
  void setPitchRate(double rate) override {
    pitchRate = rate;
    calls.push_back("pitch " + std::to_string(rate));
  }
  void setZoomRate(double rate) override {
    zoomRate = rate;
    calls.push_back("zoom " + std::to_string(rate));
  }
  void setAutoMode() override { calls.emplace_back("auto"); }
  void takePhoto() override { calls.emplace_back("photo"); }

  // The latest rates are kept as numbers for comparisons with a tolerance; the text in calls has
  // only the six decimals of std::to_string.
  double yawRate = 0.0;
  double pitchRate = 0.0;
  double zoomRate = 0.0;
  std::vector<std::string> calls;
};

constexpr std::int64_t kYawAxis = 0;     // also camera pan by default
constexpr std::int64_t kThrustAxis = 1;  // inverted; also camera tilt, inverted
constexpr std::int64_t kRollAxis = 17;
constexpr std::int64_t kModifier = 103;  // 'g'
constexpr std::int64_t kZoomIn = 104;    // 'h'

class GamepadControlTest : public testing_support::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    service_.start(events_.stream());
  }
  void TearDown() override {
    service_.stop();
    scheduler_.runUntilIdle();
    ControlsTest::TearDown();
  }

  void axis(std::int64_t id, double value) {
    events_.add({GamepadEventType::axis, 1, std::nullopt, id, value, 0.0});
    scheduler_.runUntilIdle();
  }
  void button(std::int64_t key, bool pressed) {
    events_.add({GamepadEventType::button, 1, key, std::nullopt, pressed ? 1.0 : 0.0, 0.0});
    scheduler_.runUntilIdle();
  }

  common::StreamController<GamepadEvent> events_;
  FakeCamera camera_;
  GamepadControlService service_{camera_, actor_};
};

TEST(GamepadDeadZone, RescalesOutsideTheDeadZone) {
  struct Case {
    double raw;
    double expected;
  };
  for (const Case c : {Case{0.0, 0}, Case{0.1, 0}, Case{-0.1199, 0}, Case{0.12, 0},
                       Case{0.56, 5000}, Case{-1.0, -10000}, Case{1.0, 10000}}) {
    // The 0.12 on either side of rest gives 0 and what remains is stretched to the full range:
    // 0.56 becomes (0.56 - 0.12) / 0.88 = 0.5, and times 10000 that is 5000.
    EXPECT_NEAR(GamepadControlService::flightValue(c.raw), c.expected, 1e-9) << c.raw;
  }
}

TEST_F(GamepadControlTest, AxesFlyThroughTheDeadZoneAndSendOnlyChanges) {
  axis(kRollAxis, 0.56);
  axis(kThrustAxis, -1.0);  // inverted by default
  // Controls hold roll first, yaw third and thrust fourth.
  EXPECT_EQ(controls(), (Controls{5000, 0, 0, 10000}));
  actor_.updateControl({.roll = 1.0});
  axis(kRollAxis, 0.56);  // same value: nothing sent, the other writer's value stays
  EXPECT_EQ(controls()[0], 1);
  axis(42, 1.0);  // unbound
  EXPECT_EQ(controls(), (Controls{1, 0, 0, 10000}));

  ControlsMapping mapping = ControlsMapping::defaults();
  mapping.gamepadAxisPitch = kRollAxis;  // roll is tried first
  service_.setMapping(mapping);
  // Only roll changes: an axis bound to two controls drives the first match and the search ends
  // there.
  axis(kRollAxis, -1.0);
  EXPECT_EQ(controls(), (Controls{-10000, 0, 0, 10000}));
}

TEST_F(GamepadControlTest, CameraModifierSteersTheCameraWithTheFlightStick) {
  axis(kYawAxis, 0.56);
  axis(kThrustAxis, -0.56);
  axis(kRollAxis, 1.0);
  EXPECT_EQ(controls(), (Controls{10000, 0, 5000, 5000}));

  // On the press the rates come from the dead zone formula, (0.56 - 0.12) / 0.88 = 0.5. While the
  // button is held, an axis event gives the raw value instead, so 0.6 stays 0.6, but 0 inside the
  // dead zone, as for 0.1.
  button(kModifier, true);
  EXPECT_EQ(controls(), (Controls{10000, 0, 0, 0}));  // the overridden axes only
  EXPECT_NEAR(camera_.yawRate, 0.5, 1e-12);           // press formula
  EXPECT_NEAR(camera_.pitchRate, 0.5, 1e-12);         // tilt inverted

  axis(kYawAxis, 0.6);  // held formula, and the flight cache follows the stick
  EXPECT_NEAR(camera_.yawRate, 0.6, 1e-12);
  axis(kThrustAxis, 0.1);
  EXPECT_EQ(camera_.pitchRate, 0.0);
  EXPECT_EQ(controls(), (Controls{10000, 0, 0, 0}));

  camera_.calls.clear();
  button(kModifier, true);  // a second press recomputes nothing
  EXPECT_THAT(camera_.calls, IsEmpty());

  // Release stops the camera and gives the axes back to flight at their latest positions: yaw 0.6
  // is 0.48 / 0.88 * 10000, rounded to 5455, and thrust 0.1 lies in the dead zone.
  button(kModifier, false);
  EXPECT_EQ(camera_.yawRate, 0.0);
  EXPECT_EQ(camera_.pitchRate, 0.0);
  EXPECT_EQ(controls(),
            (Controls{10000, 0, std::llround(GamepadControlService::flightValue(0.6)), 0}));
}

TEST_F(GamepadControlTest, ModifierRatesUseSensitivityAndRestingAxes) {
  ControlsMapping mapping = ControlsMapping::defaults();
  mapping.cameraSensitivity = 2.0;
  // With no tilt axis assigned, the modifier leaves the thrust axis to flight. The sensitivity
  // multiplies the held rate: -0.5 * 2 = -1.
  mapping.gamepadAxisCameraTilt = -1;
  service_.setMapping(mapping);
  button(kModifier, true);  // axes never moved: rates 0
  EXPECT_EQ(camera_.yawRate, 0.0);
  axis(kYawAxis, -0.5);
  EXPECT_NEAR(camera_.yawRate, -1.0, 1e-12);
  axis(kThrustAxis, -1.0);  // not a camera axis now: flies
  EXPECT_EQ(controls()[3], 10000);
}

TEST_F(GamepadControlTest, ButtonTableInItsOrder) {
  button(kZoomIn, true);
  EXPECT_EQ(camera_.zoomRate, 0.5);
  button(kZoomIn, false);
  EXPECT_EQ(camera_.zoomRate, 0.0);
  button(105, true);
  EXPECT_EQ(camera_.zoomRate, -0.5);
  button(105, false);
  button(109, true);
  button(109, false);
  button(-1, true);  // photo is unassigned (-1): no code takes a photo
  EXPECT_THAT(camera_.calls, ElementsAre("zoom 0.500000", "zoom 0.000000", "zoom -0.500000",
                                         "zoom 0.000000", "auto"));

  ControlsMapping mapping = ControlsMapping::defaults();
  mapping.gamepadButtonCameraAuto = kZoomIn;
  mapping.gamepadButtonTakePhoto = 7;
  service_.setMapping(mapping);
  camera_.calls.clear();
  // Auto mode and zoom in share a key here, and auto is tried first. It acts on the press alone,
  // and neither the press nor the release reaches the zoom.
  button(kZoomIn, true);
  button(kZoomIn, false);
  button(7, true);
  EXPECT_THAT(camera_.calls, ElementsAre("auto", "photo"));
}

TEST_F(GamepadControlTest, ModeButtonsLogFailuresNothingWaits) {
  ControlsMapping mapping = ControlsMapping::defaults();
  mapping.gamepadButtonManualPosition = 3;
  mapping.gamepadButtonManualAltitude = 2;
  mapping.gamepadButtonManualAttitude = 1;
  service_.setMapping(mapping);
  button(3, true);
  // A release asks for no mode, so the four events make three lines.
  button(3, false);
  button(2, true);
  button(1, true);
  scheduler_.runUntilIdle();
  const std::vector<std::string> lines = logged("GamepadControl: failed to set mode");
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_THAT(lines[0], testing::HasSubstr("manual_position: "));
  EXPECT_THAT(lines[0], testing::HasSubstr("No controller set"));
  EXPECT_THAT(lines[1], testing::HasSubstr("manual_altitude: "));
  EXPECT_THAT(lines[2], testing::HasSubstr("manual_attitude: "));
}

TEST_F(GamepadControlTest, StoppedServiceIgnoresEventsAndZeroesWhatItDrove) {
  axis(kRollAxis, 1.0);
  button(kZoomIn, true);
  service_.stop();
  EXPECT_EQ(controls(), (Controls{0, 0, 0, 0}));
  EXPECT_EQ(camera_.zoomRate, 0.0);
  axis(kRollAxis, 1.0);
  EXPECT_EQ(controls(), (Controls{0, 0, 0, 0}));

  // A second service on the same stream is started and stopped at once, which adds its own Enabled
  // and Disabled lines to the log checked below.
  GamepadControlService stopped(camera_, actor_);
  stopped.start(events_.stream());
  stopped.stop();
  axis(kYawAxis, 0.8);
  button(kModifier, true);  // raw axes were not kept while stopped: pan rate 0 after a restart
  service_.start(events_.stream());
  button(kModifier, true);
  // Had the 0.8 been kept, the rate here would be 0.68 / 0.88, about 0.77.
  EXPECT_EQ(camera_.yawRate, 0.0);
  EXPECT_THAT(
      logged("GamepadControl: "),
      ElementsAre("GamepadControl: Enabled", "GamepadControl: Disabled", "GamepadControl: Enabled",
                  "GamepadControl: Disabled", "GamepadControl: Enabled"));
}

}  // namespace
}  // namespace lumvane
