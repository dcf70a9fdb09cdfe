// Registering and unregistering drones through the service manager: a new drone replacing the
// connected one, two drones in one window, a window closing mid-registration, and the erase.
// Real time against simulated drones on 127.0.0.1.

#include <gmock/gmock.h>

#include "lumvane/app/tests/scenario_test.h"
#include "tools/simdrone/registration_client.h"

namespace lumvane::scenarios {
namespace {

using common::NodeAddress;
using common::spinUntil;

// Adds a registering drone B to the scenario station, with helpers that read the outcome from
// three sides: the drone's own record, the stored rows and the station's services.
class RegistrationScenarios : public ScenarioTest {
 protected:
  // The station with drone A connected, and a drone that hears the station's offers.
  void startWithClient(simdrone::RegistrationClientConfig client) {
    // The node is set here whatever the caller passed. The client starts first because the station
    // needs its offer port, and drone A is seeded before the station opens the database.
    client.node = kDroneB;
    client_ = simdrone::RegistrationClient::start(std::move(client)).value();
    seed({droneA()});
    startStation(client_->offerPort());
    connectDroneA();
  }
  void openWindow() {
    ASSERT_TRUE(finish(station().registrator->start()));
    ASSERT_TRUE(station().registrator->registrationActive().value());
  }
  bool answered(std::size_t index) {
    // The size is checked first because tests poll this before any registration exists. A
    // registration counts as answered once its json is filled in.
    return client_->registrations().size() > index &&
           client_->registrations()[index].json.has_value();
  }
  // Tests compare the whole list, so a leftover or duplicate row fails them as surely as a missing
  // one.
  std::vector<std::int64_t> storedNodes() {
    std::vector<std::int64_t> nodes;
    for (const SqlRow& row : rows("registered_drones")) {
      nodes.push_back(row.requireInteger("manet_address"));
    }
    return nodes;
  }
  bool hasVideoStream(std::uint32_t node) {
    return station().videoGateService->getVideoStream(NodeAddress(node), 0).has_value();
  }

