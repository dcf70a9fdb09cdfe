/*
 * Checks how the station's Transport learns where the drone is, sends to it, and drops what it
 * should not accept. Inbound, a test seals a unit into a datagram, queues it on the fake socket
 * and raises a read event, so it passes through the real router and decryption before Transport
 * sees it. Outbound, the datagrams collected by the fake socket are opened again to see what was
 * sent and to whom. Time moves only when a test advances the fake scheduler, so resends and
 * windows are exact. The first fixture learns an endpoint from a new unit at once, while the
 * drone-link fixture first demands an answer to a confirming request.
 */
#include "pylox_transport/src/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"

namespace pylox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using common::NodeAddress;
using fakes::FakeDatagramSocket;
using test_support::RawMessage;

using test_support::kDrone;
using test_support::kKey;
using test_support::kStation;
// Parses just as kKey does, so a packet sealed with it is well formed and fails only when it is
// opened.
constexpr const char* kOtherKey = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";

// Gives a new encryptor on each call and takes the parsed cipher without checking it, so pass only
// keys known to parse.
std::shared_ptr<const QXPacketEncryptor> encryptorFor(const char* hexKey) {
  auto cipher = AesGcmCipher::fromHexKey(hexKey);
  return std::make_shared<const QXPacketEncryptor>(std::move(cipher).value());
}

// The station's Transport to the drone over a router on a fake socket, and the drone's own
// Guarantor whose units the test seals and delivers as the drone would. Logs go to a file of the
// test's own.
class TransportTest : public ::testing::Test {
 protected:
  TransportTest() : TransportTest(TransportOptions{}) {}
  // The initializer list hands router_ to transport_, which works because router_ is declared
  // earlier and is therefore already built. The process id in the log name keeps test processes
  // running side by side off each other's file.
  explicit TransportTest(TransportOptions options)
      : logPath_(testing::TempDir() + "transport_test_" + std::to_string(::getpid()) + ".log"),
        transport_(encryptorFor(kKey), std::make_unique<Guarantor>(), NodeAddress(kStation),
                   NodeAddress(kDrone), router_, std::move(options)) {
    // A file left by an earlier run would otherwise mix its lines into those the tests count.
    std::filesystem::remove(logPath_);
    common::initLogger(logPath_);
    // Starting the router runs the socket factory, which sets socket_. Nothing may touch socket_
    // before this, as it is null until then.
    auto started = router_.start({"127.0.0.1", 9000});
    EXPECT_EQ(started.takeResult(), nullptr);
    droneUnits_ = drone_.outgoingBytes().listen(
        [this](const common::SharedBytes& unit) { pendingDroneUnits_.push_back(unit); });
  }
  // The logger is shut down first, so that it is finished with the file when the file is removed.
  ~TransportTest() override {
    common::shutdownLogger();
    std::filesystem::remove(logPath_);
  }

  // Seals `unit` from the drone under `key` and lets it arrive from `endpoint`; gives the
  // datagram, for sending it again.
  Bytes arrive(const common::SharedBytes& unit, const common::Endpoint& endpoint,
               const char* key = kKey, bool encrypted = true) {
    // With `encrypted` false the unit travels in the clear and `key` is ignored, which gives a
    // packet that claims the drone's address without proving it.
    QXPacket packet{kDrone, kStation, kLinkProto, 0, encrypted, unit};
    if (encrypted) {
      packet = encryptorFor(key)->encrypt(packet).value();
    }
    auto datagram = packDatagram(packet).value();
    arriveAgain(datagram, endpoint);
    return datagram;
  }
  // The very datagram once more.
  void arriveAgain(const Bytes& datagram, const common::Endpoint& endpoint) {
    // The datagram must be queued before the read event is raised, since the event is what makes
    // the router fetch it. Running the scheduler to idle then finishes the delivery, so callers
    // can check results straight away.
    socket_->incoming.push_back({datagram, endpoint.address, endpoint.port});
    socket_->raise(SocketEvent::read);
    scheduler_.runUntilIdle();
  }

