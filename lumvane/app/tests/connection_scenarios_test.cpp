// The stored drone's connection through the service manager: start-up, a configuration change
// while connected, shutdown with an armed drone, and a faulty link. Real time against the simulated
// drone on 127.0.0.1.

#include <gmock/gmock.h>

#include <algorithm>

#include "korvesta/types/manet/command.h"
#include "lumvane/app/tests/scenario_test.h"
#include "lumvane/storage/stores/app_config_notifier.h"

namespace lumvane::scenarios {
namespace {

using common::spinUntil;

// Frames received since `since`, on the drone's clock.
std::size_t countSince(const std::vector<simdrone::RecordedFrame>& frames, common::Duration since) {
  return static_cast<std::size_t>(std::count_if(
      frames.begin(), frames.end(), [since](const auto& frame) { return frame.at >= since; }));
}

class ConnectionScenarios : public ScenarioTest {};

TEST_F(ConnectionScenarios, StoredDroneComesUpWithHeartbeatsControlStreamsAndARetriedDescription) {
  seed({droneA()});
  startStation();
  ASSERT_TRUE(connectedTo(kDroneA)) << "the stored drone is connected by init";

  droneA_ = station_.makeDrone(kDroneA, kKeyA);
  simdrone::RequestPolicy firstUnanswered;
  firstUnanswered.answerBeforeIgnoring = 1;
  firstUnanswered.ignoreFirstRequests = 1;
  droneA_->setPolicy(kDescriptionRequestId, firstUnanswered);
  ASSERT_TRUE(station_.waitForEndpoint(2s)) << "the station did not learn the drone's endpoint";

  // The request that confirms the drone's address is answered; the description's first request
  // goes unanswered, fails, and is asked again 5 s later.
  ASSERT_TRUE(spinUntil([&] { return station().devicesDescription.value().hasData(); }, 15s));
  const auto requests = distinctRequests(droneA_->requestCopies(kDescriptionRequestId));
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_GE(requests[2].at - requests[1].at, 5s);
  EXPECT_EQ(station().devicesDescription.value().dataOnly()->sensors.size(), 1U);

  // Meanwhile the station sent its heartbeat every second and both camera streams every 50 ms.
  const common::Duration now = common::Scheduler::current().now();
  const common::Duration window = 2s;
  EXPECT_THAT(countSince(droneA_->received(kHeartbeatId), now - window), testing::Ge(1U));
  for (const std::uint8_t stream : {kCameraManualControlId, kSetTargetLlaId}) {
    EXPECT_THAT(countSince(droneA_->received(stream), now - window),
                testing::AllOf(testing::Ge(20U), testing::Le(60U)))
        << "stream " << int(stream) << " at 20 Hz";
  }
}

TEST_F(ConnectionScenarios,
       ConfigurationChangeWhileConnectedRestartsTheLinkAndAQuickSecondIsAppliedAfter) {
  seed({droneA()});
  startStation();
  simdrone::SimVehicle& drone = connectDroneA();
  auto& notifier = station_.container().notifier(appConfigNotifierProvider);

  const std::int64_t receivedBefore = activeDrone()->controller().peerStats().dataReceived;
  const std::size_t heartbeatsBefore = drone.received(kHeartbeatId).size();
  const AppConfig debug = station_.config().copyWith({.debugLogsEnabled = true});
  ASSERT_EQ(finish(notifier.updateConfig(debug)), std::optional<common::QxErrorPtr>(nullptr));
  std::string log;
  ASSERT_TRUE(spinUntil([&] {
    log += station_.newLog();
    return log.find("All services started with new config.") != std::string::npos;
  }));
  // The node's link survived the router's restart: telemetry and heartbeats flow on.
  EXPECT_TRUE(spinUntil(
      [&] { return activeDrone()->controller().peerStats().dataReceived > receivedBefore + 10; },
      3s));
  EXPECT_TRUE(spinUntil([&] { return drone.received(kHeartbeatId).size() > heartbeatsBefore; }));
  EXPECT_TRUE(connectedTo(kDroneA));

  // A second save while the first is applied waits for it, then the newest record is applied,
  // and nothing failed.
  const AppConfig quiet = station_.config().copyWith({.debugLogsEnabled = false});
  const AppConfig bigger = quiet.copyWith({.logBufferSizeMb = 2});
  station_.holdApplies();
  ASSERT_EQ(finish(notifier.updateConfig(quiet)), std::optional<common::QxErrorPtr>(nullptr));
  ASSERT_EQ(finish(notifier.updateConfig(bigger)), std::optional<common::QxErrorPtr>(nullptr));
  station_.releaseApplies();
  EXPECT_TRUE(spinUntil([&] { return station().config == bigger; }, 5s));
  EXPECT_FALSE(noticed("Failed to initialize"));
  const std::size_t heartbeatsAfter = drone.received(kHeartbeatId).size();
  EXPECT_TRUE(spinUntil([&] { return drone.received(kHeartbeatId).size() > heartbeatsAfter; }));
}

TEST_F(ConnectionScenarios, ShutdownWithAnArmedDroneAndPendingRequestsSendsNothingAfter) {
  seed({droneA()});
  startStation();
  simdrone::SimVehicle& drone = connectDroneA();
  ASSERT_EQ(finish(activeDrone()->flightController().startFlight()),
            std::optional<common::QxErrorPtr>(nullptr));
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->started(); }, 5s));

  simdrone::RequestPolicy silent;
  silent.reply = simdrone::RequestPolicy::Reply::never;
  drone.setPolicy(simdrone::layouts::parameterRequest.id, silent);
  auto parameters = activeDrone()->controller().getAllParameters();
  ASSERT_TRUE(spinUntil(
      [&] { return !drone.requestCopies(simdrone::layouts::parameterRequest.id).empty(); }));

  stopStation();
  EXPECT_TRUE(spinUntil([&] { return parameters.done(); }, 1s)) << "the pending request ended";
  const std::int64_t received = drone.drone().counters().datagramsReceived;
  runFor(1200ms);
  EXPECT_EQ(drone.drone().counters().datagramsReceived, received) << "nothing after dispose";
  EXPECT_THROW(static_cast<void>(station().appDatabase->database()), std::logic_error)
      << "the database is closed";
}

