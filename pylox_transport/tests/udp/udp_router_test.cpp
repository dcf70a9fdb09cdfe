/*
 * Drives UDPRouter through its public calls and checks what it delivers, sends, counts and logs.
 * The fixture tests run over a fake socket in virtual time: datagrams are queued on the fake, one
 * event is raised by hand, and the scheduler runs before the results are looked at. The router
 * asks the fixture's factory for a socket at each start, so the fixture's socket pointer changes
 * with a restart. The UdpSocket tests bind real loopback sockets instead, with port 0 where the
 * number does not matter.
 */
#include "pylox_transport/src/udp/udp_router.h"

#include <gtest/gtest.h>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"

namespace pylox {
namespace {

using common::spinUntil;

using namespace std::chrono_literals;
using common::NodeAddress;
using fakes::FakeDatagramSocket;

using test_support::kDrone;
using test_support::kStation;

// The router picks a stream by the source; the destination is the station unless a test changes
// it. The default three bytes pack to 18, since the datagram adds 15 of its own.
QXPacket packetFrom(std::uint32_t src, std::vector<std::uint8_t> payload = {1, 2, 3}) {
  return QXPacket{src, kStation, kLinkProto, 0, true, common::SharedBytes(std::move(payload))};
}

ReceivedDatagram datagramFrom(std::uint32_t src, std::size_t payloadSize = 3) {
  auto bytes = packDatagram(packetFrom(src, std::vector<std::uint8_t>(payloadSize, 9)));
  return {std::move(bytes).value(), "127.0.0.1", 5000};
}

// A router over a fake socket in virtual time; `socket_` is the one the last start() bound.
class UdpRouterTest : public ::testing::Test {
 protected:
  // All members are built when this body runs, so start() can use the router. The assertions sit
  // in a void method because a fatal gtest assertion returns from its function, which does not
  // compile in a constructor.
  UdpRouterTest() {
    common::initLogger("");
    start();
  }
  ~UdpRouterTest() override { common::shutdownLogger(); }

  // With the fake, the task is done as soon as start() returns, so the scheduler need not run
  // first.
  void start() {
    auto task = router_.start({"127.0.0.1", 9000});
    ASSERT_TRUE(task.done());
    ASSERT_EQ(task.takeResult(), nullptr);
  }

  // Everything is queued before the single read event, so the router finds one batch; that is how
  // a test can reach the cap per event.
  void receive(std::vector<ReceivedDatagram> datagrams) {
    for (auto& datagram : datagrams) {
      socket_->incoming.push_back(std::move(datagram));
    }
    socket_->raise(SocketEvent::read);
    scheduler_.runUntilIdle();
  }

  // Lives on the heap because the listeners write through its address, which stays the same when
  // the owning pointer is moved out of collect(). It has to outlive the listening.
  template <typename T>
  struct Collected {
    std::vector<T> items;
    bool done = false;
    common::Subscription subscription;
  };
  template <typename T>
  static std::unique_ptr<Collected<T>> collect(const common::Stream<T>& stream) {
    auto collected = std::make_unique<Collected<T>>();
    auto* raw = collected.get();
    collected->subscription = stream.listen([raw](const T& item) { raw->items.push_back(item); },
                                            {}, [raw] { raw->done = true; });
    return collected;
  }

