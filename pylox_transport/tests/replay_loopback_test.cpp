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
using common::Subscription;
using test_support::RawMessage;
using Reply = common::Task<common::Result<common::MessageInfo>>;

using test_support::kDrone;
using test_support::kKey;
using test_support::kStation;
constexpr int kReplayPorts = 32;
constexpr std::uint8_t kTelemetryId = 2;
constexpr std::uint8_t kOtherTelemetryId = 3;
constexpr std::uint8_t kCommandId = 37;
constexpr std::uint8_t kAckId = 46;
constexpr std::uint8_t kDroneRequestId = 53;
constexpr std::uint8_t kStationAnswerId = 54;
constexpr std::uint8_t kConfirmId = 52;

std::shared_ptr<const QXPacketEncryptor> linkEncryptor() {
  return std::make_shared<const QXPacketEncryptor>(AesGcmCipher::fromHexKey(kKey).value());
}

std::unique_ptr<DatagramSocket> loopbackSocket() {
  auto bound = bindUdpSocket("127.0.0.1", 0, false);
  EXPECT_TRUE(bound.ok());
  return std::move(bound).value();
}

// A socket that sends what it is given to the station and keeps what comes back to it, counted
// into the counts of all strangers too.
class Replayer {
 public:
  explicit Replayer(test_support::DatagramCounts& strangers)
      : socket_(loopbackSocket()), strangers_(strangers) {
    socket_->setEventHandler([this](SocketEvent event) {
      while (event == SocketEvent::read) {
        auto datagram = socket_->receive();
        if (!datagram) {
          return;
        }
        received_.push_back(std::move(datagram->data));
        ++strangers_.received;
      }
    });
  }
  void send(const Bytes& datagram, std::uint16_t stationPort) {
    ASSERT_EQ(socket_->send(datagram, "127.0.0.1", stationPort).value(), datagram.size());
    ++strangers_.sent;
  }
  [[nodiscard]] int received() const { return static_cast<int>(received_.size()); }
  // The units of what came back, opened under the link's key.
  [[nodiscard]] std::vector<HeaderWithMessageInfo> receivedUnits() const {
    std::vector<HeaderWithMessageInfo> units;
    for (const Bytes& datagram : received_) {
      auto packet = unpackDatagram(common::SharedBytes(datagram)).value();
      auto opened = linkEncryptor()->decrypt(packet).value();
      units.push_back(*Header::unpack(opened.payload).unit);
    }
    return units;
  }

