/*
 * Builds a complete station in a temporary folder for the manager tests, with simulated drones on
 * the loopback address. Seeding writes through a database of its own and closes it, so it must
 * come before start(), which then opens the same files. Timers run on the virtual clock, while the
 * database worker and the sockets do real work; quiet() judges when that work has drained, so that
 * time is not moved on too early. User notices and log text are gathered along the way for the
 * tests to compare.
 */
#include "lumvane/app/service_manager/tests/service_manager_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <utility>

#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "common/testing/spin.h"
#include "common/time/iso_time.h"
#include "lumvane/protection/local_data_protector.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/drone_storage_service.h"

namespace lumvane::testing_support {

namespace {

// The seeding and the station's options both pass keyFolder(), so the station can read the link
// keys that seeding protected.
std::unique_ptr<DataProtector> protectorIn(const std::string& folder) {
  LocalDataProtector::Options options;
  options.keyFolder = QString::fromStdString(folder);
  return std::make_unique<LocalDataProtector>(options);
}

FolderFinder folderFinder(std::string folder) {
  return [folder]() -> common::Result<std::string> { return folder; };
}

// Takes its arguments by value, because the coroutine goes on after the caller's temporaries may
// be gone. The configuration is saved before the statements run, so a statement can alter the
// saved row; the first failing step ends the seeding with its error.
common::Task<common::QxErrorPtr> seedDatabase(std::string folder,
                                              std::vector<std::string> statements,
                                              std::optional<AppConfig> config) {
  AppDatabase database(folderFinder(folder), readBundledAsset);
  auto error = co_await database.initialize();
  if (error) {
    co_return error;
  }
  if (config) {
    AppConfigDbService configs(database.database());
    auto saveError = co_await configs.saveConfig(std::move(*config));
    if (saveError) {
      co_return saveError;
    }
  }
  for (std::string& statement : statements) {
    auto statementError = co_await database.database()->execute(std::move(statement));
    if (statementError) {
      co_return statementError;
    }
  }
  // Awaited, and its error returned, so that the file is released before a station opens it.
  auto closeError = co_await database.close();
  co_return closeError;
}

common::Task<common::QxErrorPtr> seedDroneRows(std::string folder, std::string keyFolder,
                                               std::vector<RegisteredDrone> drones) {
  AppDatabase database(folderFinder(folder), readBundledAsset);
  auto error = co_await database.initialize();
  if (error) {
    co_return error;
  }
  std::shared_ptr<DataProtector> protector = protectorIn(keyFolder);
  // The protector is opened before the store uses it to save the drones' keys.
  auto openError = co_await protector->open();
  if (openError) {
    co_return openError;
  }
  // The cache given here ends with the seeding; only the rows are left for the station.
  DroneStorageService store(std::make_shared<DroneCache>(), database.database(), protector);
  for (RegisteredDrone& drone : drones) {
    auto saveError = co_await store.saveDrone(std::move(drone));
    if (saveError) {
      co_return saveError;
    }
  }
  auto closeError = co_await database.close();
  co_return closeError;
}

}  // namespace

// Handles the two error kinds that carry a message. Null and any other kind give an empty string,
// so a test that must tell success from failure compares the pointer itself.
std::string messageOf(const common::QxErrorPtr& error) {
  if (const auto* user = dynamic_cast<const common::UserError*>(error.get())) {
    return user->message();
  }
  if (const auto* internal = dynamic_cast<const common::InternalError*>(error.get())) {
    return internal->message();
  }
  return {};
}

// Looks one level down, and only below a user error; anything else gives an empty string.
std::string causeOf(const common::QxErrorPtr& error) {
  const auto* user = dynamic_cast<const common::UserError*>(error.get());
  return user ? messageOf(user->cause()) : std::string();
}

RegisteredDrone droneAt(std::uint32_t node, std::string key) {
  RegisteredDrone drone;
  drone.encryptionKey = std::move(key);
  drone.node = common::NodeAddress(node);
  drone.createdAt = common::wallNow();
  return drone;
}

void ServiceManagerFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataFolder())));
  // Ends a logger left from before, so that this test's lines go to its own file.
  common::shutdownLogger();
  common::initLogger(dir_.path().toStdString() + "/app.log");
  reportSubscription_ = userErrorEvents().listen(
      [this](const UserErrorReport& report) { reports_.push_back(report); });
}

