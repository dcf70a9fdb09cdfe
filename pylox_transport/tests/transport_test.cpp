#include "pylox_transport/src/transport.h"

#include <gtest/gtest.h>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"

namespace pylox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using common::NodeAddress;
using fakes::FakeDatagramSocket;
using test_support::RawMessage;

constexpr std::uint32_t kStation = 0x0A000001;
constexpr std::uint32_t kDrone = 0x0A000002;
constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";
constexpr const char* kOtherKey = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";

std::shared_ptr<const QXPacketEncryptor> encryptorFor(const char* hexKey) {
  auto cipher = AesGcmCipher::fromHexKey(hexKey);
  return std::make_shared<const QXPacketEncryptor>(std::move(cipher).value());
}

// The station's Transport to the drone over a router on a fake socket, and the drone's own
// Guarantor whose units the test seals and delivers as the drone would.
class TransportTest : public ::testing::Test {
 protected:
  TransportTest() {
    common::initLogger("");
    auto started = router_.start({"127.0.0.1", 9000});
    EXPECT_EQ(started.takeResult(), nullptr);
    droneUnits_ = drone_.outgoingBytes().listen(
        [this](const common::SharedBytes& unit) { pendingDroneUnits_.push_back(unit); });
  }
  ~TransportTest() override { common::shutdownLogger(); }

  // Seals `unit` from the drone under `key` and lets it arrive from `endpoint`.
  void arrive(const common::SharedBytes& unit, const common::Endpoint& endpoint,
              const char* key = kKey, bool encrypted = true) {
    QXPacket packet{kDrone, kStation, kLinkProto, 0, encrypted, unit};
    if (encrypted) {
      packet = encryptorFor(key)->encrypt(packet).value();
    }
    auto datagram = packDatagram(packet).value();
    socket_->incoming.push_back({std::move(datagram), endpoint.address, endpoint.port});
    socket_->raise(SocketEvent::read);
    scheduler_.runUntilIdle();
  }

  // A data unit from the drone, as its Guarantor numbers it.
  common::SharedBytes droneData(int id) {
    EXPECT_EQ(drone_.prepareOutgoingData(RawMessage(id, {1, 2})), nullptr);
    scheduler_.runUntilIdle();
    auto unit = pendingDroneUnits_.back();
    pendingDroneUnits_.clear();
    return unit;
  }

  common::FakeScheduler scheduler_;
  FakeDatagramSocket* socket_ = nullptr;
  UDPRouter router_{false, [this](const std::string&, int, bool) {
                      auto socket = std::make_unique<FakeDatagramSocket>();
                      socket_ = socket.get();
                      return common::Result<std::unique_ptr<DatagramSocket>>(
                          std::unique_ptr<DatagramSocket>(std::move(socket)));
                    }};
  Transport transport_{encryptorFor(kKey), std::make_unique<Guarantor>(), NodeAddress(kStation),
                       NodeAddress(kDrone), router_};
  Guarantor drone_;
  std::vector<common::SharedBytes> pendingDroneUnits_;
  common::Subscription droneUnits_;
};

TEST_F(TransportTest, RequestWaitsUntilThePeerIsHeardThenTheResendReachesIt) {
  auto request = transport_.sendRequest(RawMessage(37, {3}));
  scheduler_.runUntilIdle();
  EXPECT_TRUE(socket_->sent.empty()) << "nowhere to send before the drone was heard";

  arrive(droneData(2), {"127.0.0.5", 14550});
  scheduler_.advance(500ms);
  ASSERT_EQ(socket_->sent.size(), 1U) << "the resend goes to the endpoint just learnt";
  EXPECT_EQ(socket_->sent[0].address, "127.0.0.5");
  EXPECT_EQ(socket_->sent[0].port, 14550);

  // The sealed datagram opens under the drone's key and carries the request unit.
  auto packet = unpackDatagram(common::SharedBytes(socket_->sent[0].data)).value();
  EXPECT_EQ(packet.src, kStation);
  EXPECT_EQ(packet.dst, kDrone);
  EXPECT_TRUE(packet.encrypted);
  auto opened = encryptorFor(kKey)->decrypt(packet);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value().payload.size(), 5U + 5U + 1U);
}

TEST_F(TransportTest, PacketsThatDoNotOpenTeachNoEndpoint) {
  arrive(droneData(2), {"127.0.0.6", 1}, kOtherKey);
  arrive(droneData(2), {"127.0.0.7", 2}, kKey, false);
  EXPECT_TRUE(transport_.endpoints().empty());
  EXPECT_EQ(transport_.peerStats().dataReceived, 0);

  arrive(droneData(2), {"127.0.0.8", 3});
  EXPECT_EQ(transport_.endpoints(), (std::vector<common::Endpoint>{{"127.0.0.8", 3}}));
  EXPECT_EQ(transport_.peerStats().dataReceived, 1);
}

// A unit of the drone numbered by hand, as a recording of it would carry.
common::SharedBytes unitOf(MessageClass messageClass, std::int64_t seq, int id = 2) {
  return common::SharedBytes(Header{messageClass, seq}.pack(RawMessage(id, {1, 2})).value());
}

