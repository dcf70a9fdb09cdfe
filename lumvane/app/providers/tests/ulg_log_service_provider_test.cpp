/*
 * Tests the log recording that a container runs for whichever drone is active. A Connection stands
 * for one drone: its messages are handed straight to the station's link, and its manager is made
 * active through the station services. On a switch the same service instance follows the new
 * manager and keeps its entries, and a change of the configured buffer size takes effect without a
 * restart. Time moves through the fake scheduler, so the tests can expect exact numbers of new
 * entries.
 */
#include "lumvane/app/providers/ulg_log_service_provider.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "lumvane/storage/stores/settings_source.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/transport.h"
#include "zaddle/zaddle_protocol_message.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::uint32_t kStation = 0x0A000001;
constexpr const char* kKey = "000102030405060708090A0B0C0D0E0F";

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// One drone connection without sockets: the station's controller sends its heartbeat every second
// into the void, and `droneSends` hands a message of the drone's straight to the station's link.
struct Connection {
  Connection(pylox::UDPRouter& router, FlightDbService& flights, std::uint32_t node) {
    auto transport = std::make_unique<pylox::Transport>(
        std::make_shared<const pylox::QXPacketEncryptor>(
            pylox::AesGcmCipher::fromHexKey(kKey).value()),
        std::make_unique<pylox::Guarantor>(), common::NodeAddress(kStation),
        common::NodeAddress(node), router);
    // Taken before the transport moves into the controller. Moving the unique_ptr leaves the
    // object where it is, so the reference stays good as long as the transport lives.
    pylox::Transport& link = *transport;
    manager = DroneManager::create(
        RegisteredDrone{kKey, common::NodeAddress(node), {}},
        std::make_unique<DroneController>(common::NodeAddress(node), std::move(transport)),
        flights);
    // What the drone's side puts out goes to the station's transport as if it had been received
    // from the network.
    droneUnits = droneSide.outgoingBytes().listen([&link](const common::SharedBytes& unit) {
      link.deliver(unit, common::Endpoint{"127.0.0.1", 9});
    });
  }

  void droneSends() {
    korvesta::Heartbeat heartbeat;
    heartbeat.time = 42;
    ASSERT_EQ(droneSide.prepareOutgoingData(
                  zaddle::ZaddleProtocolMessage::of(korvesta::Heartbeat::kMessageId, heartbeat)),
              nullptr);
  }

  pylox::Guarantor droneSide;
  common::Subscription droneUnits;
  std::shared_ptr<DroneManager> manager;
};

// Empty station services given to the container, with the settings the notifiers start from.
class UlgLogServiceProviderTest : public ::testing::Test, public SettingsSource {
 protected:
  void SetUp() override {
    logFile_ = dir_.filePath(QStringLiteral("test.log")).toStdString();
    common::initLogger(logFile_);
    // The fixture is itself the settings source, so it is installed before a provider can ask for
    // settings.
    installSettingsSource(this);
    provideStationServices(container_, services_);
  }
  // The container goes first, so the service stops while its drone still exists. The active
  // manager is cleared before drones_, leaving no reference to it in the services. The settings
  // source is withdrawn before the fixture itself is destroyed.
  void TearDown() override {
    container_.dispose();
    services_.activeDroneManager.set(nullptr);
    drones_.clear();
    installSettingsSource(nullptr);
    common::shutdownLogger();
  }

  const AppConfig& config() const override { return config_; }
  const ControlsMapping& initialControlsMapping() const override { return mapping_; }
  const GotoConfig& gotoConfig() const override { return goto_; }
  AppConfigDbService& appConfigDbService() override { return appConfigStore_; }
  ControlsMappingDbService& controlsMappingDbService() override { return mappingStore_; }
  GotoConfigDbService& gotoConfigDbService() override { return gotoStore_; }

  // The scheduler run lets the recording follow the new drone before the test goes on. Connections
  // are held through unique_ptr, so a returned reference stays valid when drones_ grows.
  Connection& connect(std::uint32_t node) {
    drones_.push_back(std::make_unique<Connection>(router_, flights_, node));
    services_.activeDroneManager.set(drones_.back()->manager);
    scheduler_.runUntilIdle();
    return *drones_.back();
  }

  // Entries the service gained while `step` ran and one second passed.
  template <typename Step>
  std::size_t recordedDuring(UlgLogService& service, Step step) {
    // One second brings one station heartbeat, so a recorded drone gains 1 on top of what the step
    // adds. The difference is unsigned and would wrap if the step made the service drop entries.
    const std::size_t before = service.entryCount();
    step();
    scheduler_.advance(1s);
    return service.entryCount() - before;
  }