void ServiceManagerFixture::TearDown() {
  // The manager goes first, while the vehicles still exist, because quiet() compares the datagram
  // counts of both sides during the disposal. The subscription outlasts it and so still catches
  // notices raised while stopping.
  disposeManager();
  vehicles_.clear();
  reportSubscription_.cancel();
  common::shutdownLogger();
}

AppConfig ServiceManagerFixture::testConfig() {
  AppConfig config = AppConfig::defaults();
  config.networkInterfaceIp = "127.0.0.1";
  // Port 0 lets the system pick a free port, so stations do not collide; connectVehicle() asks the
  // router which one it got.
  config.telemetryListenPort = 0;
  config.registratorUdpPort = 0;
  config.videoGatePort = 0;
  return config;
}

std::string ServiceManagerFixture::dataFolder() const {
  return dir_.path().toStdString() + "/data";
}

std::string ServiceManagerFixture::keyFolder() const { return dir_.path().toStdString() + "/keys"; }

// Needs the manager disposed, as its files are deleted here. The log lies beside these folders and
// stays.
void ServiceManagerFixture::resetFolders() {
  ASSERT_TRUE(QDir(QString::fromStdString(dataFolder())).removeRecursively());
  const QString keys = QString::fromStdString(keyFolder());
  // The key path may be a folder, a plain file or nothing at all. The result of the file removal
  // is ignored because there may be nothing to remove.
  if (QFileInfo(keys).isDir()) {
    ASSERT_TRUE(QDir(keys).removeRecursively());
  } else {
    QFile::remove(keys);
  }
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataFolder())));
}

ServiceManagerOptions ServiceManagerFixture::options() {
  ServiceManagerOptions options;
  options.dataFolder = folderFinder(dataFolder());
  const std::string keys = keyFolder();
  // Captures a copy of the path, so the factory does not depend on the local variable.
  options.protectorFactory = [keys] { return protectorIn(keys); };
  options.offerTarget = OfferTarget{"127.0.0.1", 9};
  options.playerFactory = playerFactory_;
  // Reads the member at each fetch, so a test can change the addresses while the station runs. The
  // hold and the player factory are copied instead and must be set before start().
  options.fetchNetworkAddresses = [this] { return addresses_; };
  options.applyHold = applyHold_;
  return options;
}

void ServiceManagerFixture::seed(const std::vector<std::string>& statements,
                                 const std::optional<AppConfig>& config) {
  auto task = seedDatabase(dataFolder(), statements, config);
  ASSERT_TRUE(scheduler_.runUntil([&] { return task.done(); }));
  ASSERT_EQ(task.takeResult(), nullptr);
}

void ServiceManagerFixture::seedDrones(const std::vector<RegisteredDrone>& drones) {
  auto task = seedDroneRows(dataFolder(), keyFolder(), drones);
  ASSERT_TRUE(scheduler_.runUntil([&] { return task.done(); }));
  ASSERT_EQ(task.takeResult(), nullptr);
}

common::QxErrorPtr ServiceManagerFixture::start() {
  manager_ = std::make_unique<ServiceManager>(options());
  container_ = std::make_unique<common::ProviderContainer>();
  auto task = manager_->init(*container_);
  // Start-up waits on the database worker alone, which the quiet check knows only once it is open.
  EXPECT_TRUE(scheduler_.runUntil([&] { return task.done(); }, 30s));
  // A task that is still running has no result to take, so an error stands in for it.
  if (!task.done()) {
    return common::InternalError::create("init did not finish");
  }
  // From here on the quiet check watches the database, when start-up got as far as opening it.
  if (manager_->appDatabase) {
    // database() throws when start-up failed before opening it. The handle is then cleared, so
    // that quiet() does not watch the database of an earlier manager.
    try {
      database_ = manager_->appDatabase->database();
    } catch (const std::logic_error&) {
      database_.reset();
    }
  }
  return task.takeResult();
}