  // Declared before the router, so it is in place when the router is built and still there when
  // the router is destroyed.
  common::FakeScheduler scheduler_;
  // A plain pointer, since the router owns the socket. After stop(), use it only once start() has
  // set it again.
  FakeDatagramSocket* socket_ = nullptr;
  // Set this before start(), because the factory copies it into the new socket at bind time. Empty
  // stands for a refused request.
  std::optional<std::size_t> granted_;
  std::vector<std::tuple<std::string, int, bool>> binds_;
  // The factory writes binds_ and socket_ and reads granted_, so those members are declared above
  // the router.
  UDPRouter router_{false,
                    [this](const std::string& host, int port,
                           bool broadcast) -> common::Result<std::unique_ptr<DatagramSocket>> {
                      binds_.emplace_back(host, port, broadcast);
                      auto socket = std::make_unique<FakeDatagramSocket>();
                      socket->grantedReceiveBuffer = granted_;
                      socket_ = socket.get();
                      return std::unique_ptr<DatagramSocket>(std::move(socket));
                    }};
};

TEST_F(UdpRouterTest, RoutesBySourceToTheNodeStreamAndTheDefaultStream) {
  auto drone = collect(router_.getCreateStream(NodeAddress(kDrone)));
  auto all = collect(router_.defaultStream());

  // Nobody asked for a stream for 0x77, so its datagram shows up in the default stream alone,
  // while the drone's shows up in both.
  receive({datagramFrom(kDrone), datagramFrom(0x77)});

  ASSERT_EQ(drone->items.size(), 1U);
  EXPECT_EQ(drone->items[0].packet.src, kDrone);
  EXPECT_EQ(drone->items[0].endpoint, (common::Endpoint{"127.0.0.1", 5000}));
  EXPECT_EQ(all->items.size(), 2U) << "a node without a stream reaches the default stream only";
}

TEST_F(UdpRouterTest, MalformedDatagramIsDroppedAndTheNextOneHandled) {
  auto all = collect(router_.defaultStream());
  ::testing::internal::CaptureStdout();
  // Both broken datagrams arrive at the same virtual instant, so only the first gets its log line.
  // The sound one behind them shows that reading goes on after an error.
  receive({{{201, 0}, "127.0.0.1", 5000},
           {std::vector<std::uint8_t>(14, 0), "127.0.0.1", 5000},
           datagramFrom(kDrone)});
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(all->items.size(), 1U);
  EXPECT_NE(log.find("[SEVERE] [app] Internal error. wrong frame size"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong packet size"), std::string::npos) << "second line within 1 s held back";

  // A second later a line may be logged again. Its suffix counts the datagram held back above
  // although that one failed for another reason, so the two kinds share one limit.
  scheduler_.advance(1s);
  ::testing::internal::CaptureStdout();
  receive({{{201}, "127.0.0.1", 5000}});
  const std::string later = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(later.find("wrong frame size (1 similar lines suppressed)"), std::string::npos)
      << later;
}

// Received bytes are carried on in reused buffers: a packet a listener keeps must keep its bytes
// while later datagrams are read.
TEST_F(UdpRouterTest, KeptPacketsKeepTheirBytesWhileLaterDatagramsArrive) {
  auto all = collect(router_.defaultStream());
  const auto datagramOf = [](std::uint8_t fill) {
    auto bytes = packDatagram(packetFrom(kDrone, std::vector<std::uint8_t>(4, fill)));
    return ReceivedDatagram{std::move(bytes).value(), "127.0.0.1", 5000};
  };
  // Two datagrams in one event and a third in a later one cover buffer reuse within a batch and
  // between batches. The fills 1, 2, 3 equal the index plus one.
  receive({datagramOf(1), datagramOf(2)});
  receive({datagramOf(3)});
  ASSERT_EQ(all->items.size(), 3U);
  for (std::size_t i = 0; i < all->items.size(); ++i) {
    const auto payload = all->items[i].packet.payload.span();
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.end()),
              std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(i + 1)));
  }
}

TEST_F(UdpRouterTest, DatagramsPerReadinessEventAreCapped) {
  auto all = collect(router_.defaultStream());
  std::vector<ReceivedDatagram> flood;
  for (int i = 0; i < UDPRouter::maxDatagramsPerEvent + 10; ++i) {
    flood.push_back(datagramFrom(kDrone));
  }
  // One event is raised for the cap plus ten. The fake raises none of its own while datagrams
  // remain, so the last ten stay in its queue.
  receive(std::move(flood));
  EXPECT_EQ(all->items.size(), static_cast<std::size_t>(UDPRouter::maxDatagramsPerEvent));
  EXPECT_EQ(socket_->incoming.size(), 10U) << "left for the next readiness event";
}

TEST_F(UdpRouterTest, WritesPackedDatagramsAndReportsOverflow) {
  ASSERT_EQ(router_.writeTo("127.0.0.1", 7000, packetFrom(kStation)), nullptr);
  ASSERT_EQ(socket_->sent.size(), 1U);
  EXPECT_EQ(socket_->sent[0].data.size(), 18U);
  EXPECT_EQ(socket_->sent[0].data[0], 201);
  EXPECT_EQ(socket_->sent[0].port, 7000);

  // Zero bytes taken means the socket would block: the first datagram waits and writeTo() still
  // reports no error. The script is then used up, so the fake would take the next one; the error
  // comes from the waiting datagram holding the only slot.
  socket_->outcomes = {{0, {}}};
  EXPECT_EQ(router_.writeTo("127.0.0.1", 7000, packetFrom(kStation)), nullptr);
  const auto overflow = router_.writeTo("127.0.0.1", 7000, packetFrom(kStation));
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ(overflow->internalMessage(), "Internal error. UDP send queue overflow");
}

TEST_F(UdpRouterTest, WriteWhileStoppedSendsNothingAndIsNoError) {
  router_.stop();
  EXPECT_FALSE(router_.isRunning());
  // Null is also the result of a successful write, so a caller learns only from isRunning() that
  // nothing was sent.
  EXPECT_EQ(router_.writeTo("127.0.0.1", 7000, packetFrom(kStation)), nullptr);
}

TEST_F(UdpRouterTest, NodeStreamsSurviveARestart) {
  auto drone = collect(router_.getCreateStream(NodeAddress(kDrone)));
  router_.stop();
  start();
  // One bind from the constructor and one from the restart. receive() now feeds the second socket,
  // and the listener from before the stop still gets the item.
  ASSERT_EQ(binds_.size(), 2U);
  receive({datagramFrom(kDrone)});
  EXPECT_EQ(drone->items.size(), 1U);
  EXPECT_FALSE(drone->done);
}

TEST_F(UdpRouterTest, RemoveStreamSparesAStreamThatIsStillRead) {
  // Both readers share the drone's address. One leaves and calls removeStream() while the other
  // still listens, so the call has to check for listeners before it drops anything.
  auto older = collect(router_.getCreateStream(NodeAddress(kDrone)));
  auto newer = collect(router_.getCreateStream(NodeAddress(kDrone)));
  older->subscription.cancel();
  router_.removeStream(NodeAddress(kDrone));  // the older reader leaving
  receive({datagramFrom(kDrone)});
  EXPECT_EQ(newer->items.size(), 1U) << "the newer reader is not deafened";

  // Now nobody listens when removeStream() is called, and the stream asked for afterwards has to
  // deliver again.
  newer->subscription.cancel();
  auto last = collect(router_.getCreateStream(NodeAddress(kDrone)));
  last->subscription.cancel();
  router_.removeStream(NodeAddress(kDrone));
  auto after = collect(router_.getCreateStream(NodeAddress(kDrone)));
  receive({datagramFrom(kDrone)});
  EXPECT_EQ(after->items.size(), 1U) << "a fresh stream once the old one was removed";
}

TEST_F(UdpRouterTest, TrafficStatisticsCountWholeDatagramsOfKnownNodesOnly) {
  // Asking for the stream makes the drone a known node, even with no listener on it. No such call
  // is made for 0x77, so its totals stay 0.
  const auto stream = router_.getCreateStream(NodeAddress(kDrone));
  auto stats = collect(router_.trafficStatsStream(NodeAddress(kDrone)));
  auto stranger = collect(router_.trafficStatsStream(NodeAddress(0x77)));

  receive({datagramFrom(kDrone, 5), datagramFrom(0x77, 5)});                     // 20 bytes each
  ASSERT_EQ(router_.writeTo("127.0.0.1", 7000, packetFrom(kStation)), nullptr);  // to the station
  // The write above went to the station, so it raises the router's count but not the drone's rate;
  // this packet is readdressed to count. In one second that gives 5 + 15 = 20 bytes in and 3 + 15
  // = 18 bytes out.
  QXPacket toDrone = packetFrom(kStation);
  toDrone.dst = kDrone;
  ASSERT_EQ(router_.writeTo("127.0.0.1", 7000, toDrone), nullptr);  // 18 bytes
  EXPECT_EQ(router_.datagramsReceived(), 2) << "the datagrams of every node";
  EXPECT_EQ(router_.datagramsSent(), 2);
  scheduler_.advance(999ms);
  EXPECT_TRUE(stats->items.empty()) << "the first item comes after one second";
  scheduler_.advance(1ms);
  ASSERT_EQ(stats->items.size(), 1U);
  EXPECT_EQ(stats->items[0].inRate, 20.0);
  EXPECT_EQ(stats->items[0].outRate, 18.0);
  EXPECT_EQ(stats->items[0].totalIn, 20);
  ASSERT_EQ(stranger->items.size(), 1U);
  EXPECT_EQ(stranger->items[0].totalIn, 0) << "unknown senders are not tracked";

  // The listener stays through the restart. Nothing arrives in the next second, so the rate falls
  // to 0 while the total stays at 20.
  router_.stop();
  start();
  scheduler_.advance(1s);
  ASSERT_EQ(stats->items.size(), 2U);
  EXPECT_EQ(stats->items[1].inRate, 0.0);
  EXPECT_EQ(stats->items[1].totalIn, 20) << "totals survive a restart";
  EXPECT_EQ(router_.datagramsReceived(), 2);

  // The one-second timer may last only as long as someone listens, so none is left after both
  // cancel.
  stats->subscription.cancel();
  stranger->subscription.cancel();
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

TEST_F(UdpRouterTest, UnexpectedCloseStopsWithOneSevereLine) {
  ::testing::internal::CaptureStdout();
  // No stop() came before this event, which is what makes the close unexpected.
  socket_->raise(SocketEvent::readClosed);
  scheduler_.runUntilIdle();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(router_.isRunning());
  EXPECT_NE(log.find("[SEVERE] [app] UDP socket closed unexpectedly"), std::string::npos) << log;
}

TEST_F(UdpRouterTest, EachStartAsksForALargeReceiveBufferAndLogsTheGrantOnce) {
  // This request comes from the constructor's start(), made with granted_ empty.
  EXPECT_EQ(socket_->receiveBufferRequests, std::vector<std::size_t>{kReceiveBufferRequest});
  struct Case {
    std::optional<std::size_t> granted;
    std::string line;
  };
  // Half of the reported size holds datagrams: 8388608 / 2 = 4194304 and 425984 / 2 = 212992. The
  // second case is a kernel that grants less than was asked.
  for (const Case& c :
       {Case{8388608,
             "UDP router receive buffer: 4194304 B asked; the kernel reports 8388608 B, which "
             "holds 4194304 B of datagrams"},
        Case{425984,
             "UDP router receive buffer: 4194304 B asked; the kernel reports 425984 B, which "
             "holds 212992 B of datagrams"},
        Case{std::nullopt,
             "UDP router receive buffer: 4194304 B refused, the system's default kept"}}) {
    granted_ = c.granted;
    ::testing::internal::CaptureStdout();
    // Starting again without stop() binds a new fake, which holds exactly one request. The
    // datagrams that follow would bring out a second buffer line if receiving logged one.
    start();
    receive({datagramFrom(kDrone), datagramFrom(kDrone)});
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(socket_->receiveBufferRequests, std::vector<std::size_t>{kReceiveBufferRequest});
    const auto at = log.find(c.line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("receive buffer", at + c.line.size()), std::string::npos) << log;
  }
}

// The request reaches the kernel: a socket that asked for much holds more than one that asked for
// little (Linux grants twice the request, up to its limit).
TEST(UdpSocket, ReceiveBufferRequestReachesTheKernel) {
  auto large = bindUdpSocket("127.0.0.1", 0, false);
  auto small = bindUdpSocket("127.0.0.1", 0, false);
  ASSERT_TRUE(large.ok());
  ASSERT_TRUE(small.ok());
  const auto grantedLarge = large.value()->requestReceiveBuffer(kReceiveBufferRequest);
  const auto grantedSmall = small.value()->requestReceiveBuffer(4096);
  ASSERT_TRUE(grantedLarge.has_value());
  ASSERT_TRUE(grantedSmall.has_value());
  EXPECT_GT(*grantedLarge, *grantedSmall);
  EXPECT_GE(*grantedSmall, 4096U);
}

TEST_F(UdpRouterTest, DisposeClosesEveryStream) {
  auto drone = collect(router_.getCreateStream(NodeAddress(kDrone)));
  auto all = collect(router_.defaultStream());
  // Unlike stop(), which leaves done false in the restart test, this ends the node stream and the
  // default stream alike.
  router_.dispose();
  scheduler_.runUntilIdle();
  EXPECT_TRUE(drone->done);
  EXPECT_TRUE(all->done);
}

TEST(UdpSocket, LoopbackExchangeAndBindChecks) {
  common::initLogger("");
  // Built without a factory, these routers use real sockets, so arrival has to be awaited with
  // spinUntil().
  UDPRouter a;
  UDPRouter b;
  auto startA = a.start({"127.0.0.1", 0});
  auto startB = b.start({"127.0.0.1", 0});
  ASSERT_EQ(startA.takeResult(), nullptr);
  ASSERT_EQ(startB.takeResult(), nullptr);

  // Declared before the subscription, so the listener's reference stays valid for as long as the
  // subscription exists.
  std::vector<QXPacketWithEndpoint> received;
  const auto subscription =
      b.getCreateStream(NodeAddress(kStation)).listen([&](const QXPacketWithEndpoint& item) {
        received.push_back(item);
      });
  QXPacket packet = packetFrom(kStation, {4, 5, 6, 7});
  ASSERT_EQ(a.writeTo("127.0.0.1", b.localPort(), packet), nullptr);
  ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].endpoint, (common::Endpoint{"127.0.0.1", a.localPort()}));
  EXPECT_EQ(std::vector<std::uint8_t>(received[0].packet.payload.span().begin(),
                                      received[0].packet.payload.span().end()),
            (std::vector<std::uint8_t>{4, 5, 6, 7}));