  std::string log() const { return common::readWholeFile(logFile_); }

  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::string logFile_;
  AppConfig config_ = AppConfig::defaults().copyWith({.logBufferSizeMb = 3});
  ControlsMapping mapping_ = ControlsMapping::defaults();
  GotoConfig goto_ = GotoConfig::defaults();
  // The tests set the configuration's state directly; nothing is saved.
  AppConfigDbService appConfigStore_{nullptr};
  ControlsMappingDbService mappingStore_{nullptr};
  GotoConfigDbService gotoStore_{nullptr};
  StationServices services_;
  pylox::UDPRouter router_;
  FlightDbService flights_{nullptr};
  std::vector<std::unique_ptr<Connection>> drones_;
  common::ProviderContainer container_;
};

TEST_F(UlgLogServiceProviderTest, RecordsOnlyTheActiveDroneAndKeepsEarlierEntries) {
  const auto service = container_.read(ulgLogServiceProvider);
  EXPECT_EQ(service->maxBufferBytes(), 3 * 1048576);
  EXPECT_EQ(recordedDuring(*service, [] {}), 0U) << "no drone: stopped";

  Connection& first = connect(0x0A000002);
  EXPECT_EQ(recordedDuring(*service, [&] { first.droneSends(); }), 2U)
      << "the drone's message and the station's heartbeat";
  EXPECT_THAT(log(), HasSubstr("UlgLogService started (buffer: 3 MiB)"));

  Connection& second = connect(0x0A000003);
  // connect() lets no time pass, so the second drone has not added a heartbeat yet.
  const std::size_t kept = service->entryCount();
  EXPECT_EQ(kept, 2U) << "the first drone's entries stay";
  // The first drone's message still reaches its own link, but the service no longer records from
  // there.
  EXPECT_EQ(recordedDuring(*service, [&] { first.droneSends(); }), 1U)
      << "only the second drone's heartbeat";
  EXPECT_EQ(recordedDuring(*service, [&] { second.droneSends(); }), 2U);

  services_.activeDroneManager.set(nullptr);
  scheduler_.runUntilIdle();
  EXPECT_EQ(recordedDuring(*service, [&] { second.droneSends(); }), 0U);
  EXPECT_EQ(container_.read(ulgLogServiceProvider), service) << "built once";
  EXPECT_EQ(occurrences(log(), "UlgLogService started"), 2U);
}

TEST_F(UlgLogServiceProviderTest, ConfigurationChangesResizeTheRunningRecording) {
  const auto service = container_.read(ulgLogServiceProvider);
  connect(0x0A000002);
  scheduler_.advance(3s);
  const std::size_t recorded = service->entryCount();
  ASSERT_GT(recorded, 0U);

  // A baseline, so that stops logged before the resize do not count.
  const std::size_t stops = occurrences(log(), "UlgLogService stopped");
  auto& notifier = container_.notifier(appConfigNotifierProvider);
  notifier.setState(config_.copyWith({.logBufferSizeMb = 5}));
  scheduler_.runUntilIdle();
  EXPECT_EQ(service->maxBufferBytes(), 5 * 1048576);
  EXPECT_EQ(service->entryCount(), recorded);
  // Another setting changes while the size stays 5, which must leave the recording untouched.
  notifier.setState(config_.copyWith({.logBufferSizeMb = 5, .languageCode = "ar"}));
  scheduler_.runUntilIdle();
  EXPECT_EQ(service->entryCount(), recorded);
  EXPECT_EQ(occurrences(log(), "UlgLogService stopped"), stops) << "no restart";
  EXPECT_EQ(recordedDuring(*service, [] {}), 1U) << "still recording";

  // Size 0 empties the buffer within setState() itself: the scheduler does not run before the
  // check.
  notifier.setState(config_.copyWith({.logBufferSizeMb = 0}));
  EXPECT_EQ(service->entryCount(), 0U);
}

TEST_F(UlgLogServiceProviderTest, DisposalStopsTheRecording) {
  const auto service = container_.read(ulgLogServiceProvider);
  Connection& drone = connect(0x0A000002);
  const std::size_t stops = occurrences(log(), "UlgLogService stopped");
  // The test keeps its own handle to the service, so the service can still be queried afterwards.
  // TearDown disposes the same container a second time.
  container_.dispose();
  EXPECT_EQ(recordedDuring(*service, [&] { drone.droneSends(); }), 0U);
  EXPECT_EQ(occurrences(log(), "UlgLogService stopped"), stops + 1);
}

}  // namespace
}  // namespace lumvane
