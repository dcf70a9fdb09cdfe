// Registration of the simulated drone over 127.0.0.1: its registration client against the
// registrator, the drone stored in real SQLite, timers in virtual time.

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/testing/log_file.h"
#include "common/testing/spin.h"
#include "lumvane/protection/local_data_protector.h"
#include "lumvane/registrator/registrator.h"
#include "lumvane/registrator/tests/registrator_test_support.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/storage/tests/storage_test_support.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "tools/simdrone/registration_client.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using common::NodeAddress;
using testing::HasSubstr;
using testing::Not;
using testing_support::run;
using testing_support::settle;

constexpr std::uint32_t kStation = 0x11000022;
constexpr std::uint32_t kDrone = 0x0A000002;

class RegistrationE2eTest : public testing_support::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    drones_ = std::make_unique<DroneStorageService>(
        std::make_shared<DroneCache>(), db_,
        std::make_shared<LocalDataProtector>(
            LocalDataProtector::Options{QString::fromStdString(path("keys")), {}}));
    auto started = stationRouter_.start({"127.0.0.1", 0});
    ASSERT_TRUE(common::spinUntil([&] { return started.done(); }));
    ASSERT_EQ(started.takeResult(), nullptr);
  }
  void TearDown() override {
    if (registrator_) {
      run(scheduler_, registrator_->dispose());
    }
    registrator_.reset();
    client_.reset();
    stationLink_.reset();
    stationRouter_.dispose();
    MigratedDatabaseTest::TearDown();
  }

  // The station's side of a registration in brief: the new drone replaces any stored one.
  common::Task<bool> store(RegisteredDrone drone) {
    ++storesStarted_;
    if (holdStores_) {
      co_await storeGate_;
    }
    auto error = co_await drones_->clear();
    if (!error) {
      error = co_await drones_->saveDrone(drone);
    }
    ++storesFinished_;
    co_return error == nullptr;
  }

  simdrone::RegistrationClient& startClient(simdrone::RegistrationClientConfig config) {
    config.node = kDrone;
    // What the station exchanged with an earlier client has landed; counting starts afresh.
    EXPECT_TRUE(common::settle());
    client_.reset();
    trafficBefore_ = {};
    trafficBefore_ = stationTraffic();
    client_ = simdrone::RegistrationClient::start(std::move(config)).value();
    return *client_;
  }
  // What the registration socket and the station's router sent and read since the client started.
  [[nodiscard]] pylox::test_support::DatagramCounts stationTraffic() const {
    return {registration_->sent + stationRouter_.datagramsSent() - trafficBefore_.sent,
            registration_->received + stationRouter_.datagramsReceived() - trafficBefore_.received};
  }

  // Opens a window whose offers reach the client.
  void openWindow(const std::string& firmwareUrl = "") {
    RegistratorOptions options;
    options.offerTarget = OfferTarget{"127.0.0.1", client_->offerPort()};
    options.socketFactory = pylox::test_support::countingSocketFactory(registration_);
    registrator_ = std::make_unique<Registrator>(
        [this](RegisteredDrone drone) { return store(std::move(drone)); }, std::move(options));
    RegistratorConfig config = RegistratorConfig::builtIn();
    config.manetAddress = kStation;
    config.udpConfig.port = 0;
    config.telemetryListenPort = stationRouter_.localPort();
    config.firmwareUpdaterUrl = firmwareUrl;
    run(scheduler_, registrator_->applyConfig(config));
    run(scheduler_, registrator_->start());
    ASSERT_TRUE(registrator_->registrationActive().value());
  }

  bool spin(const std::function<bool()>& done) { return common::spinUntil(done, 5s); }
  // The drones repeat their unanswered requests.
  void repeat() {
    scheduler_.advance(500ms);
    settle();
  }
  simdrone::Registration& registration(std::size_t index = 0) {
    return client_->registrations().at(index);
  }
  bool answered(std::size_t index = 0) {
    return client_->registrations().size() > index && registration(index).json.has_value();
  }
  bool requested(std::size_t drones = 1) {
    return spin([&] { return client_->registrations().size() == drones; });
  }
  std::string log() { return common::readNewText(logPath(), logOffset_); }

  std::unique_ptr<DroneStorageService> drones_;
  pylox::UDPRouter stationRouter_;
  std::unique_ptr<pylox::Transport> stationLink_;
  // The registration socket's traffic, across the windows of a test.
  std::shared_ptr<pylox::test_support::DatagramCounts> registration_ =
      std::make_shared<pylox::test_support::DatagramCounts>();
  std::unique_ptr<simdrone::RegistrationClient> client_;
  std::unique_ptr<Registrator> registrator_;
  int storesStarted_ = 0;
  int storesFinished_ = 0;
  // While set, stores wait for the gate.
  bool holdStores_ = false;
  common::Completer<void> storeGate_;
  std::size_t logOffset_ = 0;
  pylox::test_support::DatagramCounts trafficBefore_;
  const common::QuietCheck quiet_{[this] {
    const pylox::test_support::DatagramCounts station = stationTraffic();
    return testing_support::linkQuiet(station.sent, station.received, client_.get());
  }};
};

