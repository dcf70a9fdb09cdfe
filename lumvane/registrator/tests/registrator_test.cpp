// The registration window in virtual time: offers to a loopback socket of the test's, heard by
// the simulated drone's own decoder.

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/testing/log_file.h"
#include "common/testing/spin.h"
#include "lumvane/registrator/registrator.h"
#include "lumvane/registrator/tests/registrator_test_support.h"
#include "lumvane/storage/tests/storage_test_support.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"
#include "tools/simdrone/registration_client.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::run;
using testing_support::settle;

constexpr std::uint32_t kStation = 0x11000022;

common::Task<bool> notStored(RegisteredDrone) { co_return false; }

RegistratorConfig loopbackConfig() {
  RegistratorConfig config = RegistratorConfig::builtIn();
  config.manetAddress = kStation;
  config.udpConfig.port = 0;
  return config;
}

class RegistratorOffersTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    simdrone::RegistrationClientConfig listener;
    listener.answerOffers = false;
    client_ = simdrone::RegistrationClient::start(listener).value();
    RegistratorOptions options;
    options.offerTarget = OfferTarget{"127.0.0.1", client_->offerPort()};
    options.socketFactory = pylox::test_support::countingSocketFactory(station_);
    registrator_ = std::make_unique<Registrator>(notStored, std::move(options));
    run(scheduler_, registrator_->applyConfig(loopbackConfig()));
  }
  void TearDown() override {
    run(scheduler_, registrator_->dispose());
    registrator_.reset();
    client_.reset();
    TempFolderTest::TearDown();
  }

  bool offersReach(std::size_t count) {
    return common::spinUntil([&] { return client_->offers().size() >= count; }, 3s);
  }
  [[nodiscard]] bool active() const { return registrator_->registrationActive().value(); }

  std::shared_ptr<pylox::test_support::DatagramCounts> station_ =
      std::make_shared<pylox::test_support::DatagramCounts>();
  std::unique_ptr<simdrone::RegistrationClient> client_;
  std::unique_ptr<Registrator> registrator_;
  const common::QuietCheck quiet_{[this] {
    return testing_support::linkQuiet(station_->sent, station_->received, client_.get());
  }};
};

TEST_F(RegistratorOffersTest, OffersAtStartThenEverySecondUntilTheWindowEnds) {
  run(scheduler_, registrator_->start());
  EXPECT_TRUE(active());
  const std::string endpoint = "127.0.0.1:" + std::to_string(registrator_->localPort());
  ASSERT_TRUE(offersReach(1));
  for (std::size_t second = 1; second < 10; ++second) {
    scheduler_.advance(1s);
    ASSERT_TRUE(offersReach(second + 1));
  }
  EXPECT_TRUE(active());
  scheduler_.advance(1s);
  EXPECT_FALSE(active());
  EXPECT_EQ(registrator_->localPort(), 0);
  scheduler_.advance(5s);
  settle();

  const auto& offers = client_->offers();
  ASSERT_GE(offers.size(), 10U);
  ASSERT_LE(offers.size(), 11U);
  for (std::size_t i = 0; i < offers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(offers[i].seq, i);
    EXPECT_EQ(offers[i].heardAt, common::Duration(std::chrono::seconds(i)));
    EXPECT_EQ(offers[i].src, kStation);
    EXPECT_EQ(offers[i].dst, 0xFFFFFFFFU);
    EXPECT_FALSE(offers[i].encrypted);
    EXPECT_EQ(offers[i].unitClass, simdrone::UnitClass::data);
    EXPECT_EQ(offers[i].offer.stationNode, kStation);
    EXPECT_EQ(offers[i].offer.endpoint, endpoint);
    EXPECT_EQ(offers[i].offer.key, offers[0].offer.key);
  }
}

TEST_F(RegistratorOffersTest, ApplyingAConfigurationEndsTheWindowAndTheNextOneHasANewKey) {
  run(scheduler_, registrator_->start());
  ASSERT_TRUE(offersReach(1));
  RegistratorConfig next = loopbackConfig();
  next.timeoutSeconds = 30;
  run(scheduler_, registrator_->applyConfig(next));
  EXPECT_FALSE(active());
  EXPECT_EQ(registrator_->config(), next);
  scheduler_.advance(3s);
  settle();
  EXPECT_EQ(client_->offers().size(), 1U);

  run(scheduler_, registrator_->start());
  ASSERT_TRUE(offersReach(2));
  EXPECT_EQ(client_->offers()[1].seq, 1U);
  EXPECT_NE(client_->offers()[1].offer.key, client_->offers()[0].offer.key);
}