  // A data unit from the drone, as its Guarantor numbers it.
  common::SharedBytes droneData(int id) {
    // The Guarantor emits the unit through its stream, where the fixture's listener stores it, so
    // the scheduler runs before the unit is picked up. Successive calls take successive numbers,
    // which makes each result new to the station even when the message id is the same.
    EXPECT_EQ(drone_.prepareOutgoingData(RawMessage(id, {1, 2})), nullptr);
    scheduler_.runUntilIdle();
    auto unit = pendingDroneUnits_.back();
    pendingDroneUnits_.clear();
    return unit;
  }

  // The opened units of the datagrams sent since the last call, and where each went.
  struct SentUnit {
    common::Endpoint to;
    HeaderWithMessageInfo unit;
  };
  // Opens everything with kKey and expects success, so a datagram sealed otherwise breaks the test
  // here. The list is emptied afterwards, so counts in the tests cover just the time since the
  // previous call.
  std::vector<SentUnit> takeSent() {
    std::vector<SentUnit> units;
    for (const auto& sent : socket_->sent) {
      auto packet = unpackDatagram(common::SharedBytes(sent.data)).value();
      auto opened = encryptorFor(kKey)->decrypt(packet).value();
      units.push_back({{sent.address, sent.port}, *Header::unpack(opened.payload).unit});
    }
    socket_->sent.clear();
    return units;
  }

  // Log lines written since the last call.
  std::string takeLogs() { return common::readNewText(logPath_, logRead_); }

  std::string logPath_;
  std::size_t logRead_ = 0;
  common::FakeScheduler scheduler_;
  // Owned by the router once the factory has returned it. This plain pointer lets the tests feed
  // and inspect the socket, and is good only while the router keeps it.
  FakeDatagramSocket* socket_ = nullptr;
  UDPRouter router_{false, [this](const std::string&, int, bool) {
                      auto socket = std::make_unique<FakeDatagramSocket>();
                      socket_ = socket.get();
                      return common::Result<std::unique_ptr<DatagramSocket>>(
                          std::unique_ptr<DatagramSocket>(std::move(socket)));
                    }};
  // Holds on to router_, so it has to stay declared after it: members are destroyed in reverse
  // order, and the transport must go first.
  Transport transport_;
  Guarantor drone_;
  std::vector<common::SharedBytes> pendingDroneUnits_;
  // Declared last so that it ends first, before the vector its listener writes to is destroyed.
  common::Subscription droneUnits_;
};

TEST_F(TransportTest, RequestWaitsUntilThePeerIsHeardThenTheResendReachesIt) {
  auto request = transport_.sendRequest(RawMessage(37, {3}));
  scheduler_.runUntilIdle();
  EXPECT_TRUE(socket_->sent.empty()) << "nowhere to send before the drone was heard";

  // Hearing the drone teaches the endpoint but does not itself trigger a sending. The request
  // leaves with its next resend, 500 ms after the first attempt.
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
  // The unit header takes 5 bytes, the message frame 5 more (one for the id, four for the size),
  // and the payload {3} is 1 byte: 11 in all.
  EXPECT_EQ(opened.value().payload.size(), 5U + 5U + 1U);
}

// A packet under the wrong key and one in the clear must leave both the endpoint list and the data
// count untouched. The third packet shows that the same path does work when the packet opens, so
// the empty results are not due to a broken setup.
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

// Each step arrives from a port of its own, so whether that port joins the endpoints shows what
// that one unit taught. The steps build on each other and must keep their order: data 1 and 3 come
// first, so 3 is then a duplicate, 2 is late and 4 is news. Requests are numbered apart from data,
// and a response is matched by the number of the station's own request, here 1.
TEST_F(TransportTest, OnlyNewsFromTheDroneTeachesAnEndpoint) {
  struct Step {
    const char* name;
    common::SharedBytes unit;
    bool learnt;
    common::Duration waitBefore{0};
  };
  // Has to be still unanswered when the response step comes. That is why the long wait stands
  // after the response steps.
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
    // Ports run from 1 in step order, so the steps that teach add ports 3, 4, 6 and 10 behind the
    // drone.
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
  // Goes to the transport directly, past the router and decryption, because the unit has been
  // opened already. The second call repeats number 1 from another address: it must neither raise a
  // second request nor redirect the answer.
  transport_.deliver(unitOf(MessageClass::request, 1, 53), node);
  transport_.deliver(unitOf(MessageClass::request, 1, 53), {"127.0.0.9", 1});
  scheduler_.runUntilIdle();
  EXPECT_EQ(transport_.endpoints(), std::vector<common::Endpoint>{node})
      << "the copy taught nothing";
  ASSERT_EQ(requests.size(), 1U);

  requests[0].completer.complete(ResponseOutcome(std::make_shared<const RawMessage>(54, Bytes{8})));
  // No time is advanced, so a datagram seen here is the answer itself and not something a timer
  // sent.
  scheduler_.runUntilIdle();
  ASSERT_EQ(socket_->sent.size(), 1U);
  EXPECT_EQ(socket_->sent[0].port, 14550);
}

