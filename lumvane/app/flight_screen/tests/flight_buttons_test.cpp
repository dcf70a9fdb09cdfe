/*
 * Tests FlightButtonsModel without any screen: button names go in through press(), and the results
 * are read from three places, the commands a loopback drone received, the user error events and
 * the go-to provider. Answers arrive asynchronously, so a test waits with spinUntil before it
 * counts commands or notices. A drone is reachable by the buttons only after the test puts
 * manager_ into activeDroneManager.
 */
#include "lumvane/app/flight_screen/flight_buttons_model.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "common/testing/spin.h"
#include "lumvane/app/providers/goto_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using common::spinUntil;
using ::testing::Contains;
using ::testing::Each;
using ::testing::SizeIs;

constexpr auto kSetMode = static_cast<std::int64_t>(korvesta::SystemCommandType::kSetMode);

// The buttons over a drone on loopback that the services' holder gives the providers.
class FlightButtonsTest : public testing_support::MigratedDatabaseTest {
 protected:
  // The base class comes first because the drone starts on its db_. English is set so that the
  // notices can be compared as fixed texts, and the services are provided before a test builds a
  // model on the container.
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    settings_.appConfig.languageCode = "en";
    ASSERT_TRUE(drone_.start(db_));
    provideStationServices(container_, services_);
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { received_.push_back(report.message); });
  }
  // Taken down in reverse: the container that reads the services, then the drone, then the
  // database the drone was started on.
  void TearDown() override {
    container_.dispose();
    drone_.dispose();
    MigratedDatabaseTest::TearDown();
  }

  bool gotoOn() { return container_.read(gotoModeActiveProvider); }
  // The notifier is used through toggle(), which would switch an active mode off, hence the check
  // first.
  void gotoOnNow() {
    if (!gotoOn()) {
      container_.notifier(gotoModeActiveProvider).toggle();
    }
  }
  // Keeps the order of arrival, so back() is the latest mode sent.
  std::vector<testing_support::ReceivedCommand> modeCommands() const {
    std::vector<testing_support::ReceivedCommand> modes;
    for (const auto& command : link_.commands()) {
      if (command.cmd == kSetMode) {
        modes.push_back(command);
      }
    }
    return modes;
  }

  // The language of the notices.
  testing_support::InstalledSettings settings_;
  // The order matters: drone_ is built from services_, and link_ and manager_ are taken from
  // drone_.
  StationServices services_;
  testing_support::LoopbackDrone drone_{services_};
  testing_support::DroneRig& link_ = drone_.link();
  const std::shared_ptr<DroneManager>& manager_ = drone_.manager();
  common::ProviderContainer container_;
  common::Subscription notices_;
  std::vector<std::string> received_;
};

TEST_F(FlightButtonsTest, WithoutDroneEveryButtonButGotoReportsAndGotoStays) {
  FlightButtonsModel state(container_);
  gotoOnNow();
  for (const char* button : {"arm", "P", "F", "land", "rth"}) {
    state.press(QString::fromLatin1(button));
  }
  state.cycleCamMode();
  state.takePhoto();
  // Five buttons, the camera mode and the photo make seven notices. The wait accepts more, so the
  // size check after it catches a surplus.
  ASSERT_TRUE(spinUntil([&] { return received_.size() >= 7; }));
  EXPECT_THAT(received_, SizeIs(7));
  EXPECT_THAT(received_, Each(std::string("No drone registered")));
  EXPECT_TRUE(gotoOn());

  state.press(QStringLiteral("goto"));
  EXPECT_FALSE(gotoOn());
  EXPECT_THAT(received_, SizeIs(7));
}

TEST_F(FlightButtonsTest, ModeButtonSendsItsModeAndSwitchesGotoOffEvenWhenRefused) {
  services_.activeDroneManager.set(manager_);
  // The refusal shows that go-to is switched off by the press itself: it is read right after
  // press(), without waiting for the answer.
  link_.answerCommands(3, "busy");
  FlightButtonsModel state(container_);
  gotoOnNow();

  state.press(QStringLiteral("F"));
  EXPECT_FALSE(gotoOn());
  ASSERT_TRUE(spinUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_.front(), "Failed to switch flight mode");
  const std::vector<testing_support::ReceivedCommand> sent = modeCommands();
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_EQ(sent.front().param0, 8);

  // A second press sends again: no button is ever disabled.
  state.press(QStringLiteral("land"));
  ASSERT_TRUE(spinUntil([&] { return modeCommands().size() == 2; }));
  EXPECT_EQ(modeCommands().back().param0, 5);
}

TEST_F(FlightButtonsTest, ArmAndShutterLeaveGotoAlone) {
  services_.activeDroneManager.set(manager_);
  link_.answerCommands(0);
  FlightButtonsModel state(container_);
  gotoOnNow();

  state.takePhoto();
  state.press(QStringLiteral("arm"));
  // Both commands must have arrived before the absence of a mode command means anything.
  ASSERT_TRUE(spinUntil([&] { return link_.commands().size() >= 2; }));
  EXPECT_TRUE(gotoOn());
  EXPECT_THAT(modeCommands(), SizeIs(0));
  EXPECT_THAT(
      link_.commands(),
      Contains(testing::Field(&testing_support::ReceivedCommand::cmd,
                              static_cast<std::int64_t>(korvesta::SystemCommandType::kTakePhoto))));
}

TEST_F(FlightButtonsTest, ShutterFailureIsReported) {
  services_.activeDroneManager.set(manager_);
  link_.answerCommands(5, "no card");
  FlightButtonsModel state(container_);
  state.takePhoto();
  ASSERT_TRUE(spinUntil([&] { return !received_.empty(); }));
  // The notice is the fixed text; the drone's own reason, "no card", is not part of it.
  EXPECT_EQ(received_.front(), "Failed to take photo");
}

}  // namespace
}  // namespace lumvane
