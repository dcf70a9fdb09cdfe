// Arming by the stick hold, manual control while armed and disarming, end to end: the station's
// flight bookkeeping on a real database and the manual control actor, the drone simulated over
// loopback. Real time; every wait is bounded.

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/manual_controls/tests/manual_controls_test_support.h"
#include "lumvane/manual_controls/tests/manual_flight_station.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using common::spinUntil;

constexpr std::uint8_t kHeartbeat = 1;

using testing_support::kCentred;
using testing_support::kGesture;

class ManualFlightE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::initLogger("");
    const auto failure = station_.start();
    ASSERT_EQ(failure, std::nullopt) << *failure;
    station_.rig().reportStatusEvery(100ms);
  }
  void TearDown() override { common::shutdownLogger(); }

  FlightController& flight() { return station_.flight(); }

  // Holds the arm/disarm gesture until the drone has the command, then centres the sticks.
  void holdUntilCommand() {
    const std::size_t before = rig_.commands().size();
    station_.actor().updateControl(kGesture);
    ASSERT_TRUE(spinUntil([&] { return rig_.commands().size() > before; }, 5s));
    station_.actor().updateControl(kCentred);
  }

  // Waits until two more of the station's heartbeats, one a second, have reached the drone: a whole
  // period passed on the link between them, in which a control sent every 50 ms would have come.
  void awaitHeartbeatPeriod() {
    const auto heartbeats = [this] { return rig_.vehicle().received(kHeartbeat).size(); };
    const std::size_t before = heartbeats();
    ASSERT_TRUE(spinUntil([&] { return heartbeats() >= before + 2; }, 10s));
  }

  std::vector<SqlRow> flightRows() {
    auto rows = station_.database().query("flights");
    EXPECT_TRUE(spinUntil([&] { return rows.done(); }));
    return rows.takeResult().value();
  }

  testing_support::ManualFlightStation station_;
  testing_support::DroneRig& rig_ = station_.rig();
};

TEST_F(ManualFlightE2eTest, ArmByStickHoldFlyAndDisarm) {
  // Disarmed: the sticks are kept but nothing is sent.
  ASSERT_TRUE(spinUntil([&] { return station_.actor().controlState().yaw() == 0.0; }));
  awaitHeartbeatPeriod();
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

  // Armed: manual control flows (its 50 ms period is checked in virtual time and measured by the
  // flight benchmark, not here against the wall clock).
  ASSERT_TRUE(spinUntil([&] { return station_.actor().started(); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return rig_.manualControlCount() >= 21; }, 5s));

  // The hold again disarms; sending stops and the row is closed.
  holdUntilCommand();
  ASSERT_EQ(rig_.commands().size(), 2U);
  EXPECT_EQ(rig_.commands()[1], (testing_support::ReceivedCommand{3, 0, 0}));
  ASSERT_TRUE(spinUntil([&] { return !station_.actor().started(); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return !flight().activeFlight().value().has_value(); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return flightRows()[0].requireText("ended_at") != ""; }, 5s));
  // What left before the stop has landed.
  ASSERT_TRUE(common::settle());
  const std::size_t sent = rig_.manualControlCount();
  awaitHeartbeatPeriod();
  EXPECT_EQ(rig_.manualControlCount(), sent);
}

}  // namespace
}  // namespace lumvane
