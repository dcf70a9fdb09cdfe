// A recording of the stored drone's data units sent again from eight other ports while the nonce
// memory still holds it, to a station that ran on or was restarted in between, with the drone
// still sending or gone. Real time against the simulated drone on 127.0.0.1; the rows past the
// memory run at the link's level (pylox_transport's replay tests), with a memory short enough.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvesta/types/manet/telemetry.h"
#include "lumvane/app/tests/scenario_test.h"
#include "pylox_transport/src/udp/datagram_socket.h"

namespace lumvane::scenarios {
namespace {

using common::spinUntil;

struct Row {
  bool restarted;
  bool dronePresent;
};

// Sockets of a stranger on 127.0.0.1 that send a recording and count what comes back.
class Replayers {
 public:
  explicit Replayers(int count) {
    for (int i = 0; i < count; ++i) {
      auto bound = pylox::bindUdpSocket("127.0.0.1", 0, false);
      EXPECT_TRUE(bound.ok());
      if (!bound.ok()) {
        return;
      }
      sockets_.push_back(std::move(bound).value());
      pylox::DatagramSocket& socket = *sockets_.back();
      socket.setEventHandler([this, &socket](pylox::SocketEvent event) {
        while (event == pylox::SocketEvent::read && socket.receive()) {
          ++received_;
        }
      });
    }
  }
  // Every datagram of `recording` from every socket.
  void send(const std::vector<simdrone::Bytes>& recording, std::uint16_t port) {
    for (const simdrone::Bytes& datagram : recording) {
      for (const auto& socket : sockets_) {
        EXPECT_TRUE(socket->send(datagram, "127.0.0.1", port).ok());
      }
    }
  }
  [[nodiscard]] std::size_t count() const { return sockets_.size(); }
  [[nodiscard]] int received() const { return received_; }

 private:
  std::vector<std::unique_ptr<pylox::DatagramSocket>> sockets_;
  int received_ = 0;
};

class ReplayScenarios : public ScenarioTest, public testing::WithParamInterface<Row> {};

TEST_P(ReplayScenarios, TheReplayingPortsGetNothingAndTheStationShowsNothingOfTheRecording) {
  const Row row = GetParam();
  seed({droneA()});
  startStation();
  simdrone::SimVehicle& drone = connectDroneA();
  drone.model().batteryPercent = 87;
  static_cast<void>(drone.drone().takeHistory(simdrone::UnitClass::data));
  // At least 1.5 s of telemetry, and 20 units of it however slowly a loaded machine runs.
  std::vector<simdrone::Bytes> recording;
  QElapsedTimer recorded;
  recorded.start();
  ASSERT_TRUE(spinUntil(
      [&] {
        std::ranges::move(drone.drone().takeHistory(simdrone::UnitClass::data),
                          std::back_inserter(recording));
        return recorded.elapsed() >= 1500 && recording.size() >= 20U;
      },
      20s));
  drone.model().batteryPercent = 55;
  runFor(500ms);
  if (row.restarted) {
    stopStation();
    startStation();
  }
  if (!row.dronePresent) {
    droneA_.reset();
  } else if (row.restarted) {
    ASSERT_TRUE(station_.waitForEndpoint(3s)) << "the drone was not confirmed after the restart";
  }
  ASSERT_TRUE(activeDrone());
  DroneController& controller = activeDrone()->controller();
  if (!row.dronePresent) {
    // What the drone sent before it went may still wait in the station's socket; the counters
    // below are read once it has all been taken.
    const auto counters = [&] {
      return std::pair(controller.peerStats().dataReceived,
                       controller.transport().candidateDrops());
    };
    bool settled = false;
    for (int round = 0; round < 20 && !settled; ++round) {
      const auto before = counters();
      runFor(300ms);
      settled = counters() == before;
    }
    ASSERT_TRUE(settled) << "the station still takes datagrams after the drone went";
  }
  std::vector<std::int64_t> shownLevels;
  const auto statusView = controller.getTelemetryStream<korvesta::VehicleStatus>()->listen(
      [&](const korvesta::VehicleStatus& status) { shownLevels.push_back(status.batLevel); });
  const std::int64_t receivedBefore = controller.peerStats().dataReceived;
  const std::vector<common::Endpoint> endpointsBefore = controller.transport().endpoints();
  const std::int64_t candidateDropsBefore = controller.transport().candidateDrops();
  static_cast<void>(station_.newLog());

  Replayers replayers(8);
  replayers.send(recording, station_.ports().telemetry);
  const auto replayed = static_cast<std::int64_t>(recording.size() * replayers.count());
  ASSERT_TRUE(spinUntil([&] { return controller.transport().replaysRefused() >= replayed; }, 5s));
  runFor(1500ms);

  EXPECT_EQ(controller.transport().replaysRefused(), replayed);
  EXPECT_EQ(replayers.received(), 0) << "not even a confirming request";
  EXPECT_EQ(controller.transport().candidateDrops(), candidateDropsBefore)
      << "the recording's senders became no candidates";
  EXPECT_EQ(controller.transport().endpoints(), endpointsBefore);
  for (const std::int64_t level : shownLevels) {
    EXPECT_EQ(level, 55) << "the recording's battery was shown";
  }
  if (row.dronePresent) {
    EXPECT_FALSE(shownLevels.empty());
  } else {
    EXPECT_EQ(controller.peerStats().dataReceived, receivedBefore);
  }
  const std::string log = station_.newLog();
  EXPECT_EQ(log.find("[SEVERE]"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(WithinTheMemory, ReplayScenarios,
                         testing::Values(Row{false, true}, Row{false, false}, Row{true, true},
                                         Row{true, false}),
                         [](const testing::TestParamInfo<Row>& row) {
                           return std::string(row.param.restarted ? "Restarted" : "Running") +
                                  (row.param.dronePresent ? "DronePresent" : "DroneAway");
                         });

}  // namespace
}  // namespace lumvane::scenarios