TEST_F(ConnectionScenarios, CommandsSucceedThroughLossDuplicatesReorderingAndARestartedSequence) {
  seed({droneA()});
  startStation();
  simdrone::SimVehicle& drone = connectDroneA(true);
  // At most two losses per unit and direction keep every request within its resends.
  const simdrone::FaultPlan faults{0.2, 0.1, 0.1, 0us, 0us, 2};
  drone.drone().setOutboundFaults(faults);
  drone.drone().setInboundFaults(faults);
  drone.setTelemetryRate(kPositionId, 100);

  DroneController& controller = activeDrone()->controller();
  std::vector<common::Task<common::QxErrorPtr>> commands;
  for (int i = 0; i < 6; ++i) {
    commands.push_back(controller.setMode(korvesta::ControlMode::kManualPosition));
  }
  runFor(500ms);
  drone.drone().restartSequence();
  for (int i = 0; i < 6; ++i) {
    commands.push_back(controller.setMode(korvesta::ControlMode::kManualPosition));
  }
  ASSERT_TRUE(spinUntil(
      [&] {
        return std::all_of(commands.begin(), commands.end(), [](auto& c) { return c.done(); });
      },
      10s));
  for (auto& command : commands) {
    EXPECT_EQ(command.takeResult(), nullptr);
  }

  for (const std::uint8_t id : {kPositionId, kStatusId, kGimbalStatusId}) {
    drone.setTelemetryRate(id, 0);
  }
  runFor(300ms);
  const pylox::PeerStats stats = controller.peerStats();
  const simdrone::DataCounts& expected = drone.drone().expectedStationData();
  EXPECT_EQ(stats.dataReceived, expected.received);
  // A duplicated datagram is the network's copy of a unit the link holds: counted as a
  // duplicate, not refused as a replay.
  EXPECT_EQ(stats.dataDuplicates, expected.duplicates);
  EXPECT_GT(expected.duplicates, 0);
  EXPECT_EQ(controller.transport().replaysRefused(), 0);
  EXPECT_EQ(stats.dataOutOfOrder, expected.outOfOrder);
  EXPECT_EQ(stats.dataLost, expected.lost);
  EXPECT_EQ(stats.resets, expected.resets);
  EXPECT_GE(stats.resets, 1);
  EXPECT_EQ(stats.requestsFailed, 0);
  EXPECT_GT(stats.requestRetries, 0);
  EXPECT_GT(drone.drone().outboundFaults().counts().lost, 0);
}

}  // namespace
}  // namespace lumvane::scenarios