TEST_F(RegistrationE2eTest, RegistersTheDroneAnswersItsFirstRequestAndTheDroneLinksUnderItsNewKey) {
  // A drone that never repeats: the answer goes to where its only request came from.
  simdrone::RegistrationClientConfig once;
  once.repeat = false;
  startClient(once);
  openWindow("http://fw.example/\"beta\"");
  ASSERT_TRUE(requested());
  ASSERT_TRUE(spin([&] { return answered(); }));
  EXPECT_EQ(registration().requestCopiesAt.size(), 1U);
  EXPECT_TRUE(registrator_->hasNodeLink(NodeAddress(kDrone)));
  const auto stored = drones_->getAllDrones();
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].node, NodeAddress(kDrone));
  EXPECT_TRUE(std::regex_match(stored[0].encryptionKey, std::regex("[0-9A-F]{32}")));

  const std::string& json = *registration().json;
  EXPECT_TRUE(registration().keyOrderOk);
  const auto document = nlohmann::json::parse(json);
  std::smatch publicKey;
  const std::string publicText = document["node_public_key"];
  ASSERT_TRUE(
      std::regex_match(publicText, publicKey, std::regex("ssh-ed25519 ([A-Za-z0-9+/]{43}=)")));
  std::smatch privateKey;
  const std::string privateText = document["node_private_key"];
  ASSERT_TRUE(std::regex_match(privateText, privateKey,
                               std::regex("-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                          "([A-Za-z0-9+/]{86}==)\n"
                                          "-----END OPENSSH PRIVATE KEY-----")));
  const std::string expected =
      R"({"node_manet_addr":"a000002","node_manet_key":")" + stored[0].encryptionKey +
      R"(","node_public_key":"ssh-ed25519 )" + publicKey[1].str() +
      R"(","node_private_key":"-----BEGIN OPENSSH PRIVATE KEY-----\n)" + privateKey[1].str() +
      R"(\n-----END OPENSSH PRIVATE KEY-----","utm_public_key":"","utm_inet_addr":"127.0.0.1:)" +
      std::to_string(stationRouter_.localPort()) +
      R"(","utm_manet_addr":"11000022","firmware_updater_url":"http://fw.example/\"beta\""})";
  EXPECT_EQ(json, expected);

  // The station's link under the stored key hears the drone's link under the configured one.
  stationLink_ = std::make_unique<pylox::Transport>(
      std::make_shared<const pylox::QXPacketEncryptor>(
          pylox::AesGcmCipher::fromHexKey(stored[0].encryptionKey).value()),
      std::make_unique<pylox::Guarantor>(), NodeAddress(kStation), NodeAddress(kDrone),
      stationRouter_);
  std::vector<common::MessageInfo> heard;
  const auto listening = stationLink_->guarantor().dataStream().listen(
      [&](const common::MessageInfo& info) { heard.push_back(info); });
  ASSERT_TRUE(spin([&] { return registration().linked != nullptr; }));
  registration().linked->sendData({2, {1, 2, 3}});
  ASSERT_TRUE(spin([&] { return !heard.empty(); }));
  EXPECT_EQ(heard[0].id(), 2);
  // Neither the offer, the request nor the answer reaches the log.
  EXPECT_THAT(log(), Not(HasSubstr(stored[0].encryptionKey)));
}

// The client repeats its request as the very same datagram: a copy of a request that was
// answered gets the stored answer again, logged as no fault.
TEST_F(RegistrationE2eTest, AnAnswerLostOnTheWayIsSentAgainForTheRepeatedRequest) {
  simdrone::RegistrationClientConfig lossy;
  lossy.inboundFaults.loss = 1.0;
  lossy.inboundFaults.maxLossesPerUnit = 1;
  startClient(lossy);
  openWindow();
  ASSERT_TRUE(requested());
  ASSERT_TRUE(spin([&] { return storesFinished_ == 1; }));
  settle();
  ASSERT_FALSE(answered()) << "the first answer was lost";
  for (int i = 0; i < 4 && !answered(); ++i) {
    repeat();
  }
  EXPECT_TRUE(answered());
  EXPECT_GE(registration().requestCopiesAt.size(), 2U);
  const std::string logged = log();
  EXPECT_THAT(logged, Not(HasSubstr("received before")));
  EXPECT_THAT(logged, Not(HasSubstr("[SEVERE]")));
}

