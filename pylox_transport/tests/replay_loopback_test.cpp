// Recorded datagrams of the drone sent again by strangers, over real sockets on 127.0.0.1. Time on
// the link is virtual (the fake scheduler); socket events are spun in bounded real time.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "pylox_transport/tests/support/link_test_support.h"

namespace pylox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using common::NodeAddress;
using common::spinUntil;
using test_support::RawMessage;
using Reply = common::Task<common::Result<common::MessageInfo>>;

constexpr std::uint32_t kStation = 0x0A000001;
constexpr std::uint32_t kDrone = 0x0A000002;
constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
constexpr int kReplayPorts = 32;
constexpr std::uint8_t kTelemetryId = 2;
constexpr std::uint8_t kOtherTelemetryId = 3;
constexpr std::uint8_t kCommandId = 37;
constexpr std::uint8_t kAckId = 46;
constexpr std::uint8_t kDroneRequestId = 53;
constexpr std::uint8_t kStationAnswerId = 54;

std::shared_ptr<const QXPacketEncryptor> linkEncryptor() {
  return std::make_shared<const QXPacketEncryptor>(AesGcmCipher::fromHexKey(kKey).value());
}

std::unique_ptr<DatagramSocket> loopbackSocket() {
  auto bound = bindUdpSocket("127.0.0.1", 0, false);
  EXPECT_TRUE(bound.ok());
  return std::move(bound).value();
}

// A socket that sends what it is given to the station and counts what comes back to it, also
// into the counts of all strangers.
class Replayer {
 public:
  explicit Replayer(test_support::DatagramCounts& strangers)
      : socket_(loopbackSocket()), strangers_(strangers) {
    socket_->setEventHandler([this](SocketEvent event) {
      while (event == SocketEvent::read && socket_->receive()) {
        ++received_;
        ++strangers_.received;
      }
    });
  }
  void send(const Bytes& datagram, std::uint16_t stationPort) {
    ASSERT_EQ(socket_->send(datagram, "127.0.0.1", stationPort).value(), datagram.size());
    ++strangers_.sent;
  }
  [[nodiscard]] int received() const { return received_; }

 private:
  std::unique_ptr<DatagramSocket> socket_;
  test_support::DatagramCounts& strangers_;
  int received_ = 0;
};

// The drone's end of the link on its own socket: its own Guarantor, ticked in virtual time; it
// answers every station request at once and keeps each datagram it sent, for replaying.
class LoopbackDrone {
 public:
  explicit LoopbackDrone(std::uint16_t stationPort)
      : stationPort_(stationPort), socket_(loopbackSocket()) {
    socket_->setEventHandler([this](SocketEvent event) {
      if (event == SocketEvent::read) {
        receiveAll();
      }
    });
    outgoing_ =
        guarantor_.outgoingBytes().listen([this](const common::SharedBytes& unit) { send(unit); });
    answering_ = guarantor_.requestStream().listen([](const IncomingRequest& request) {
      request.completer.complete(ResponseOutcome(
          std::shared_ptr<const common::ProtocolMessage>(std::make_shared<RawMessage>(
              kAckId, Bytes(request.info.payload().begin(), request.info.payload().end())))));
    });
    tick_ = common::Scheduler::current().every(
        Transport::tickInterval, [this] { guarantor_.update(common::MonotonicClock::now()); });
  }

  [[nodiscard]] std::uint16_t port() const { return socket_->localPort(); }
  [[nodiscard]] Guarantor& guarantor() { return guarantor_; }
  [[nodiscard]] const std::vector<Bytes>& sent() const { return sent_; }
  [[nodiscard]] int received() const { return received_; }

 private:
  void send(const common::SharedBytes& unit) {
    const QXPacket plain{kDrone, kStation, kLinkProto, 0, true, unit};
    Bytes datagram = packDatagram(encryptor_->encrypt(plain).value()).value();
    ASSERT_EQ(socket_->send(datagram, "127.0.0.1", stationPort_).value(), datagram.size());
    sent_.push_back(std::move(datagram));
  }

  void receiveAll() {
    while (auto datagram = socket_->receive()) {
      ++received_;
      auto packet = unpackDatagram(common::SharedBytes(std::move(datagram->data)));
      ASSERT_TRUE(packet.ok());
      auto opened = encryptor_->decrypt(packet.value());
      ASSERT_TRUE(opened.ok());
      guarantor_.processIncomingMessage(opened.value().payload, common::MonotonicClock::now());
    }
  }