  std::unique_ptr<simdrone::RegistrationClient> client_;
};

TEST_F(RegistrationScenarios, ANewDroneReplacesTheConnectedOneAndFliesUnderItsNewKey) {
  startWithClient({});
  // Shows that drone A had a stream to lose, which gives the later check of its removal a meaning.
  ASSERT_TRUE(hasVideoStream(kDroneA));
  openWindow();
  ASSERT_TRUE(spinUntil([&] { return answered(0); }, 5s));
  ASSERT_TRUE(spinUntil([&] { return connectedTo(kDroneB); }, 3s));
  EXPECT_EQ(storedNodes(), (std::vector<std::int64_t>{kDroneB}));
  EXPECT_FALSE(hasVideoStream(kDroneA)) << "the old drone's stream is removed";
  EXPECT_TRUE(hasVideoStream(kDroneB));
  EXPECT_TRUE(client_->registrations()[0].keyOrderOk);

  // Drone B's link, under the key the station gave it, carries telemetry and heartbeats.
  ASSERT_TRUE(spinUntil([&] { return client_->registrations()[0].linked != nullptr; }));
  // Takes the link out of the client's record, so registrations()[0].linked is empty from here on.
  // Telemetry must then be started by hand, as this vehicle does not come from makeDrone().
  simdrone::SimVehicle droneB(std::move(client_->registrations()[0].linked));
  ScenarioStation::startTelemetry(droneB);
  ASSERT_TRUE(
      spinUntil([&] { return activeDrone()->controller().peerStats().dataReceived >= 5; }, 3s));
  EXPECT_TRUE(spinUntil([&] { return !droneB.received(kHeartbeatId).empty(); }, 3s));
  // The counter is read before a pause of 1.2 s and must not move during it; a single datagram
  // sent to drone A would fail the test.
  const std::int64_t heardA = droneA_->drone().counters().datagramsReceived;
  runFor(1200ms);
  EXPECT_EQ(droneA_->drone().counters().datagramsReceived, heardA) << "drone A is let go";
}

TEST_F(RegistrationScenarios, TwoDronesInOneWindowLeaveOneStoredAndConnectedDrone) {
  simdrone::RegistrationClientConfig two;
  two.drones = 2;
  startWithClient(two);
  openWindow();
  ASSERT_TRUE(spinUntil([&] { return answered(0) && answered(1); }, 5s));
  // Which of the two drones ends up connected is left open, so the wait is only for drone A to go
  // and some drone to be active. The extra 300 ms gives a late second switch time to happen before
  // the state is read.
  ASSERT_TRUE(spinUntil([&] { return !connectedTo(kDroneA) && activeDrone() != nullptr; }, 3s));
  runFor(300ms);
  const auto stored = storedNodes();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_TRUE(connectedTo(static_cast<std::uint32_t>(stored[0])));
  EXPECT_EQ(station().droneStorageService->getAllDrones().size(), 1U);
}

TEST_F(RegistrationScenarios, AWindowClosingMidRegistrationStillAnswersTheDrone) {
  // The drone asks once and never again: only the answer to that request reaches it.
  simdrone::RegistrationClientConfig once;
  once.repeat = false;
  startWithClient(once);
  openWindow();
  // A node link for drone B shows that its registration is under way, so stop() falls in the
  // middle of it rather than before it.
  ASSERT_TRUE(
      spinUntil([&] { return station().registrator->hasNodeLink(NodeAddress(kDroneB)); }, 5s));
  // The result is held and only waited for after the answer has arrived, so closing and answering
  // overlap.
  auto closing = station().registrator->stop();
  ASSERT_TRUE(spinUntil([&] { return answered(0); }, 5s));
  EXPECT_TRUE(finish(closing));
  EXPECT_FALSE(station().registrator->registrationActive().value());
  EXPECT_TRUE(spinUntil([&] { return connectedTo(kDroneB); }, 3s));
  EXPECT_EQ(storedNodes(), (std::vector<std::int64_t>{kDroneB}));
}

TEST_F(RegistrationScenarios, UnregisterErasesTheDroneItsTargetAndItsRowAndATimeOutChangesNothing) {
  startWithClient({});
  GotoTargetRecord target;
  target.node = NodeAddress(kDroneA);
  target.latitude = 47.01;
  target.longitude = 8.01;
  target.altitude = 120;
  // Two layers: the outer optional says that the call finished in time, the inner null pointer
  // that it finished without an error.
  ASSERT_EQ(finish(station().gotoTargetDbService->upsert(target)),
            std::optional<common::QxErrorPtr>(nullptr));

  // The drone stays silent on the erase request. The call must then finish with an error, and
  // connection, stored drone and target must all be as before.
  simdrone::RequestPolicy silent;
  silent.reply = simdrone::RequestPolicy::Reply::never;
  droneA_->setPolicy(kEraseRequestId, silent);
  const auto timedOut = finish(station().drones().unregister(NodeAddress(kDroneA)));
  ASSERT_TRUE(timedOut);
  EXPECT_NE(*timedOut, nullptr);
  EXPECT_TRUE(connectedTo(kDroneA));
  EXPECT_EQ(storedNodes(), (std::vector<std::int64_t>{kDroneA}));
  EXPECT_EQ(rows("goto_targets").size(), 1U);

  // A default policy makes the drone answer again, so the same call now goes through and each
  // thing checked above must be gone.
  droneA_->setPolicy(kEraseRequestId, {});
  EXPECT_EQ(finish(station().drones().unregister(NodeAddress(kDroneA))),
            std::optional<common::QxErrorPtr>(nullptr));
  EXPECT_EQ(activeDrone(), nullptr);
  EXPECT_FALSE(hasVideoStream(kDroneA));
  EXPECT_TRUE(storedNodes().empty());
  EXPECT_TRUE(rows("goto_targets").empty());
  EXPECT_TRUE(station().devicesDescription.value().isLoading());
}

}  // namespace
}  // namespace lumvane::scenarios
