// Flying the connected drone through the service manager's services: arming by the stick hold,
// manual control, disarming, refused and unconfirmed arms, the parameter table, and a go-to above
// the terrain. Real time against the simulated drone on 127.0.0.1.

#include <gmock/gmock.h>

#include <cstring>

#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/tests/scenario_test.h"
#include "lumvane/goto_service/tests/terrain_fixture.h"

namespace lumvane::scenarios {
namespace {

using common::spinUntil;
using testing::HasSubstr;

// One gesture serves for both arming and disarming; which command results depends on whether the
// drone is armed when the sticks are held.
constexpr ManualControlActor::ControlUpdate kGesture{
    .roll = -9000.0, .pitch = -9000.0, .yaw = 9000.0, .thrust = -9000.0};
constexpr ManualControlActor::ControlUpdate kCentred{
    .roll = 0.0, .pitch = 0.0, .yaw = 0.0, .thrust = 0.0};

// The fields of a system command that the tests compare. With cmd 3, {3, 1, 7} arms for flight 7
// and {3, 0, 0} disarms.
struct Command {
  std::int64_t cmd;
  std::int64_t param0;
  std::int64_t param1;
  friend bool operator==(const Command&, const Command&) = default;
};

class FlightScenarios : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    // The drone is stored before the station starts, because start-up connects the drone it finds
    // stored.
    seed({droneA()});
    startStation();
    connectDroneA();
  }

  // Rebuilds the list from the drone's recorded requests on each call, oldest first, so callers
  // compare sizes or take the last entry. Payloads that do not decode are left out.
  std::vector<Command> commands() {
    std::vector<Command> sent;
    for (const auto& request : distinctRequests(droneA_->requestCopies(kSystemCommandId))) {
      const auto decoded =
          simdrone::decode(simdrone::layouts::systemCommand, request.frame.payload);
      if (decoded) {
        sent.push_back({decoded->record.integer("cmd"), decoded->record.integer("param0"),
                        decoded->record.integer("param1")});
      }
    }
    return sent;
  }

  // Holds the arm/disarm sticks until the drone has the command, then centres them.
  std::optional<Command> holdSticks() {
    // The last hold counts as let go once the sticks have stayed centred for a moment.
    if (!spinUntil([&] { return station().manualControlActor->gestureReady(); }, 3s)) {
      return std::nullopt;
    }
    // Counted before the sticks move, so an earlier command cannot end the wait below.
    const std::size_t before = commands().size();
    station().manualControlActor->updateControl(kGesture);
    const bool sent = spinUntil([&] { return commands().size() > before; }, 3s);
    // The sticks are centred even if no command came; otherwise the next hold would never become
    // ready.
    station().manualControlActor->updateControl(kCentred);
    // Empty both when the actor was not ready and when no command arrived, so a test only has to
    // check the optional.
    return sent ? std::optional<Command>(commands().back()) : std::nullopt;
  }

  std::optional<Flight> activeFlight() {
    return activeDrone()->flightController().activeFlight().value();
  }
  // Reads the stored row, where an empty `ended_at` marks an open flight. A row that does not
  // exist also gives false, so a true result proves that the flight was stored as well as closed.
  bool flightClosed(std::int64_t id) {
    for (const SqlRow& row : rows("flights")) {
      if (row.requireInteger("id") == id) {
        return !row.requireText("ended_at").empty();
      }
    }
    return false;
  }
  // A running total that is not reset; tests compare it with an earlier reading.
  std::size_t manualControls() { return droneA_->received(kManualControlId).size(); }
};

TEST_F(FlightScenarios, ArmByStickHoldFliesUnderManualControlAndDisarmClosesTheFlight) {
  const auto arm = holdSticks();
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->cmd, 3);
  EXPECT_EQ(arm->param0, 1);
  ASSERT_TRUE(spinUntil([&] { return activeFlight().has_value(); }, 3s));
  // The flight's id travels in the arm command: if param1 is 7, the active flight and the only row
  // in the table must both have id 7.
  EXPECT_EQ(activeFlight()->id, FlightId(arm->param1));
  const auto opened = rows("flights");
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0].requireInteger("id"), arm->param1);
  EXPECT_EQ(opened[0].requireText("ended_at"), "");

  // The armed edge starts manual control.
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->started(); }, 3s));
  const std::size_t flowing = manualControls();
  // Ten more messages than at the first reading show a continuing stream, not a single message
  // sent at the start.
  ASSERT_TRUE(spinUntil([&] { return manualControls() >= flowing + 10; }, 3s));

  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->droneArmed(); }));
  // An empty optional never equals a command, so this fails both when nothing was sent and when
  // the wrong command was.
  EXPECT_EQ(holdSticks(), (Command{3, 0, 0}));
  ASSERT_TRUE(spinUntil([&] { return !station().manualControlActor->started(); }, 3s));
  ASSERT_TRUE(spinUntil([&] { return flightClosed(arm->param1); }, 3s));
  // Gives messages already on their way time to arrive before the count is taken; the 300 ms after
  // it must then add none.
  runFor(150ms);
  const std::size_t stopped = manualControls();
  runFor(300ms);
  EXPECT_EQ(manualControls(), stopped) << "no manual control once disarmed";
  // Shows that the first disarm raised no such notice, so the one awaited further down belongs to
  // the second.
  EXPECT_FALSE(noticed("RPM out of range"));

  // A disarm that reports the RPM fault raises a notice.
  const auto second = holdSticks();
  ASSERT_TRUE(second);
  // The armed edge's start cancels a hold being timed, so the next hold waits for it.
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->started(); }, 3s));
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->droneArmed(); }, 3s));
  // Set only once the drone is armed, so the fault is there for the disarm and not for the arm
  // before it.
  droneA_->model().rpmError = true;
  EXPECT_EQ(holdSticks(), (Command{3, 0, 0}));
  EXPECT_TRUE(spinUntil([&] { return noticed("RPM out of range"); }, 3s));
  EXPECT_TRUE(spinUntil([&] { return flightClosed(second->param1); }, 3s));
}

