// The station's link layer (router, Transport, Guarantor) against the simulated drone, whose
// framing, sealing and sequencing are its own, over real sockets on 127.0.0.1. Every wait is
// bounded in real time.

#include <QCoreApplication>

#include <gtest/gtest.h>
#include "common/testing/spin.h"

#include <functional>
#include <memory>
#include <vector>

#include "common/async/scheduler.h"
#include "common/logger/logger.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "tools/simdrone/sim_drone.h"

namespace pylox {
namespace {

using common::spinUntil;

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using common::NodeAddress;
using simdrone::Frame;
using simdrone::SimDrone;
using test_support::RawMessage;

constexpr std::uint32_t kStation = 0x0A000001;
constexpr std::uint32_t kDrone = 0x0A000002;
// The key both ends share: 32 hex digits make 16 bytes, an AES-128 key.
constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
// As long as the shared key, so a packet sealed under it fails because the key differs and not
// because it is malformed.
constexpr const char* kOtherKey = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
// The simulated drone answers this command with kAckId and the bytes of kAckOk.
constexpr std::uint8_t kCommandId = 37;
constexpr std::uint8_t kAckId = 46;
const Bytes kAckOk{0, 0, 0, 0, 0};

Bytes bytesOf(const common::MessageInfo& info) {
  return {info.payload().begin(), info.payload().end()};
}

// Joins a real router and transport to a simulated drone for each test. SetUp() builds the
// station's side, and a test calls startDrone() itself, so that it can choose the drone's settings
// first.
class LinkE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::initLogger("");
    // The router must be bound before a drone starts, because the drone is told the port from
    // localPort().
    ASSERT_TRUE(test_support::startOnLoopback(router_));
    transport_ = std::make_unique<Transport>(
        std::make_shared<const QXPacketEncryptor>(AesGcmCipher::fromHexKey(kKey).value()),
        std::make_unique<Guarantor>(), NodeAddress(kStation), NodeAddress(kDrone), router_);
    // received_ collects the data the guarantor hands on, in the order it arrives, for the tests
    // to compare.
    stationData_ = transport_->guarantor().dataStream().listen(
        [this](const common::MessageInfo& info) { received_.push_back(info); });
  }

  void TearDown() override {
    // The drone goes first so that it sends nothing more, then the transport before the router it
    // writes through. The logger stays until the end, since the steps before it may still log.
    drone_.reset();
    transport_->dispose();
    router_.dispose();
    common::shutdownLogger();
  }

  void startDrone(simdrone::SimDroneConfig config = {}) {
    // Address, key and port are overwritten so that the two ends match; other settings, such as
    // seed or firstDataSeq, pass through from the test.
    config.node = kDrone;
    config.stationNode = kStation;
    config.keyHex = kKey;
    config.stationPort = router_.localPort();
    drone_ = SimDrone::start(config).value();
    drone_->setResponder(kCommandId, [](const Frame&, const SimDrone::Reply& reply) {
      reply({kAckId, kAckOk});
    });
  }

  // Waits until every datagram either end sent has been read at the other, none waits in the
  // drone's faults, and the station has handed on all the data it took.
  bool settled() {
    // Counters of the two ends can be compared exactly only after this, as a datagram still under
    // way is counted at one end and not yet at the other.
    return spinUntil([this] {
      return test_support::linkQuiet(router_, *drone_) && !drone_->outboundFaults().holding() &&
             !drone_->inboundFaults().holding() &&
             static_cast<std::int64_t>(received_.size()) == transport_->peerStats().dataReceived;
    });
  }

  bool heardFrom(std::uint16_t port) const {
    const auto endpoints = transport_->endpoints();
    return std::find(endpoints.begin(), endpoints.end(), common::Endpoint{"127.0.0.1", port}) !=
           endpoints.end();
  }

  // Members are destroyed in reverse order, so the router outlives the transport that refers to
  // it.
  UDPRouter router_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<SimDrone> drone_;
  std::vector<common::MessageInfo> received_;
  common::Subscription stationData_;
};