// The unit is sealed once and the same bytes go to both addresses, in the order they were learnt.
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
    // Spaces the arrivals so that no two endpoints share a time and the least recent one is
    // unambiguous.
    scheduler_.advance(1ms);
  }
  // Being heard again renews an endpoint's age but not its place in the list: port 1 stays at the
  // front, and port 2 becomes the oldest and is evicted for port 99.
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
  // Sendings fall at 0, 500 and 1000 ms. The drone was never heard here, so the stream reports
  // them even though there is no endpoint to send to.
  scheduler_.advance(1s);
  ASSERT_EQ(outgoing.size(), 3U) << "the first sending and two resends";
  for (const auto& info : outgoing) {
    EXPECT_EQ(info.id(), 37);
    // Counts the payload {3, 4} alone, without the message's own id and size bytes.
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
  // Asking the router for the same address after the disposal must give a stream that this
  // listener can read, with the old transport no longer attached to it.
  const auto subscription =
      router_.getCreateStream(NodeAddress(kDrone)).listen([&](const QXPacketWithEndpoint& p) {
        fresh.push_back(p);
      });
  arrive(droneData(2), {"127.0.0.5", 1});
  EXPECT_EQ(fresh.size(), 1U);
  EXPECT_TRUE(transport_.endpoints().empty());
  // A resend timer that outlived the disposal would show up here.
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

TransportOptions droneLinkOptions() {
  TransportOptions options;
  options.confirmSenders = true;
  return options;
}

// The drone link: a sender the link does not know yet is a candidate until it answers.
class DroneLinkTest : public TransportTest {
 protected:
  // The base fixture has already built the transport with these options, so its candidate stream
  // can be listened to here.
  DroneLinkTest() : TransportTest(droneLinkOptions()) {
    candidatesSub_ = transport_.candidates().listen(
        [this](const common::Endpoint& candidate) { candidates_.push_back(candidate); });
  }

  // The drone's response to the request unit `request`.
  static common::SharedBytes answerTo(const SentUnit& request) {
    // A response is tied to its request by number, not by message id, so copying the number is
    // enough to be accepted.
    return unitOf(MessageClass::response, request.unit.header.seq, 46);
  }
  // `sender` heard, asked and answering: an endpoint from then on.
  void confirmSender(const common::Endpoint& sender) {
    // This unit only makes the sender a candidate and is itself dropped. The caller must have no
    // unread datagrams left in the socket, since exactly one is expected below.
    arrive(droneData(2), sender);
    auto reply = transport_.confirm(sender, RawMessage(52, {}));
    scheduler_.runUntilIdle();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1U);
    arrive(answerTo(sent[0]), sender);
    ASSERT_TRUE(reply.done() && reply.result().ok());
  }

  std::vector<common::Endpoint> candidates_;
  common::Subscription candidatesSub_;
};