TEST_F(FlightScenarios, SticksFlyTheDroneUpAndRoundAndReleasedItHoldsItsPosition) {
  const auto reported = [&] {
    return station_.container().read(vehiclePositionDataProvider).value_or(VehiclePositionData());
  };
  ASSERT_TRUE(holdSticks());
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->droneArmed(); }, 3s));
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->started(); }, 3s));
  ASSERT_TRUE(spinUntil([&] { return reported().altMslM.has_value(); }, 3s));
  // Altitudes are above sea level, so the climb is measured from here: starting at 400 m, the
  // drone has to report at least 402 m.
  const double ground = *reported().altMslM;

  station().manualControlActor->updateControl({.thrust = 10000.0});
  runFor(2s);
  station().manualControlActor->updateControl(kCentred);
  // An empty optional compares as less than any number, so a report without an altitude just keeps
  // the wait going.
  ASSERT_TRUE(spinUntil([&] { return reported().altMslM >= ground + 2.0; }, 1s))
      << "reported " << reported().altMslM.value_or(-1) << " m from " << ground << " m";

  const double heading = reported().headingDeg;
  station().manualControlActor->updateControl({.yaw = 10000.0});
  runFor(1s);
  station().manualControlActor->updateControl(kCentred);
  EXPECT_TRUE(spinUntil([&] { return std::abs(reported().headingDeg - heading) > 30.0; }, 1s))
      << "heading " << reported().headingDeg << " from " << heading;

  // Released sticks: once the last motion has been reported the position stays.
  runFor(500ms);
  const VehiclePositionData held = reported();
  runFor(1500ms);
  const VehiclePositionData later = reported();
  // A ten-millionth of a degree of latitude is about 1 cm on the ground, the same tolerance as for
  // the altitude below.
  EXPECT_NEAR(*later.latDeg, *held.latDeg, 1e-7);
  EXPECT_NEAR(*later.lonDeg, *held.lonDeg, 1e-7);
  EXPECT_NEAR(*later.altMslM, *held.altMslM, 0.01);
  EXPECT_NEAR(later.headingDeg, held.headingDeg, 0.5);
}

TEST_F(FlightScenarios, ARefusedArmClosesItsRowAndTheDroneErrorIsLogged) {
  simdrone::RequestPolicy refuse;
  refuse.reply = simdrone::RequestPolicy::Reply::error;
  refuse.errorCode = 4;
  refuse.errorText = "motors not ready";
  droneA_->setPolicy(kSystemCommandId, refuse);
  // Reads off what has been logged so far, so the text checked at the end comes from this hold
  // alone.
  static_cast<void>(station_.newLog());

  const auto arm = holdSticks();
  ASSERT_TRUE(arm);
  // The command carries the id of a row opened before the drone answers, so a refusal has to close
  // that row again.
  ASSERT_TRUE(spinUntil([&] { return flightClosed(arm->param1); }, 3s));
  EXPECT_FALSE(activeFlight().has_value());
  EXPECT_FALSE(activeDrone()->flightController().pendingFlightId().has_value());
  const std::string log = station_.newLog();
  EXPECT_THAT(log, HasSubstr("ManualControlActor: failed to send arm/disarm by stick hold"));
  EXPECT_THAT(log, HasSubstr("motors not ready"));
}

TEST_F(FlightScenarios, AnArmTheDroneNeverEchoesIsGivenUpAfterTenSeconds) {
  simdrone::ArmBehaviour silent;
  // Only the report of being armed is withheld. The command still reaches the drone, so the flight
  // gets as far as pending.
  silent.report = simdrone::ArmBehaviour::Report::never;
  droneA_->setArmBehaviour(silent);

  const auto arm = holdSticks();
  ASSERT_TRUE(arm);
  ASSERT_TRUE(spinUntil(
      [&] { return activeDrone()->flightController().pendingFlightId().has_value(); }, 3s));
  EXPECT_FALSE(flightClosed(arm->param1));
  // The limit leaves about 3 s beyond the ten seconds after which the arm is given up.
  ASSERT_TRUE(spinUntil([&] { return noticed("Drone did not confirm arming"); }, 13s));
  EXPECT_TRUE(flightClosed(arm->param1));
  EXPECT_FALSE(activeDrone()->flightController().pendingFlightId().has_value());
  // Manual control starts on the armed edge, which never came.
  EXPECT_FALSE(station().manualControlActor->started());
}