  struct Case {
    std::string host;
    int port;
    const char* text;
  };
  // The port stays an int until it is checked: cut to 16 bits, 70000 would pass as 4464. The last
  // case needs b to be running still, since it holds the port.
  const Case bad[] = {
      {"127.0.0.1", 70000, "Invalid UDP port: 70000"},
      {"127.0.0.1", -1, "Invalid UDP port: -1"},
      {"not-an-address", 9000, "Invalid IPv4 address: not-an-address"},
      {"127.0.0.1", b.localPort(), "bind: Address already in use"},
  };
  for (const auto& c : bad) {
    UDPRouter router;
    auto started = router.start({c.host, c.port});
    const auto error = started.takeResult();
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_NE(error->internalMessage().find(c.text), std::string::npos) << error->internalMessage();
    EXPECT_FALSE(router.isRunning());
  }
  common::shutdownLogger();
}

// More datagrams than one read takes, of different sizes from one byte past a few kilobytes to the
// largest a UDP datagram carries: every one arrives, whole and in order.
TEST(UdpSocket, LoopbackBurstArrivesWholeAndInOrder) {
  common::initLogger("");
  UDPRouter router;
  auto started = router.start({"127.0.0.1", 0});
  ASSERT_EQ(started.takeResult(), nullptr);
  auto sender = bindUdpSocket("127.0.0.1", 0, false);
  ASSERT_TRUE(sender.ok());
  std::vector<std::vector<std::uint8_t>> received;
  const auto subscription = router.defaultStream().listen([&](const QXPacketWithEndpoint& item) {
    received.emplace_back(item.packet.payload.span().begin(), item.packet.payload.span().end());
  });
  // The loop includes kBurst, so 151 datagrams go out. Payloads grow from 1 to 1 + 150 * 37 = 5551
  // bytes, with the largest one put in at i = 75.
  constexpr int kBurst = 150;
  // The largest UDP payload over IPv4, less the datagram's own headers.
  constexpr std::size_t kLargest = 65507 - kDatagramHeaderSize;
  std::vector<std::vector<std::uint8_t>> sent;
  for (int i = 0; i <= kBurst; ++i) {
    const std::size_t size = i == kBurst / 2 ? kLargest : static_cast<std::size_t>(1 + i * 37);
    sent.emplace_back(size, static_cast<std::uint8_t>(i));
    // The bare socket has no send queue behind it, so a send that takes less than the whole fails
    // here and not later as a missing datagram.
    const auto datagram = packDatagram(packetFrom(kDrone, sent.back())).value();
    ASSERT_EQ(sender.value()->send(datagram, "127.0.0.1", router.localPort()).value(),
              datagram.size());
  }
  // Waiting for at least this many lets a surplus datagram end the wait and fail the comparison
  // below.
  ASSERT_TRUE(spinUntil([&] { return received.size() >= sent.size(); }));
  EXPECT_EQ(received, sent);
  common::shutdownLogger();
}

