// Arming by the stick hold, manual control while armed and disarming, end to end: the station's
// flight bookkeeping on a real database and the manual control actor, the drone simulated over
// loopback. Real time; every wait is bounded.

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "lumvane/flight/drone_manager.h"
#include "lumvane/flight/tests/drone_rig.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/storage/app_database.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using common::spinUntil;

constexpr ManualControlActor::ControlUpdate kGesture{
    .roll = -9000.0, .pitch = -9000.0, .yaw = 9000.0, .thrust = -9000.0};
constexpr ManualControlActor::ControlUpdate kCentred{
    .roll = 0.0, .pitch = 0.0, .yaw = 0.0, .thrust = 0.0};

bool armedIn(const std::optional<DroneState>& state) {
  return state && state->status && state->status->flags.has(korvesta::VehicleStatusFlags::kArmed);
}

// The service manager's handler on the drone's armed edge (its notice on a disarm with the RPM
// error is not exercised here).
common::Task<common::QxErrorPtr> onArmedEdge(ManualControlActor* actor,
                                             std::optional<DroneState> previous,
                                             DroneState current) {
  const bool wasArmed = armedIn(previous);
  const bool isArmed = armedIn(current);
  if (!wasArmed && isArmed) {
    actor->start();
  } else if (wasArmed && !isArmed) {
    actor->stop();
  }
  co_return nullptr;
}

class ManualFlightE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    common::initLogger("");
    auto initialized = database_.initialize();
    ASSERT_TRUE(spinUntil([&] { return initialized.done(); }));
    ASSERT_EQ(initialized.takeResult(), nullptr);
    flights_ = std::make_unique<FlightDbService>(database_.database());
    ASSERT_TRUE(rig_.start());
    RegisteredDrone drone;
    drone.node = rig_.node();
    holder_.set(DroneManager::create(drone, rig_.takeController(), *flights_));
    actor_ = std::make_unique<ManualControlActor>(holder_);
    flight().addHandler(
        [actor = actor_.get()](std::optional<DroneState> previous, DroneState current) {
          return onArmedEdge(actor, std::move(previous), std::move(current));
        });
    rig_.reportStatusEvery(100ms);
  }
  void TearDown() override {
    actor_->dispose();
    holder_.value()->dispose();
    holder_.set(nullptr);
    auto closed = database_.close();
    EXPECT_TRUE(spinUntil([&] { return closed.done(); }));
    common::shutdownLogger();
  }

  FlightController& flight() { return holder_.value()->flightController(); }

  // Holds the arm/disarm gesture until the drone has the command, then centres the sticks.
  void holdUntilCommand() {
    const std::size_t before = rig_.commands().size();
    actor_->updateControl(kGesture);
    ASSERT_TRUE(spinUntil([&] { return rig_.commands().size() > before; }, 5s));
    actor_->updateControl(kCentred);
  }

  std::vector<SqlRow> flightRows() {
    auto rows = database_.database()->query("flights");
    EXPECT_TRUE(spinUntil([&] { return rows.done(); }));
    return rows.takeResult().value();
  }

  QTemporaryDir dir_;
  AppDatabase database_{
      [this]() -> common::Result<std::string> { return dir_.path().toStdString(); },
      readBundledAsset};
  std::unique_ptr<FlightDbService> flights_;
  testing_support::DroneRig rig_;
  ManualControlActor::DroneHolder holder_;
  std::unique_ptr<ManualControlActor> actor_;
};

TEST_F(ManualFlightE2eTest, ArmByStickHoldFlyAndDisarm) {
  // Disarmed: the sticks are kept but nothing is sent.
  ASSERT_TRUE(spinUntil([&] { return actor_->controlState().yaw() == 0.0; }));
  spinUntil([] { return false; }, 300ms);
  EXPECT_TRUE(rig_.manualControls().empty());

  holdUntilCommand();
  ASSERT_EQ(rig_.commands().size(), 1U);
  const testing_support::ReceivedCommand arm = rig_.commands()[0];
  EXPECT_EQ(arm.cmd, 3);
  EXPECT_EQ(arm.param0, 1);
  ASSERT_TRUE(spinUntil([&] { return flight().activeFlight().value().has_value(); }, 5s));
  EXPECT_EQ(flight().activeFlight().value()->id, FlightId(arm.param1));
  std::vector<SqlRow> rows = flightRows();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].requireInteger("id"), arm.param1);
  EXPECT_EQ(rows[0].requireText("ended_at"), "");

  // Armed: manual control every 50 ms.
  ASSERT_TRUE(spinUntil([&] { return actor_->started(); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return rig_.manualControlCount() >= 21; }, 5s));
  std::vector<common::Duration> gaps;
  const std::vector<common::Duration> times = rig_.manualControlTimes();
  for (std::size_t i = 1; i < times.size(); ++i) {
    gaps.push_back(times[i] - times[i - 1]);
  }
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                   gaps.end());
  const common::Duration median = gaps[gaps.size() / 2];
  EXPECT_GT(median, 40ms);
  EXPECT_LT(median, 60ms);

  // The hold again disarms; sending stops and the row is closed.
  holdUntilCommand();
  ASSERT_EQ(rig_.commands().size(), 2U);
  EXPECT_EQ(rig_.commands()[1], (testing_support::ReceivedCommand{3, 0, 0}));
  ASSERT_TRUE(spinUntil([&] { return !actor_->started(); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return !flight().activeFlight().value().has_value(); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return flightRows()[0].requireText("ended_at") != ""; }, 5s));
  spinUntil([] { return false; }, 100ms);
  const std::size_t sent = rig_.manualControlCount();
  spinUntil([] { return false; }, 300ms);
  EXPECT_EQ(rig_.manualControlCount(), sent);
}

}  // namespace
}  // namespace lumvane