TEST_F(DroneLinkTest, ASenderIsACandidateUntilItAnswersItsConfirmingRequest) {
  auto pending = transport_.sendRequest(RawMessage(37, {3}));
  const common::Endpoint drone{"127.0.0.5", 14550};
  arrive(droneData(2), drone);
  arrive(unitOf(MessageClass::request, 7, 53), drone);
  EXPECT_EQ(transport_.peerStats().dataReceived, 0);
  EXPECT_EQ(transport_.peerStats().requestsReceived, 0);
  // Both units are dropped and counted, the data and the request alike, while the sender is
  // reported just once. Their absence from the peer statistics shows that they were not processed.
  EXPECT_EQ(transport_.candidateDrops(), 2);
  EXPECT_TRUE(transport_.endpoints().empty());
  EXPECT_EQ(candidates_, std::vector<common::Endpoint>{drone}) << "reported once";
  EXPECT_TRUE(takeSent().empty()) << "a candidate receives nothing it was not asked";

  auto confirming = transport_.confirm(drone, RawMessage(52, {}));
  auto again = transport_.confirm(drone, RawMessage(52, {}));
  // Long enough for one resend of the confirming request. The waiting request 37 also comes due,
  // but has no endpoint yet and so does not appear among the sent units.
  scheduler_.advance(500ms);
  ASSERT_TRUE(again.done());
  EXPECT_FALSE(again.result().ok()) << "one confirming request per candidate";
  const auto sent = takeSent();
  ASSERT_EQ(sent.size(), 2U) << "the confirming request and its resend, to the candidate alone";
  for (const SentUnit& unit : sent) {
    EXPECT_EQ(unit.to, drone);
    EXPECT_EQ(unit.unit.header.messageClass, MessageClass::request);
    EXPECT_EQ(unit.unit.info.id(), 52);
  }

  arrive(answerTo(sent[0]), drone);
  ASSERT_TRUE(confirming.done());
  EXPECT_TRUE(confirming.result().ok());
  EXPECT_EQ(transport_.endpoints(), std::vector<common::Endpoint>{drone});
  arrive(droneData(2), drone);
  EXPECT_EQ(transport_.peerStats().dataReceived, 1) << "nothing dropped before is delivered late";
  // Reaches the next resend of request 37. The confirming request has been answered and is no
  // longer repeated, so a single datagram is expected.
  scheduler_.advance(500ms);
  const auto resent = takeSent();
  ASSERT_EQ(resent.size(), 1U) << "the waiting request reaches the endpoint";
  EXPECT_EQ(resent[0].unit.info.id(), 37);
  EXPECT_EQ(resent[0].to, drone);
}

TEST_F(DroneLinkTest, CandidatesAreCappedAndForgottenAfterTheReceiveWindow) {
  // One sender more than there is room for: eight become candidates, and the ninth is dropped
  // without being reported. Its unit still counts, hence 9 drops.
  for (std::uint16_t port = 1; port <= Transport::maxCandidates + 1; ++port) {
    arrive(droneData(2), {"127.0.0.9", port});
  }
  ASSERT_EQ(candidates_.size(), Transport::maxCandidates);
  EXPECT_EQ(transport_.candidateDrops(), 9);
  auto toFirst = transport_.confirm({"127.0.0.9", 1}, RawMessage(52, {}));
  auto toNinth = transport_.confirm({"127.0.0.9", 9}, RawMessage(52, {}));
  scheduler_.runUntilIdle();
  EXPECT_FALSE(toNinth.result().ok()) << "the ninth sender is no candidate";

  // Just past the window the unanswered request to the first sender has failed and its candidate
  // is forgotten, which frees room for the ninth sender below.
  scheduler_.advance(Transport::receiveWindow + 100ms);
  ASSERT_TRUE(toFirst.done());
  EXPECT_FALSE(toFirst.result().ok());
  EXPECT_EQ(takeSent().size(), 6U) << "the first sending and five resends";
  candidates_.clear();
  arrive(droneData(2), {"127.0.0.9", 9});
  arrive(droneData(2), {"127.0.0.9", 1});
  EXPECT_EQ(candidates_, (std::vector<common::Endpoint>{{"127.0.0.9", 9}, {"127.0.0.9", 1}}))
      << "each a candidate again, to be asked again";
  EXPECT_TRUE(transport_.endpoints().empty());
}