// Copies the value in the machine's own byte order: on a little-endian one, 300 becomes the bytes
// 2C 01 00 00.
simdrone::SimParameter int32Parameter(std::string name, std::int32_t value) {
  simdrone::Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return {std::move(name), 0, bytes, bytes, 2};
}

TEST_F(FlightScenarios, FiveHundredParametersInFiftyPagesAndOneWriteAcceptedOneRefused) {
  simdrone::ParameterTable table;
  for (int i = 0; i < 500; ++i) {
    // Name and index match, so P7 is entry 7 of the drone's table in the checks below.
    table.parameters.push_back(int32Parameter("P" + std::to_string(i), i));
  }
  droneA_->setParameters(table);
  DroneController& controller = activeDrone()->controller();
  auto read = finish(controller.getAllParameters(), 20s);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->ok()) << read->error()->format();
  EXPECT_EQ(read->value().size(), 500U);
  // 500 parameters in 50 requests makes ten to a page; a page asked for again as a new request
  // would raise the count.
  EXPECT_EQ(distinctRequests(droneA_->requestCopies(simdrone::layouts::parameterRequest.id)).size(),
            50U);

  korvesta::ParameterValue written = read->value().at("P7");
  written.value = {9, 0, 0, 0};
  EXPECT_EQ(finish(controller.setParameter(written)), std::optional<common::QxErrorPtr>(nullptr));
  ASSERT_EQ(droneA_->parameters().parameters[7].value, (simdrone::Bytes{9, 0, 0, 0}));

  // Starts from the drone's present table, which holds the accepted 9. Sending back the local one
  // would undo that write and spoil the last check.
  table = droneA_->parameters();
  table.writeError = 3;
  droneA_->setParameters(table);
  written.value = {10, 0, 0, 0};
  const auto refused = finish(controller.setParameter(written));
  // Two separate checks: the optional says that the call ended in time, and the pointer inside it
  // is null on success.
  ASSERT_TRUE(refused);
  EXPECT_NE(*refused, nullptr);
  EXPECT_EQ(droneA_->parameters().parameters[7].value, (simdrone::Bytes{9, 0, 0, 0}));
}

TEST_F(FlightScenarios, GotoAboveLoadedTerrainFliesThereAndForgetsTheTargetInHold) {
  constexpr double kLat = 47.0;
  constexpr double kLon = 8.0;
  testing_support::TerrainFixture tiles(station_.folder() + "/terrain_tiles");
  // Terrain covers 0.01 degrees to each side of the start, about 1.1 km north and south, and the
  // same bounds are then loaded into the cache.
  tiles.writeArea(kLat - 0.01, kLon - 0.01, kLat + 0.01, kLon + 0.01, 10.0F);
  ASSERT_TRUE(finish(station().terrainCacheService->warmupBounds(
      testing_support::TerrainFixture::kZoom, kLat - 0.01, kLon - 0.01, kLat + 0.01, kLon + 0.01)));
  GotoService& gotoService = *station().gotoService;

  // Beyond the loaded tiles: refused before anything is sent.
  const auto missing = finish(gotoService.gotoPoint(true, 0, kLat, kLon, kLat + 0.2, kLon));
  ASSERT_TRUE(missing);
  EXPECT_NE(*missing, nullptr);
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(droneA_->missions().empty());

  // About 111 m north of the start, well within the loaded area.
  const double targetLat = kLat + 0.001;
  EXPECT_EQ(finish(gotoService.gotoPoint(true, 0, kLat, kLon, targetLat, kLon)),
            std::optional<common::QxErrorPtr>(nullptr));
  const auto sent = commands();
  // Must stop the test on failure, since front() and back() need at least one command. Whatever is
  // sent between those two is not checked.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (Command{4, 10, 0})) << "the go-to mode first";
  EXPECT_EQ(sent.back(), (Command{13, 0, 0})) << "the camera in auto last";
  ASSERT_EQ(droneA_->missions().size(), 1U) << "the mission's hash checked by the drone";
  // Without a target held here, the wait for it to be forgotten would succeed at once and prove
  // nothing.
  ASSERT_TRUE(gotoService.targetHolder().value().has_value());
  EXPECT_EQ(rows("goto_targets").size(), 1U);

  // The drone flies there and holds: the target is forgotten.
  ASSERT_TRUE(spinUntil([&] { return !gotoService.targetHolder().value().has_value(); }, 5s));
  EXPECT_EQ(droneA_->model().currentMode, simdrone::SimVehicle::kModeHold);
  // The stored row is awaited separately, as it may still be there for a moment after the holder
  // is empty.
  EXPECT_TRUE(spinUntil([&] { return rows("goto_targets").empty(); }, 3s));
}

}  // namespace
}  // namespace lumvane::scenarios