 private:
  std::unique_ptr<DatagramSocket> socket_;
  test_support::DatagramCounts& strangers_;
  std::vector<Bytes> received_;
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
    linkStation(TransportOptions{});
    drone_ = std::make_unique<LoopbackDrone>(router_.localPort());
  }

  // The station's end of the link, in place of the one before; with confirmSenders it asks each
  // candidate to answer, as the drone controller does.
  void linkStation(TransportOptions options) {
    const bool confirming = options.confirmSenders;
    if (transport_) {
      transport_->dispose();
    }
    transport_ = std::make_unique<Transport>(linkEncryptor(), std::make_unique<Guarantor>(),
                                             NodeAddress(kStation), NodeAddress(kDrone), router_,
                                             std::move(options));
    telemetry_ = transport_->guarantor().dataStream().listen(
        [this](const common::MessageInfo& info) { telemetryValues_.push_back(info.payload()[0]); });
    answering_ = transport_->requestStream().listen([](const IncomingRequest& request) {
      request.completer.complete(ResponseOutcome(std::shared_ptr<const common::ProtocolMessage>(
          std::make_shared<RawMessage>(kStationAnswerId, Bytes{1}))));
    });
    candidates_ = Subscription();
    if (confirming) {
      candidates_ = transport_->candidates().listen([this](const common::Endpoint& candidate) {
        confirmations_.push_back(transport_->confirm(candidate, RawMessage(kConfirmId, {})));
      });
    }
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
  common::Subscription candidates_;
  std::vector<Reply> confirmations_;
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

struct PastMemoryRow {
  bool restarted;
  bool dronePresent;
};

// A recording of the drone's data units sent again from eight ports once the nonce memory has
// forgotten it (a short memory here), to a station restarted in between or not, with the drone
// still sending or gone. Only the drone's own address could still get such a recording taken.
class ReplayPastMemoryTest : public ReplayLoopbackTest,
                             public testing::WithParamInterface<PastMemoryRow> {
 protected:
  static constexpr std::chrono::seconds kMemory{30};

  static TransportOptions droneLink() {
    TransportOptions options;
    options.confirmSenders = true;
    options.nonces = NonceFilter(NonceFilter::defaultCapacity, kMemory);
    return options;
  }
  // The drone's telemetry until the station takes it: the drone answers its confirming request.
  void confirmDrone(std::uint8_t value) {
    ASSERT_EQ(drone_->guarantor().prepareOutgoingData(RawMessage(kTelemetryId, {value})), nullptr);
    ASSERT_TRUE(runUntil([&] { return heardFrom() == droneOnly(); }));
  }
};

TEST_P(ReplayPastMemoryTest, TheReplayingPortsGetNoDataAndNothingOfTheRecordingIsTaken) {
  const PastMemoryRow row = GetParam();
  linkStation(droneLink());
  std::uint8_t live = 100;
  confirmDrone(live);
  std::vector<Bytes> recording;
  for (std::uint8_t value = 1; value <= 20; ++value, scheduler_.advance(500ms)) {
    sendTelemetry(value);
    recording.push_back(drone_->sent().back());
  }
  // Past the memory, the drone sending meanwhile or not.
  while (scheduler_.now() < kMemory + 15s) {
    scheduler_.advance(500ms);
    if (row.dronePresent) {
      sendTelemetry(++live);
    }
  }
  if (row.restarted) {
    NonceFilter kept(NonceFilter::defaultCapacity, kMemory);
    transport_->nonceFilter().forEach(
        [&](auto nonce, common::WallTime at) { static_cast<void>(kept.admit(nonce, at)); });
    TransportOptions options = droneLink();
    options.nonces = std::move(kept);
    linkStation(std::move(options));
    if (row.dronePresent) {
      confirmDrone(++live);
    }
  }
  const std::size_t shownBefore = telemetryValues_.size();
  const std::int64_t handledBefore = transport_->candidateDrops() + transport_->replaysRefused();

  std::vector<std::unique_ptr<Replayer>> replayers;
  for (int port = 0; port < 8; ++port) {
    replayers.push_back(std::make_unique<Replayer>(strangers_));
  }
  for (const Bytes& datagram : recording) {
    for (const auto& replayer : replayers) {
      replayer->send(datagram, router_.localPort());
    }
    if (row.dronePresent) {
      sendTelemetry(++live);
    }
  }
  ASSERT_TRUE(common::settle());
  // The first copy of each datagram is news to the memory, so its port a candidate; the others
  // are refused as copies.
  EXPECT_EQ(transport_->candidateDrops() + transport_->replaysRefused(),
            handledBefore + static_cast<std::int64_t>(recording.size() * replayers.size()));
  // Every confirming request resent and given up, every candidate forgotten.
  for (common::Duration waited{0}; waited < Transport::receiveWindow + 1s; waited += 500ms) {
    scheduler_.advance(500ms);
    if (row.dronePresent) {
      sendTelemetry(++live);
    }
  }
  ASSERT_TRUE(common::settle());

  EXPECT_FALSE(replayers.front()->receivedUnits().empty()) << "the first port was asked";
  for (const auto& replayer : replayers) {
    const auto units = replayer->receivedUnits();
    EXPECT_LE(units.size(), 1U + Guarantor::kMaxResends);
    for (const auto& unit : units) {
      EXPECT_EQ(unit.header.messageClass, MessageClass::request);
      EXPECT_EQ(unit.info.id(), kConfirmId);
    }
  }
  for (std::size_t i = shownBefore; i < telemetryValues_.size(); ++i) {
    EXPECT_GT(telemetryValues_[i], 20) << "a recorded value was taken";
  }
  if (row.dronePresent) {
    EXPECT_EQ(telemetryValues_.back(), live);
    EXPECT_EQ(heardFrom(), droneOnly());
  } else {
    EXPECT_EQ(telemetryValues_.size(), shownBefore);
    EXPECT_EQ(transport_->endpoints().size(), row.restarted ? 0U : 1U);
  }
  EXPECT_EQ(transport_->peerStats().resets, 0);
}

INSTANTIATE_TEST_SUITE_P(AgeAndRestart, ReplayPastMemoryTest,
                         testing::Values(PastMemoryRow{false, true}, PastMemoryRow{false, false},
                                         PastMemoryRow{true, true}, PastMemoryRow{true, false}),
                         [](const testing::TestParamInfo<PastMemoryRow>& row) {
                           return std::string(row.param.restarted ? "Restarted" : "Running") +
                                  (row.param.dronePresent ? "DronePresent" : "DroneAway");
                         });

}  // namespace
}  // namespace pylox