  std::uint16_t stationPort_;
  std::unique_ptr<DatagramSocket> socket_;
  std::shared_ptr<const QXPacketEncryptor> encryptor_ = linkEncryptor();
  Guarantor guarantor_;
  std::vector<Bytes> sent_;
  int received_ = 0;
  common::Subscription outgoing_;
  common::Subscription answering_;
  common::Timer tick_;
};

class ReplayLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::initLogger("");
    ASSERT_TRUE(test_support::startOnLoopback(router_));
    transport_ = std::make_unique<Transport>(linkEncryptor(), std::make_unique<Guarantor>(),
                                             NodeAddress(kStation), NodeAddress(kDrone), router_);
    telemetry_ = transport_->guarantor().dataStream().listen(
        [this](const common::MessageInfo& info) { telemetryValues_.push_back(info.payload()[0]); });
    answering_ = transport_->requestStream().listen([](const IncomingRequest& request) {
      request.completer.complete(ResponseOutcome(std::shared_ptr<const common::ProtocolMessage>(
          std::make_shared<RawMessage>(kStationAnswerId, Bytes{1}))));
    });
    drone_ = std::make_unique<LoopbackDrone>(router_.localPort());
  }

  void TearDown() override {
    drone_.reset();
    transport_->dispose();
    router_.dispose();
    common::shutdownLogger();
  }

  // Moves virtual time on in ticks until `done` holds, letting what the sockets carry land
  // before each.
  bool runUntil(const std::function<bool()>& done, common::Duration limit = 5s) {
    return common::runSettled([this](common::Duration step) { scheduler_.advance(step); }, done,
                              Transport::tickInterval, limit);
  }

  // One telemetry unit from the drone, delivered to the station.
  void sendTelemetry(std::uint8_t value, std::uint8_t id = kTelemetryId) {
    const std::size_t before = telemetryValues_.size();
    ASSERT_EQ(drone_->guarantor().prepareOutgoingData(RawMessage(id, {value})), nullptr);
    ASSERT_TRUE(spinUntil([&] { return telemetryValues_.size() == before + 1; }));
  }

  [[nodiscard]] std::vector<std::string> heardFrom() const {
    std::vector<std::string> endpoints;
    for (const auto& endpoint : transport_->endpoints()) {
      endpoints.push_back(endpoint.toString());
    }
    return endpoints;
  }
  [[nodiscard]] std::vector<std::string> droneOnly() const {
    return {common::Endpoint{"127.0.0.1", drone_->port()}.toString()};
  }

  common::FakeScheduler scheduler_;
  UDPRouter router_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<LoopbackDrone> drone_;
  std::vector<std::uint8_t> telemetryValues_;
  common::Subscription telemetry_;
  common::Subscription answering_;
  test_support::DatagramCounts strangers_;
  // Every datagram between the station and the drone or a stranger has been read at the other end.
  const common::QuietCheck linkQuiet_{[this] {
    const std::int64_t droneSent = drone_ ? static_cast<std::int64_t>(drone_->sent().size()) : 0;
    const std::int64_t droneReceived = drone_ ? drone_->received() : 0;
    return router_.datagramsSent() == droneReceived + strangers_.received &&
           router_.datagramsReceived() == droneSent + strangers_.sent;
  }};
};