// Runs each kind of exchange once over a clean link: data from the drone, a request to it, a
// request from it, and data to it.
TEST_F(LinkE2eTest, DataAndRequestsFlowBothWays) {
  startDrone();
  std::vector<Frame> droneData;
  drone_->setDataHandler([&](const Frame& frame) { droneData.push_back(frame); });

  for (std::uint8_t i = 1; i <= 3; ++i) {
    // The first payload byte numbers the units, so finding 3 in the last entry shows that they
    // arrived in order.
    drone_->sendData({2, {i, 0xEE}});
  }
  ASSERT_TRUE(spinUntil([&] { return received_.size() == 3; }));
  EXPECT_EQ(received_[2].id(), 2);
  EXPECT_EQ(bytesOf(received_[2]), (Bytes{3, 0xEE}));
  // The transport was given no address for the drone; it learned this one from the data that
  // arrived. The request below depends on it.
  EXPECT_EQ(transport_->endpoints(),
            (std::vector<common::Endpoint>{{"127.0.0.1", drone_->port()}}));

  auto request = transport_->sendRequest(RawMessage(kCommandId, {3, 1, 0, 0, 0}));
  ASSERT_TRUE(spinUntil([&] { return request.done(); }));
  ASSERT_TRUE(request.result().ok());
  EXPECT_EQ(request.result().value().id(), kAckId);
  EXPECT_EQ(bytesOf(request.result().value()), kAckOk);

  const auto answering = transport_->requestStream().listen([](const IncomingRequest& incoming) {
    incoming.completer.complete(
        ResponseOutcome(std::shared_ptr<const common::ProtocolMessage>(std::make_shared<RawMessage>(
            54, Bytes{static_cast<std::uint8_t>(incoming.info.payload()[0] + 1)}))));
  });
  std::optional<Frame> answer;
  drone_->sendRequest({53, {7}}, [&](std::optional<Frame> response) { answer = response; });
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, (Frame{54, {8}}));

  ASSERT_EQ(transport_->sendData(RawMessage(11, {4, 5})), nullptr);
  ASSERT_TRUE(spinUntil([&] { return !droneData.empty(); }));
  EXPECT_EQ(droneData, (std::vector<Frame>{{11, {4, 5}}}));

  const PeerStats stats = transport_->peerStats();
  // Requests and their responses are not counted as data, which leaves three units in and one out.
  // No retries means that the first copy of the request was answered in time.
  EXPECT_EQ(stats.dataReceived, 3);
  EXPECT_EQ(stats.requestsSent, 1);
  EXPECT_EQ(stats.requestRetries, 0);
  EXPECT_EQ(stats.requestsReceived, 1);
  EXPECT_EQ(stats.dataSent, 1);
}