// A socket that writes to one endpoint after another, and to an address that does not parse in
// between, sends each datagram where it was addressed.
TEST(UdpSocket, EachSendGoesToTheEndpointItNames) {
  auto sender = bindUdpSocket("127.0.0.1", 0, false);
  auto first = bindUdpSocket("127.0.0.1", 0, false);
  auto second = bindUdpSocket("127.0.0.2", 0, false);
  ASSERT_TRUE(sender.ok() && first.ok() && second.ok());
  struct Case {
    std::string address;
    DatagramSocket* to;
  };
  // The order matters: a change of address, a failed send, the address used before the failure,
  // then the first one again. An address wrongly kept from an earlier send would bring a mark to
  // the wrong receiver.
  const Case cases[] = {
      {"127.0.0.1", first.value().get()}, {"127.0.0.2", second.value().get()},
      {"not-an-address", nullptr},        {"127.0.0.2", second.value().get()},
      {"127.0.0.1", first.value().get()},
  };
  std::uint8_t mark = 0;
  for (const auto& c : cases) {
    // Each datagram has its own number, the failed one included: first gets 1 and 5, second gets 2
    // and 4.
    ++mark;
    const std::vector<std::uint8_t> datagram{mark};
    const auto sent =
        sender.value()->send(datagram, c.address, c.to != nullptr ? c.to->localPort() : 9);
    if (c.to == nullptr) {
      EXPECT_FALSE(sent.ok()) << c.address;
      continue;
    }
    ASSERT_TRUE(sent.ok()) << c.address;
    std::optional<ReceivedDatagram> received;
    ASSERT_TRUE(spinUntil([&] { return (received = c.to->receive()).has_value(); }));
    EXPECT_EQ(received->data, datagram) << c.address;
  }
  // Nothing may be left over, so mark 3 did not go to an endpoint used earlier.
  EXPECT_FALSE(first.value()->receive().has_value());
  EXPECT_FALSE(second.value()->receive().has_value());
}

}  // namespace
}  // namespace pylox