TEST_F(DroneLinkTest, AnEndpointSilentForTheReceiveWindowStopsReceivingUnlessHeardLast) {
  const common::Endpoint first{"127.0.0.5", 1000};
  const common::Endpoint second{"127.0.0.6", 2000};
  confirmSender(first);
  confirmSender(second);
  // The first endpoint has now been silent for 6 s, which is still within the window, while the
  // second is heard afresh and starts its own silence from here.
  scheduler_.advance(6s);
  arrive(droneData(2), second);
  // Sends one data unit and lists the addresses it went to, in sending order.
  const auto sentTo = [this] {
    EXPECT_EQ(transport_.sendData(RawMessage(1, {9})), nullptr);
    scheduler_.runUntilIdle();
    std::vector<common::Endpoint> to;
    for (const SentUnit& unit : takeSent()) {
      to.push_back(unit.to);
    }
    return to;
  };
  EXPECT_EQ(sentTo(), (std::vector<common::Endpoint>{first, second}));
  // Brings the first endpoint's silence to the window plus 200 ms. The second has been silent 6 s
  // less and is still inside its window.
  scheduler_.advance(Transport::receiveWindow - 6s + 200ms);
  EXPECT_EQ(sentTo(), std::vector<common::Endpoint>{second});
  scheduler_.advance(60s);
  EXPECT_EQ(sentTo(), std::vector<common::Endpoint>{second}) << "the one heard last stays";
}

// A copy of a packet, under the nonce already seen: the network's duplicate is answered and
// counted as the Guarantor does, a recording is refused with a warning; neither logs SEVERE.
TEST_F(DroneLinkTest, ACopyIsHandledAsADuplicateWhileHeldAndRefusedOtherwise) {
  const common::Endpoint drone{"127.0.0.5", 14550};
  const common::Endpoint stranger{"127.0.0.9", 4000};
  const auto answering = transport_.requestStream().listen([](const IncomingRequest& r) {
    r.completer.complete(ResponseOutcome(std::make_shared<const RawMessage>(54, Bytes{8})));
  });
  confirmSender(drone);
  // Keeps the exact sealed bytes, because sealing the same unit again would make another packet
  // and not a copy.
  const Bytes data = arrive(droneData(2), drone);
  const Bytes request = arrive(unitOf(MessageClass::request, 7, 53), drone);
  ASSERT_EQ(takeSent().size(), 1U) << "the answer";
  // Discards the log text so far, so that the check at the end sees only what the copies caused.
  takeLogs();

  struct Step {
    const char* name;
    const Bytes& datagram;
    common::Endpoint from;
    common::Duration waitBefore;
    PeerStats expected;
    std::int64_t refused;
    std::size_t answers;
  };
  // A running total: each use of `with` adds to it and returns a snapshot. The steps in the braced
  // list are evaluated from first to last, so each expectation includes the earlier increments.
  // `refused` is cumulative too, but `answers` counts for one step alone.
  PeerStats stats = transport_.peerStats();
  const auto with = [&](auto field, std::int64_t more) {
    stats.*field += more;
    return stats;
  };
  const Step steps[] = {
      {"data copy from the drone", data, drone, 0s, with(&PeerStats::dataDuplicates, 1), 0, 0},
      {"data copy from elsewhere", data, stranger, 0s, stats, 1, 0},
      {"request copy from the drone", request, drone, 0s, with(&PeerStats::responseRetries, 1), 1,
       1},
      {"data copy once the window forgot it", data, drone, Transport::receiveWindow + 200ms, stats,
       2, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    scheduler_.advance(step.waitBefore);
    arriveAgain(step.datagram, step.from);
    PeerStats now = transport_.peerStats();
    // Takes requestRetries out of the comparison by copying in the expected value. The other
    // statistics must match exactly.
    now.requestRetries = step.expected.requestRetries;
    EXPECT_EQ(now, step.expected);
    EXPECT_EQ(transport_.replaysRefused(), step.refused);
    const auto sent = takeSent();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const SentUnit& u) {
                              return u.unit.header.messageClass == MessageClass::response;
                            }),
              static_cast<std::ptrdiff_t>(step.answers));
  }
  EXPECT_EQ(transport_.endpoints(), std::vector<common::Endpoint>{drone});
  const std::string logs = takeLogs();
  // One warning for each of the two refusals: the copy from elsewhere and the copy that came after
  // the window.
  EXPECT_EQ(test_support::countOf(logs, "[WARNING] [app] Refused a packet from "), 2U) << logs;
  EXPECT_EQ(logs.find("[SEVERE]"), std::string::npos) << logs;
}

}  // namespace
}  // namespace pylox