// Runs telemetry and requests together over a faulty link, then checks the station's counters
// against the drone's own tally.
TEST_F(LinkE2eTest, UnderLossDuplicationAndReorderingRequestsCompleteAndCountersMatch) {
  simdrone::SimDroneConfig config;
  config.seed = 20260;
  startDrone(config);
  // At most two losses per unit and direction keep every request within its five resends.
  const simdrone::FaultPlan faults{0.2, 0.1, 0.1, 0us, 0us, 2};
  drone_->setOutboundFaults(faults);
  drone_->setInboundFaults(faults);

  int dataSent = 0;
  // 400 units at 4 ms apart last about 1.6 seconds, so the requests below share the link with
  // telemetry.
  common::Timer telemetry = common::Scheduler::current().every(4ms, [&] {
    if (dataSent < 400) {
      drone_->sendData({static_cast<std::uint8_t>(dataSent % 2 == 0 ? 2 : 5), {1, 2, 3}});
      ++dataSent;
    }
  });
  // The station learns where to send from the first good packet, so requests wait for one.
  ASSERT_TRUE(spinUntil([&] { return !transport_->endpoints().empty(); }));

  constexpr int kRequests = 20;
  std::vector<common::Task<common::Result<common::MessageInfo>>> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back(
        transport_->sendRequest(RawMessage(kCommandId, {3, static_cast<std::uint8_t>(i)})));
  }
  // Both must end: all the telemetry sent and all the requests finished. The longer limit leaves
  // room for resends after losses.
  ASSERT_TRUE(spinUntil(
      [&] {
        return dataSent == 400 && std::all_of(requests.begin(), requests.end(),
                                              [](const auto& r) { return r.done(); });
      },
      60s));
  telemetry.cancel();
  // Late copies and held datagrams would still change the counters, so the comparison waits for
  // them.
  ASSERT_TRUE(settled());

  for (const auto& request : requests) {
    ASSERT_TRUE(request.result().ok()) << request.result().error()->format();
    EXPECT_EQ(request.result().value().id(), kAckId);
  }
  const PeerStats stats = transport_->peerStats();
  EXPECT_EQ(stats.requestsSent, kRequests);
  EXPECT_EQ(stats.requestsFailed, 0);
  // Copies beyond the first of each request are resends: 27 copies of 20 requests would mean 7
  // retries.
  EXPECT_EQ(stats.requestRetries, drone_->counters().requestCopiesReceived - kRequests);
  EXPECT_GT(stats.requestRetries, 0);

  // The drone works out from its own sending and faults what the station should have counted, so
  // each number must match exactly and not just roughly.
  const simdrone::DataCounts& expected = drone_->expectedStationData();
  EXPECT_EQ(stats.dataReceived, expected.received);
  // A duplicated datagram is the network's copy of a unit the link holds: counted as a
  // duplicate, not refused as a replay.
  EXPECT_EQ(stats.dataDuplicates, expected.duplicates);
  EXPECT_EQ(transport_->replaysRefused(), 0);
  EXPECT_EQ(stats.dataOutOfOrder, expected.outOfOrder);
  EXPECT_EQ(stats.dataLost, expected.lost);
  EXPECT_EQ(stats.resets, 0);
  EXPECT_EQ(static_cast<std::int64_t>(received_.size()), stats.dataReceived);

  // Without these checks the test could pass on a run in which the faults never struck.
  const auto& injected = drone_->outboundFaults().counts(simdrone::UnitClass::data);
  EXPECT_GT(injected.duplicated, 0);
  EXPECT_GT(stats.dataDuplicates, 0);
  EXPECT_GT(injected.lost, 0);
  EXPECT_GT(injected.reordered, 0);
  EXPECT_GT(stats.dataOutOfOrder, 0);
  EXPECT_GT(drone_->inboundFaults().counts(simdrone::UnitClass::request).lost, 0);
}

// The station must take a sender's address only from a packet that opens under the shared key,
// else a stray packet could redirect its traffic.
TEST_F(LinkE2eTest, UnencryptedWrongKeyAndTruncatedPacketsTeachNoEndpoint) {
  startDrone();
  drone_->sendUnencrypted({2, {1}});
  drone_->sendUnderKey({2, {1}}, kOtherKey);
  drone_->sendTruncated({2, {1}}, 10);
  drone_->sendTruncated({2, {1}}, 40);
  // A good packet from another port afterwards shows when the bad ones have been handled.
  ASSERT_EQ(drone_->useSecondSourcePort(true), nullptr);
  drone_->sendData({2, {9}});
  ASSERT_TRUE(spinUntil([&] { return !transport_->endpoints().empty(); }));
  ASSERT_TRUE(settled());

  // The bad packets came from the first port, so that port would be listed here too had one of
  // them been accepted.
  EXPECT_EQ(transport_->endpoints(),
            (std::vector<common::Endpoint>{{"127.0.0.1", drone_->secondPort()}}));
  EXPECT_EQ(transport_->peerStats().dataReceived, 1);
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(bytesOf(received_[0]), Bytes{9});

  // Heard from both ports, the station writes every unit to both.
  ASSERT_EQ(drone_->useSecondSourcePort(false), nullptr);
  // A good packet from the first port now adds it, which shows that the packets were refused
  // earlier and not the port.
  drone_->sendData({2, {10}});
  ASSERT_TRUE(spinUntil([&] { return transport_->endpoints().size() == 2; }));
  ASSERT_EQ(transport_->sendData(RawMessage(11, {1})), nullptr);
  // One unit written to two endpoints reaches the drone twice; it accepts one copy and counts the
  // other as a duplicate.
  ASSERT_TRUE(spinUntil([&] { return drone_->counters().dataDuplicates == 1; }));
  EXPECT_EQ(drone_->counters().dataAccepted, 1);
}