TEST_F(RegistrationE2eTest, RequestsThatDoNotOpenUnderTheWindowKeyCreateNoLink) {
  for (const auto sealing :
       {simdrone::RequestSealing::unencrypted, simdrone::RequestSealing::wrongKey}) {
    SCOPED_TRACE(static_cast<int>(sealing));
    simdrone::RegistrationClientConfig config;
    config.sealing = sealing;
    startClient(config);
    openWindow();
    ASSERT_TRUE(requested());
    settle();
    repeat();
    repeat();
    EXPECT_EQ(registrator_->nodeLinkCount(), 0U);
    EXPECT_EQ(storesFinished_, 0);
    EXPECT_FALSE(answered());
    const std::string lines = log();
    if (sealing == simdrone::RequestSealing::wrongKey) {
      EXPECT_THAT(lines, HasSubstr("Failed to decrypt registration packet"));
    } else {
      EXPECT_THAT(lines, Not(HasSubstr("Failed to decrypt registration packet")));
    }
    run(scheduler_, registrator_->dispose());
  }
}

TEST_F(RegistrationE2eTest, SerialNumbersNeedTextBeforeAFullStop) {
  struct Row {
    std::string serial;
    bool accepted;
    std::string logged;
  };
  const std::string longSerial = std::string(59'999, 'A') + ".";
  const std::vector<Row> rows{
      {"ABC123.xyz", true, "ABC123.xyz"},
      {"ABC123", false, "ABC123"},
      {".xyz", false, ".xyz"},
      {"AB\nC.x\x1B\\", true, "AB\\x0AC.x\\x1B\\x5C"},
      {longSerial, true, std::string(Registrator::kMaxLoggedSerial, 'A')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.logged);
    storesFinished_ = 0;
    simdrone::RegistrationClientConfig config;
    config.serial = row.serial;
    startClient(config);
    openWindow();
    ASSERT_TRUE(requested());
    if (row.accepted) {
      ASSERT_TRUE(spin([&] { return answered(); }));
      EXPECT_EQ(storesFinished_, 1);
    } else {
      ASSERT_TRUE(spin([&] { return log().find("Invalid serial number") != std::string::npos; }));
      repeat();
      repeat();
      EXPECT_FALSE(answered());
      EXPECT_EQ(storesFinished_, 0);
    }
    const std::string lines = common::readWholeFile(logPath());
    const std::string prefix = "Registering node with serial number: ";
    const auto at = lines.rfind(prefix);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(lines.substr(at + prefix.size(), lines.find('\n', at) - at - prefix.size()),
              row.logged);
    EXPECT_EQ(lines.find("Invalid serial number", at) != std::string::npos, !row.accepted);
    run(scheduler_, registrator_->dispose());
  }
}

TEST_F(RegistrationE2eTest, ADroneTheStationDidNotStoreGetsNoAnswer) {
  exec("DROP TABLE registered_drones");
  startClient({});
  openWindow();
  ASSERT_TRUE(requested());
  ASSERT_TRUE(spin([&] { return storesFinished_ == 1; }));
  repeat();
  repeat();
  EXPECT_FALSE(answered());
  EXPECT_THAT(log(), HasSubstr("Registered drone was not stored"));
}

TEST_F(RegistrationE2eTest, AWindowClosingWhileTheDroneIsStoredStillAnswers) {
  holdStores_ = true;
  startClient({});
  openWindow();
  ASSERT_TRUE(requested());
  ASSERT_TRUE(spin([&] { return storesStarted_ == 1; }));
  run(scheduler_, registrator_->stop());
  EXPECT_FALSE(registrator_->registrationActive().value());
  storeGate_.complete();
  ASSERT_TRUE(spin([&] { return answered(); }));
  EXPECT_EQ(storesFinished_, 1);
  // The answered node's link lasts as long as its stored answer, and the socket with it.
  scheduler_.advance(8s);
  EXPECT_EQ(registrator_->nodeLinkCount(), 0U);
  EXPECT_EQ(registrator_->localPort(), 0);
}

TEST_F(RegistrationE2eTest, TwoDronesRegisterInOneWindowAndTheLastOneIsKept) {
  simdrone::RegistrationClientConfig config;
  config.drones = 2;
  startClient(config);
  openWindow();
  ASSERT_TRUE(requested(2));
  ASSERT_TRUE(spin([&] { return answered(0) && answered(1); }));
  EXPECT_EQ(storesFinished_, 2);
  const auto first = nlohmann::json::parse(*registration(0).json);
  const auto second = nlohmann::json::parse(*registration(1).json);
  EXPECT_EQ(first["node_manet_addr"], "a000002");
  EXPECT_EQ(second["node_manet_addr"], "a000003");
  EXPECT_NE(first["node_manet_key"], second["node_manet_key"]);
  auto rows = testing_support::await(scheduler_, drones_->getAllDronesFromDb());
  ASSERT_TRUE(rows.value);
  EXPECT_EQ(rows.value->size(), 1U);
}

}  // namespace
}  // namespace lumvane