TEST_F(ReplayLoopbackTest, RecordedDatagramsFromOtherPortsTeachNothingAndMoveNothing) {
  // Recorded: a telemetry datagram, later older than the windows; the drone's last request,
  // already answered; its response to a finished station request.
  sendTelemetry(1);
  const Bytes staleTelemetry = drone_->sent().back();
  for (std::uint8_t value = 2; value <= 27; ++value) {
    scheduler_.advance(500ms);
    sendTelemetry(value);
  }
  Reply droneRequest = drone_->guarantor().prepareOutgoingRequest(RawMessage(kDroneRequestId, {7}),
                                                                  common::MonotonicClock::now());
  ASSERT_TRUE(runUntil([&] { return droneRequest.done(); }));
  ASSERT_TRUE(droneRequest.result().ok());
  const Bytes answeredRequest = drone_->sent().back();
  Reply stationRequest = transport_->sendRequest(RawMessage(kCommandId, {1}));
  ASSERT_TRUE(runUntil([&] { return stationRequest.done(); }));
  ASSERT_TRUE(stationRequest.result().ok());
  const Bytes finishedResponse = drone_->sent().back();
  ASSERT_EQ(heardFrom(), droneOnly());
  const PeerStats before = transport_->peerStats();
  const int droneReceivedBefore = drone_->received();

  // Replayed from 32 ports, more than the station keeps endpoints for; then the station asks.
  std::vector<std::unique_ptr<Replayer>> replayers;
  for (int i = 0; i < kReplayPorts; ++i) {
    replayers.push_back(std::make_unique<Replayer>(strangers_));
    for (const Bytes* datagram : {&staleTelemetry, &answeredRequest, &finishedResponse}) {
      replayers.back()->send(*datagram, router_.localPort());
    }
  }
  ASSERT_TRUE(spinUntil([&] { return transport_->replaysRefused() == 3 * kReplayPorts; }));
  EXPECT_EQ(heardFrom(), droneOnly());
  std::vector<Reply> requests;
  for (int i = 0; i < kReplayPorts; ++i) {
    requests.push_back(
        transport_->sendRequest(RawMessage(kCommandId, {static_cast<std::uint8_t>(i)})));
  }
  ASSERT_TRUE(runUntil([&] {
    return std::all_of(requests.begin(), requests.end(), [](const Reply& r) { return r.done(); });
  }));

  EXPECT_EQ(heardFrom(), droneOnly());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_TRUE(requests[i].result().ok()) << requests[i].result().error()->format();
    EXPECT_EQ(requests[i].result().value().id(), kAckId);
    EXPECT_EQ(requests[i].result().value().payload()[0], i);
  }
  const PeerStats after = transport_->peerStats();
  EXPECT_EQ(after.requestsFailed, 0);
  EXPECT_EQ(after.requestRetries, before.requestRetries) << "every first sending reached the drone";
  // Every copy was refused before the Guarantor saw it: the stale unit restarts nothing and no
  // stored answer goes out again.
  EXPECT_EQ(after.resets, before.resets);
  EXPECT_EQ(after.dataDuplicates, before.dataDuplicates);
  EXPECT_EQ(after.responseRetries, before.responseRetries);
  EXPECT_EQ(drone_->received(), droneReceivedBefore + kReplayPorts);
  for (const auto& replayer : replayers) {
    EXPECT_EQ(replayer->received(), 0);
  }

  // The drone's own traffic goes on as before.
  for (std::uint8_t value = 28; value <= 30; ++value) {
    sendTelemetry(value);
  }
  EXPECT_EQ(telemetryValues_.back(), 30);
  EXPECT_EQ(transport_->peerStats().dataOutOfOrder, 0);
  EXPECT_EQ(heardFrom(), droneOnly());
}

// The recording holds units of two ids, 13 to 30 s old when sent again: older than the Guarantor's
// windows, so without the nonce filter the first would reset them as a restart and every later
// one would pass as new. The drone goes on sending in between.
TEST_F(ReplayLoopbackTest, RecordingReplayedLaterFromEightPortsDeliversNothing) {
  constexpr int kPorts = 8;
  std::uint8_t value = 0;
  for (int i = 0; i < 35; ++i, scheduler_.advance(500ms)) {
    sendTelemetry(++value, i % 2 == 0 ? kTelemetryId : kOtherTelemetryId);
  }
  const std::vector<Bytes> recording = drone_->sent();
  while (scheduler_.now() < 30s) {
    scheduler_.advance(500ms);
    sendTelemetry(++value);
  }
  const std::size_t delivered = telemetryValues_.size();
  const PeerStats before = transport_->peerStats();

  std::vector<std::unique_ptr<Replayer>> replayers;
  for (int port = 0; port < kPorts; ++port) {
    replayers.push_back(std::make_unique<Replayer>(strangers_));
  }
  for (const Bytes& datagram : recording) {
    for (const auto& replayer : replayers) {
      replayer->send(datagram, router_.localPort());
    }
    sendTelemetry(++value, kOtherTelemetryId);
  }
  const auto replayed = static_cast<std::int64_t>(recording.size()) * kPorts;
  ASSERT_TRUE(spinUntil([&] { return transport_->replaysRefused() == replayed; }));

  EXPECT_EQ(telemetryValues_.size(), delivered + recording.size()) << "the drone's units alone";
  EXPECT_EQ(telemetryValues_.back(), value);
  EXPECT_EQ(heardFrom(), droneOnly());
  const PeerStats after = transport_->peerStats();
  EXPECT_EQ(after.resets, before.resets);
  EXPECT_EQ(after.dataDuplicates, before.dataDuplicates);
  Reply request = transport_->sendRequest(RawMessage(kCommandId, {9}));
  ASSERT_TRUE(runUntil([&] { return request.done(); }));
  EXPECT_TRUE(request.result().ok());
  for (const auto& replayer : replayers) {
    EXPECT_EQ(replayer->received(), 0);
  }
}

}  // namespace
}  // namespace pylox