// Stops and restarts the router under a live transport, which keeps listening on the same node
// stream throughout.
TEST_F(LinkE2eTest, TheRouterRestartsAndNodeStreamsSurvive) {
  startDrone();
  drone_->sendData({2, {1}});
  ASSERT_TRUE(spinUntil([&] { return received_.size() == 1; }));
  // Read before the stop, because localPort() gives 0 afterwards and the drone goes on sending to
  // the old port.
  const std::uint16_t port = router_.localPort();

  router_.stop();
  // The stopped router drops the write without an error, so the request stays open and is not
  // failed.
  auto request = transport_->sendRequest(RawMessage(kCommandId, {3}));
  drone_->sendData({2, {2}});
  // What the stop and the sends posted has run; the data that comes after the restart shows
  // that this unit never arrived.
  QCoreApplication::processEvents();
  EXPECT_FALSE(request.done());
  EXPECT_EQ(received_.size(), 1U);

  auto restarted = router_.start({"127.0.0.1", port});
  ASSERT_TRUE(spinUntil([&] { return restarted.done(); }));
  ASSERT_EQ(restarted.takeResult(), nullptr);
  drone_->sendData({2, {3}});
  // The second entry holds 3 and not 2, so the unit sent during the stop is gone for good.
  ASSERT_TRUE(spinUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(bytesOf(received_[1]), Bytes{3});
  // The request is not sent anew by the test; a resend after the restart brings its answer.
  ASSERT_TRUE(spinUntil([&] { return request.done(); }));
  ASSERT_TRUE(request.result().ok());
  // The unit with payload 2 leaves a gap of one in the numbering between those with 1 and 3.
  EXPECT_EQ(transport_->peerStats().dataLost, 1) << "the unit sent while stopped";
}

TEST_F(LinkE2eTest, ANumberingRestartBelowTheOldestKeptResetsTheStationOnce) {
  simdrone::SimDroneConfig config;
  // Starting at 100 leaves lower numbers free for the restart to fall back to.
  config.firstDataSeq = 100;
  startDrone(config);
  for (int i = 0; i < 5; ++i) {
    drone_->sendData({2, {1}});
  }
  drone_->sendData({5, {1}});
  // Five units with id 2 and one with id 5 make six.
  ASSERT_TRUE(spinUntil([&] { return received_.size() == 6; }));
  drone_->restartSequence();
  for (int i = 0; i < 3; ++i) {
    drone_->sendData({5, {2}});
  }
  // Three more make nine, so none of the units after the restart was refused as old.
  ASSERT_TRUE(spinUntil([&] { return received_.size() == 9; }));

  const PeerStats stats = transport_->peerStats();
  // The first unit of the new numbering resets the station and the next two follow on from it, so
  // three units cause one reset. The jump back is not counted as loss.
  EXPECT_EQ(stats.resets, 1);
  EXPECT_EQ(stats.dataLost, 0);
  EXPECT_EQ(stats.resets, drone_->expectedStationData().resets);
  EXPECT_EQ(stats.dataReceived, drone_->expectedStationData().received);
}

}  // namespace
}  // namespace pylox