TEST_F(TransportTest, OnlyNewsFromTheDroneTeachesAnEndpoint) {
  struct Step {
    const char* name;
    common::SharedBytes unit;
    bool learnt;
    common::Duration waitBefore{0};
  };
  auto pending = transport_.sendRequest(RawMessage(37, {3}));
  const common::Endpoint drone{"127.0.0.5", 14550};
  arrive(unitOf(MessageClass::data, 1), drone);
  arrive(unitOf(MessageClass::data, 3), drone);
  const Step steps[] = {
      {"duplicate data", unitOf(MessageClass::data, 3), false},
      {"out-of-order data", unitOf(MessageClass::data, 2), false},
      {"new data", unitOf(MessageClass::data, 4), true},
      {"new request", unitOf(MessageClass::request, 7, 53), true},
      {"repeated request", unitOf(MessageClass::request, 7, 53), false},
      {"response to the pending request", unitOf(MessageClass::response, 1, 46), true},
      {"response again", unitOf(MessageClass::response, 1, 46), false},
      {"response to no request", unitOf(MessageClass::response, 99, 46), false},
      {"data older than the windows", unitOf(MessageClass::data, 1), false, 13s},
      {"the next unit after that restart", unitOf(MessageClass::data, 2), true},
  };
  std::uint16_t port = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    scheduler_.advance(step.waitBefore);
    const common::Endpoint stranger{"127.0.0.9", ++port};
    arrive(step.unit, stranger);
    const auto endpoints = transport_.endpoints();
    EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), stranger), step.learnt ? 1 : 0);
    EXPECT_EQ(endpoints.front(), drone);
  }
  ASSERT_TRUE(pending.done());
  EXPECT_TRUE(pending.result().ok());
  EXPECT_EQ(transport_.peerStats().resets, 1);
}

TEST_F(TransportTest, APacketTheOwnerOpenedTeachesItsSenderAndTheAnswerLeavesAtOnce) {
  // As the registrator hands over the first packet of a node, opened under the window's key.
  std::vector<IncomingRequest> requests;
  const auto subscription = transport_.requestStream().listen(
      [&](const IncomingRequest& request) { requests.push_back(request); });
  const common::Endpoint node{"127.0.0.5", 14550};
  transport_.deliver(unitOf(MessageClass::request, 1, 53), node);
  transport_.deliver(unitOf(MessageClass::request, 1, 53), {"127.0.0.9", 1});
  scheduler_.runUntilIdle();
  EXPECT_EQ(transport_.endpoints(), std::vector<common::Endpoint>{node})
      << "the copy taught nothing";
  ASSERT_EQ(requests.size(), 1U);

  requests[0].completer.complete(ResponseOutcome(std::make_shared<const RawMessage>(54, Bytes{8})));
  scheduler_.runUntilIdle();
  ASSERT_EQ(socket_->sent.size(), 1U);
  EXPECT_EQ(socket_->sent[0].port, 14550);
}

TEST_F(TransportTest, EveryUnitGoesToEveryEndpointWithTheSameSealedBytes) {
  arrive(droneData(2), {"127.0.0.5", 1000});
  arrive(droneData(2), {"127.0.0.6", 2000});
  ASSERT_EQ(transport_.sendData(RawMessage(1, {9})), nullptr);
  scheduler_.runUntilIdle();
  ASSERT_EQ(socket_->sent.size(), 2U);
  EXPECT_EQ(socket_->sent[0].address, "127.0.0.5");
  EXPECT_EQ(socket_->sent[1].address, "127.0.0.6");
  EXPECT_EQ(socket_->sent[0].data, socket_->sent[1].data);
}

TEST_F(TransportTest, EndpointsAreCappedByEvictingTheLeastRecentlyHeard) {
  for (std::uint16_t port = 1; port <= Transport::maxEndpoints; ++port) {
    arrive(droneData(2), {"127.0.0.5", port});
    scheduler_.advance(1ms);
  }
  arrive(droneData(2), {"127.0.0.5", 1});  // heard again: now the most recent
  scheduler_.advance(1ms);
  arrive(droneData(2), {"127.0.0.9", 99});

  const auto endpoints = transport_.endpoints();
  ASSERT_EQ(endpoints.size(), Transport::maxEndpoints);
  EXPECT_EQ(endpoints.front(), (common::Endpoint{"127.0.0.5", 1}));
  EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), common::Endpoint{"127.0.0.5", 2}), 0)
      << "port 2 was heard least recently";
  EXPECT_EQ(endpoints.back(), (common::Endpoint{"127.0.0.9", 99}));
}

TEST_F(TransportTest, OutgoingMessagesShowEverySendingWithoutTheUnitHeader) {
  std::vector<common::MessageInfo> outgoing;
  const auto subscription = transport_.outgoingMessages().listen(
      [&](const common::MessageInfo& info) { outgoing.push_back(info); });
  auto request = transport_.sendRequest(RawMessage(37, {3, 4}));
  scheduler_.advance(1s);
  ASSERT_EQ(outgoing.size(), 3U) << "the first sending and two resends";
  for (const auto& info : outgoing) {
    EXPECT_EQ(info.id(), 37);
    EXPECT_EQ(info.size(), 2);
    EXPECT_EQ(Bytes(info.payload().begin(), info.payload().end()), (Bytes{3, 4}));
  }
}

TEST_F(TransportTest, DisposeFailsPendingRequestsAndReleasesThePeerStream) {
  auto request = transport_.sendRequest(RawMessage(37, {3}));
  transport_.dispose();
  scheduler_.runUntilIdle();
  ASSERT_TRUE(request.done());
  const auto result = request.takeResult();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error()->internalMessage(), "Internal error. Guarantor terminated");

  // A packet for the old peer no longer reaches anyone; a new reader gets a fresh stream.
  std::vector<QXPacketWithEndpoint> fresh;
  const auto subscription =
      router_.getCreateStream(NodeAddress(kDrone)).listen([&](const QXPacketWithEndpoint& p) {
        fresh.push_back(p);
      });
  arrive(droneData(2), {"127.0.0.5", 1});
  EXPECT_EQ(fresh.size(), 1U);
  EXPECT_TRUE(transport_.endpoints().empty());
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

}  // namespace
}  // namespace pylox
