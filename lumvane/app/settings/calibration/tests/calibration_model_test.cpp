// The calibration page's commands over the real DroneController against a simulated drone on
// 127.0.0.1, in virtual time.

#include "lumvane/app/settings/calibration/calibration_model.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/spin.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing_support::ReceivedCommand;

// Runs the model against a loopback drone. SetUp starts that drone but does not make it the active
// one, so a test that needs it sets `activeDroneManager` itself.
class CalibrationModelTest : public testing_support::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    ASSERT_TRUE(drone_.start(db_));
    // The services must be in the container before the model is attached, because attaching
    // already listens to a provider.
    provideStationServices(container_, services_);
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { received_.push_back(report.message); });
    model_ = std::make_unique<CalibrationModel>();
    // Attached by hand, since there is no QML engine here to run `componentComplete`.
    model_->attach(container_);
  }
  void TearDown() override {
    // The model holds a pointer to the container and a subscription in it, so it goes first; the
    // container follows before the drone whose services it was given.
    model_.reset();
    container_.dispose();
    drone_.dispose();
    MigratedDatabaseTest::TearDown();
  }
  template <typename Done>
  bool runUntil(Done done, common::Duration limit = 20s) {
    return testing_support::runOnLoopback(scheduler_, done, limit);
  }

  // The declaration order matters: `drone_` is built from `services_`, and `link_` and `manager_`
  // are references obtained from `drone_`.
  StationServices services_;
  testing_support::LoopbackDrone drone_{services_};
  testing_support::DroneRig& link_ = drone_.link();
  const std::shared_ptr<DroneManager>& manager_ = drone_.manager();
  common::ProviderContainer container_;
  std::unique_ptr<CalibrationModel> model_;
  common::Subscription notices_;
  std::vector<std::string> received_;
};

TEST_F(CalibrationModelTest, EveryButtonSendsItsCommand) {
  services_.activeDroneManager.set(manager_);
  using korvesta::CameraCommand;
  using korvesta::SensorType;
  const auto camera = [this](CameraCommand command, bool enable) {
    model_->handleCameraCommand(static_cast<int>(command), enable);
  };
  // Each row pairs a press with the three numbers the drone must receive. The first is 2 for the
  // sensor buttons and 8 for the camera ones, the second tells the buttons of a group apart, and
  // the third follows `enable` as 1 or 0, or is -1 for sensor commands, which carry no such flag.
  const struct {
    std::function<void()> press;
    ReceivedCommand sent;
  } buttons[] = {
      {[&] { model_->handleSensorCalibrationButton(static_cast<int>(SensorType::kGyro)); },
       {2, 1, -1}},
      {[&] { model_->handleSensorCalibrationButton(static_cast<int>(SensorType::kAccel)); },
       {2, 2, -1}},
      {[&] { model_->handleSensorCalibrationButton(static_cast<int>(SensorType::kMag)); },
       {2, 3, -1}},
      {[&] { camera(CameraCommand::kSetEnabled, true); }, {8, 0, 1}},
      {[&] { camera(CameraCommand::kSetEnabled, false); }, {8, 0, 0}},
      {[&] { camera(CameraCommand::kCalibrateMotors, false); }, {8, 1, 0}},
      {[&] { camera(CameraCommand::kCalibrateEncoders, false); }, {8, 2, 0}},
      {[&] { camera(CameraCommand::kCalibrateGyro, false); }, {8, 3, 0}},
      {[&] { camera(CameraCommand::kCalibrateAccel, false); }, {8, 4, 0}},
  };
  for (const auto& button : buttons) {
    // Counting from before the press ties the last command to this button; without it the previous
    // button's command could satisfy the wait.
    const std::size_t before = link_.commands().size();
    button.press();
    ASSERT_TRUE(runUntil([&] { return link_.commands().size() == before + 1; }));
    EXPECT_EQ(link_.commands().back(), button.sent);
  }
  // The drone has answered every request and the answers have landed: a failure would have
  // been reported by now.
  ASSERT_TRUE(runUntil([this] {
    const simdrone::SimDroneCounters& drone = link_.vehicle().drone().counters();
    return drone.responsesSent == drone.requestsReceived;
  }));
  EXPECT_TRUE(received_.empty());
}

TEST_F(CalibrationModelTest, FailuresAreReportedOnlyWhileThePageIsShown) {
  // No drone is active yet, so the press ends in a notice and nothing goes over the link.
  model_->handleSensorCalibrationButton(1);
  ASSERT_TRUE(runUntil([&] { return !received_.empty(); }));
  EXPECT_THAT(received_, ElementsAre("No drone registered"));
  EXPECT_TRUE(link_.commands().empty());

  services_.activeDroneManager.set(manager_);
  // The drone still receives commands but stays silent, so the wait ends in a timeout, which shows
  // up as the reason behind the page's own failure text.
  link_.neverAnswerCommands();
  model_->handleCameraCommand(3);
  ASSERT_TRUE(runUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_[1], "Failed to start camera calibration. Reason: Timeout");

  model_->handleSensorCalibrationButton(2);
  // The page may close only once the command has gone out, or there would be no pending request
  // left to time out.
  ASSERT_TRUE(runUntil([&] { return link_.commands().size() >= 2; }));
  // The transport's own counter shows that the request failed even after the model is gone. It
  // must rise by one while `received_` stays at two messages, which tells a suppressed report from
  // a failure that never happened.
  const auto failed = [this] { return link_.controller().transport().peerStats().requestsFailed; };
  const std::int64_t failedBefore = failed();
  model_.reset();
  ASSERT_TRUE(runUntil([&] { return failed() == failedBefore + 1; }, 10s))
      << "the unanswered command gave up";
  EXPECT_EQ(received_.size(), 2U);
}

TEST_F(CalibrationModelTest, TheConsoleTakesTheWholeStatusTextAtEachChange) {
  services_.activeDroneManager.set(manager_);
  EXPECT_TRUE(model_->consoleText().isEmpty());
  // The drone sends "gyro: start" and then "gyro: done", one text per telemetry message. The model
  // replaces its text at each change and appends nothing, so the two joined lines expected at the
  // end must come whole from the provider.
  link_.vehicle().model().statusText = "gyro: start";
  link_.vehicle().sendTelemetry(33);
  ASSERT_TRUE(runUntil([&] { return !model_->consoleText().isEmpty(); }));
  link_.vehicle().model().statusText = "gyro: done";
  link_.vehicle().sendTelemetry(33);
  ASSERT_TRUE(runUntil([&] { return model_->consoleText().contains(QStringLiteral("done")); }));
  EXPECT_EQ(model_->consoleText(), QStringLiteral("gyro: start\ngyro: done\n"));
}

}  // namespace
}  // namespace lumvane