TEST_F(RegistratorOffersTest, StartingTwiceOpensOneWindow) {
  auto first = registrator_->start();
  auto second = registrator_->start();
  run(scheduler_, std::move(first));
  run(scheduler_, std::move(second));
  ASSERT_TRUE(offersReach(1));
  scheduler_.advance(1s);
  ASSERT_TRUE(offersReach(2));
  settle();
  const auto& offers = client_->offers();
  ASSERT_EQ(offers.size(), 2U);
  EXPECT_EQ(offers[1].seq, 1U);
  EXPECT_EQ(offers[1].offer.key, offers[0].offer.key);
}

TEST_F(RegistratorOffersTest, StartIsRefusedWithoutAnInterfaceAddress) {
  for (const std::string address : {"", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    RegistratorConfig config = loopbackConfig();
    config.networkInterfaceIp = address;
    config.udpConfig.host = address;
    run(scheduler_, registrator_->applyConfig(config));
    run(scheduler_, registrator_->start());
    EXPECT_FALSE(active());
    EXPECT_EQ(registrator_->localPort(), 0);
  }
  scheduler_.advance(2s);
  settle();
  EXPECT_TRUE(client_->offers().empty());
  EXPECT_THAT(common::readWholeFile(logPath()),
              HasSubstr("Registration needs the address of a network interface"));
}

TEST_F(RegistratorOffersTest, AWindowServesAtMost64Nodes) {
  simdrone::RegistrationClientConfig crowd;
  crowd.node = 0x0A000100;
  crowd.drones = 65;
  auto drones = simdrone::RegistrationClient::start(crowd).value();
  const auto counts = std::make_shared<pylox::test_support::DatagramCounts>();
  const common::QuietCheck quiet(
      [&] { return testing_support::linkQuiet(counts->sent, counts->received, drones.get()); });
  RegistratorOptions options;
  options.offerTarget = OfferTarget{"127.0.0.1", drones->offerPort()};
  options.socketFactory = pylox::test_support::countingSocketFactory(counts);
  Registrator station(notStored, std::move(options));
  run(scheduler_, station.applyConfig(loopbackConfig()));
  run(scheduler_, station.start());
  ASSERT_TRUE(common::spinUntil([&] { return station.nodeLinkCount() == 64; }, 5s));
  scheduler_.advance(500ms);
  settle();
  EXPECT_EQ(station.nodeLinkCount(), 64U);
  run(scheduler_, station.dispose());
  EXPECT_EQ(station.nodeLinkCount(), 0U);
}

// A socket that records what it would send and never touches the network.
struct FakeSocketFactory {
  pylox::fakes::FakeDatagramSocket* socket = nullptr;
  std::string host;
  int port = 0;
  bool broadcast = false;
  std::string failure;

  pylox::UDPRouter::SocketFactory factory() {
    return [this](const std::string& h, int p,
                  bool b) -> common::Result<std::unique_ptr<pylox::DatagramSocket>> {
      host = h;
      port = p;
      broadcast = b;
      if (!failure.empty()) {
        return common::InternalError::create(failure);
      }
      auto made = std::make_unique<pylox::fakes::FakeDatagramSocket>();
      socket = made.get();
      return std::unique_ptr<pylox::DatagramSocket>(std::move(made));
    };
  }
};

TEST_F(RegistratorOffersTest, TheStationOffersOnTheBroadcastAddressOfPort8000) {
  FakeSocketFactory sockets;
  RegistratorOptions options;
  options.socketFactory = sockets.factory();
  Registrator station(notStored, std::move(options));
  run(scheduler_, station.start());
  ASSERT_NE(sockets.socket, nullptr);
  EXPECT_TRUE(sockets.broadcast);
  EXPECT_EQ(sockets.host, "127.0.0.1");
  EXPECT_EQ(sockets.port, 9001);
  ASSERT_EQ(sockets.socket->sent.size(), 1U);
  EXPECT_EQ(sockets.socket->sent[0].address, "255.255.255.255");
  EXPECT_EQ(sockets.socket->sent[0].port, 8000);
  run(scheduler_, station.dispose());
}

TEST_F(RegistratorOffersTest, ABindFailureIsLoggedAndOpensNoWindow) {
  FakeSocketFactory sockets;
  sockets.failure = "Address already in use";
  RegistratorOptions options;
  options.socketFactory = sockets.factory();
  Registrator station(notStored, std::move(options));
  run(scheduler_, station.start());
  EXPECT_FALSE(station.registrationActive().value());
  EXPECT_THAT(common::readWholeFile(logPath()), HasSubstr("Address already in use"));
}

}  // namespace
}  // namespace lumvane