void ServiceManagerFixture::disposeManager() {
  // Makes a second call harmless, so TearDown can follow a test that has already disposed its
  // manager.
  if (!manager_) {
    return;
  }
  auto task = manager_->dispose();
  EXPECT_TRUE(runUntil([&] { return task.done(); }));
  // The container was given the manager's services, so it is released before them.
  container_.reset();
  manager_.reset();
}

bool ServiceManagerFixture::runUntil(const std::function<bool()>& done,
                                     std::chrono::milliseconds virtualLimit) {
  return common::runSettled([this](common::Duration step) { scheduler_.advance(step); }, done,
                            100ms, virtualLimit);
}

void ServiceManagerFixture::runFor(std::chrono::milliseconds span) {
  ASSERT_TRUE(common::advanceSettled([this](common::Duration step) { scheduler_.advance(step); },
                                     100ms, span));
}

void ServiceManagerFixture::settle() { ASSERT_TRUE(common::settle()); }

bool ServiceManagerFixture::quiet() const {
  // Only a weak handle is kept, so the check does not hold the database open; one that is gone
  // counts as idle.
  const std::shared_ptr<AsyncDatabase> database = database_.lock();
  if (database && database->worker().queuedJobs() != 0) {
    return false;
  }
  const pylox::UDPRouter* const router = manager_ ? manager_->udpRouter.get() : nullptr;
  // Without a running router no datagrams are awaited, and the database alone decides.
  if (router == nullptr || !router->isRunning()) {
    return true;
  }
  std::int64_t toStation = 0;
  std::int64_t fromStation = 0;
  for (const auto& vehicle : vehicles_) {
    const simdrone::SimDrone& drone = vehicle->drone();
    // Vehicles of an earlier station stay in the list after a restart. They are skipped by port,
    // since their totals would never match the new router's counters.
    if (drone.config().stationPort == router->localPort()) {
      toStation += drone.counters().datagramsSent;
      fromStation += drone.counters().datagramsReceived;
    }
  }
  // Both directions must balance: if the vehicles sent 4 datagrams and the router has received 3,
  // one is still on its way and the station is not quiet.
  return router->datagramsSent() == fromStation && router->datagramsReceived() == toStation;
}

simdrone::SimVehicle& ServiceManagerFixture::connectVehicle(
    std::uint32_t node, const std::function<void(simdrone::SimVehicle&)>& prepare) {
  simdrone::SimDroneConfig config;
  config.node = node;
  // The station address and the port come from the running manager, so start() must have
  // succeeded.
  config.stationNode = static_cast<std::uint32_t>(manager_->config.manetAddress);
  config.keyHex = kKey;
  config.stationPort = manager_->udpRouter->localPort();
  config.modelStation = false;
  auto drone = simdrone::SimDrone::start(config);
  EXPECT_TRUE(drone.ok());
  auto& vehicle =
      *vehicles_.emplace_back(std::make_unique<simdrone::SimVehicle>(std::move(drone).value()));
  // Runs before the first telemetry, so the reply policies are in place before the station can
  // send a request.
  if (prepare) {
    prepare(vehicle);
  }
  // The station sends only to endpoints it has heard the drone from.
  vehicle.sendTelemetry(7);
  // Waits for the active drone to be this node and to have an endpoint, so the node must be the
  // one the station has stored.
  EXPECT_TRUE(runUntil([&] {
    const auto& active = manager_->activeDroneManager.value();
    return active && active->nodeAddress() == common::NodeAddress(node) &&
           !active->controller().transport().endpoints().empty();
  }));
  return vehicle;
}

// Gives the messages in the order they were raised, since the test began or last cleared reports_.
std::vector<std::string> ServiceManagerFixture::notices() const {
  std::vector<std::string> messages;
  messages.reserve(reports_.size());
  for (const UserErrorReport& report : reports_) {
    messages.push_back(report.message);
  }
  return messages;
}

// Moves logOffset_ past what it returns, so each call gives only the text written since the last
// one; a call with its result dropped skips everything so far.
std::string ServiceManagerFixture::newLog() {
  return common::readNewText(dir_.path().toStdString() + "/app.log", logOffset_);
}

}  // namespace lumvane::testing_support
