/*
 * Builds, wires and tears down the application's long-lived services, and moves the one active
 * drone in and out of them. init opens the database, loads the settings, creates the services in
 * dependency order, applies the configuration and then restores the stored drone. Later
 * configuration and network changes arrive through container subscriptions and restart the UDP
 * router or the video gate as needed. Hand-offs from the registrator and unregistrations wait for
 * a shared turn, so they never interleave. dispose shuts things down asynchronously and the
 * destructor then frees the services in reverse order.
 */
#include "lumvane/app/service_manager.h"

#include <QByteArray>
#include <QDir>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "common/lifetime/scope_exit.h"
#include "common/logger/logger.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/registrator/registrator_config.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"
#include "lumvane/storage/stores/goto_config_notifier.h"
#include "lumvane/video_gate/player/live_player_module.h"
#include "lumvane/video_gate/video_gate_config.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/src/transport.h"

namespace lumvane {

namespace {

// The same number must be used to add, fetch and remove a drone's stream, or removal would miss
// the one that was added.
constexpr int kDroneVideoStream = 0;

// Returns a reference to the slot itself, so installServiceManager can write what serviceManager
// reads.
ServiceManager*& installed() {
  static ServiceManager* manager = nullptr;
  return manager;
}

common::QxErrorPtr userError(std::string message, common::QxErrorPtr cause) {
  return common::UserError::create(std::move(message), std::move(cause));
}

// For failures that must not stop the caller: the error goes to the user error bus instead of
// being returned.
void publish(std::string message, common::QxErrorPtr cause) {
  reportUserError(common::UserError::create(std::move(message), std::move(cause)));
}

bool armedIn(const std::optional<DroneState>& state) {
  // A missing state or status counts as not armed, so the first armed status after it is an arming
  // edge, and losing the status while armed is a disarming one.
  return state && state->status && state->status->flags.has(korvesta::VehicleStatusFlags::kArmed);
}

// Makes the two tile folders in the application's data folder and gives their paths.
common::QxErrorPtr prepareDataFolders(const FolderFinder& findFolder, std::string& terrainFolder,
                                      std::string& mapFolder) {
  auto [folder, error] = findFolder();
  if (error) {
    return error;
  }
  const QDir base(QString::fromStdString(*folder));
  terrainFolder = base.filePath(QStringLiteral("terrain_tiles")).toStdString();
  mapFolder = base.filePath(QStringLiteral("map_tiles")).toStdString();
  if (auto terrainError = makeOwnerOnlyFolders(terrainFolder)) {
    return terrainError;
  }
  return makeOwnerOnlyFolders(mapFolder);
}

// The flight-log buffer sizes the settings screen takes; a hand-edited row could hold any size,
// and the recorder would take that much memory.
constexpr std::int64_t kMinLogBufferSizeMb = 1;
constexpr std::int64_t kMaxLogBufferSizeMb = 4096;

AppConfig withLogBufferSizeInRange(AppConfig config) {
  const std::int64_t stored = config.logBufferSizeMb;
  // A stored 0 becomes 1 and a stored 9000 becomes 4096. Only the copy in memory changes; nothing
  // is written back to the database here.
  config.logBufferSizeMb = std::clamp(stored, kMinLogBufferSizeMb, kMaxLogBufferSizeMb);
  if (config.logBufferSizeMb != stored) {
    common::logInfo("Stored flight-log buffer size " + std::to_string(stored) +
                    " MiB is outside 1 to 4096 MiB; using " +
                    std::to_string(config.logBufferSizeMb) + " MiB");
  }
  return config;
}

}  // namespace

// The settings notifiers' view of the service manager: the records it loaded and its stores.
class ServiceManager::Settings final : public SettingsSource {
 public:
  // Keeps a reference only, and its service accessors dereference the owner's pointers unchecked,
  // so it may be installed only once those services exist.
  explicit Settings(ServiceManager& owner) : owner_(owner) {}

  [[nodiscard]] const AppConfig& config() const override { return owner_.config; }
  [[nodiscard]] const ControlsMapping& initialControlsMapping() const override {
    return owner_.initialControlsMapping;
  }
  [[nodiscard]] const GotoConfig& gotoConfig() const override { return owner_.gotoConfig; }
  [[nodiscard]] AppConfigDbService& appConfigDbService() override {
    return *owner_.appConfigDbService;
  }
  [[nodiscard]] ControlsMappingDbService& controlsMappingDbService() override {
    return *owner_.controlsMappingDbService;
  }
  [[nodiscard]] GotoConfigDbService& gotoConfigDbService() override {
    return *owner_.gotoConfigDbService;
  }

 private:
  ServiceManager& owner_;
};

// One caller's place in the line of hand-offs and unregistrations.
struct ServiceManager::TurnRequest {
  common::Completer<void> granted;
  // True from the grant until the release. At most one request has it set, and turnTaken_ is true
  // exactly as long as one does.
  bool holds = false;
};

// Gives the turn on however the caller's coroutine ends, also when its frame is destroyed.
class ServiceManager::LifecycleTurn {
 public:
  LifecycleTurn(ServiceManager& owner, std::shared_ptr<TurnRequest> request)
      : owner_(owner), watch_(owner.owner_.watch()), request_(std::move(request)) {}
  LifecycleTurn(const LifecycleTurn&) = delete;
  LifecycleTurn& operator=(const LifecycleTurn&) = delete;
  ~LifecycleTurn() {
    // A coroutine frame may be destroyed after the manager is gone, so the watch is asked before
    // owner_ is touched.
    if (watch_.alive()) {
      owner_.releaseTurn(request_);
    }
  }

 private:
  ServiceManager& owner_;
  common::OwnerToken::Watch watch_;
  std::shared_ptr<TurnRequest> request_;
};

ServiceManager::ServiceManager(ServiceManagerOptions options)
    : devicesDescription(DevicesDescription::loading()),
      deviceDescriptionRequester(std::make_unique<DeviceDescriptionRequester>(devicesDescription)),
      options_(std::move(options)) {
  if (!options_.playerFactory) {
    options_.playerFactory = video_gate::makeModuleLivePlayer;
  }
}

ServiceManager::~ServiceManager() {
  // Spawned coroutines use the services below, so they are cancelled before anything is taken
  // apart. The subscriptions follow for the same reason, as their callbacks capture this.
  scope_.cancelAll();
  subscriptions_.clear();
  if (settings_) {
    // Withdraws the global pointer while the object it points to still exists.
    installSettingsSource(nullptr);
  }
  deviceDescriptionRequester->dispose();
  // The drone's transport refers to udpRouter_, so the connection is closed while the router is
  // still there.
  if (const auto& drone = activeDroneManager.value()) {
    drone->dispose();
  }
  // The services go in the reverse of the order `init` made them, so none outlives what it uses.
  keyboardControlService.reset();
  gamepadControlService.reset();
  cameraActorControls_.reset();
  cameraTargetService.reset();
  cameraControlActor.reset();
  manualControlActor.reset();
  gamepadService.reset();
  droneVideoController.reset();
  videoGateService.reset();
  cameraStateNotifier.reset();
  registrator.reset();
  udpRouter_.reset();
  mapTileCacheService.reset();
  gotoService.reset();
  terrainCacheService.reset();
}

common::QxErrorPtr ServiceManager::migrationError(const std::string& text,
                                                  const common::QxErrorPtr& cause) const {
  // The path stays empty when there is no database object or it reports no path, so the message
  // can be built at any stage of start-up.
  const std::string path = appDatabase && appDatabase->dbPath() ? *appDatabase->dbPath() : "";
  return userError(text +
                       ". If this happened after an update or schema change, close the app, "
                       "delete db file at " +
                       path + ", and start again.",
                   cause);
}

common::Task<common::QxErrorPtr> ServiceManager::init(common::ProviderContainer& container) {
  // Every early return below leaves the services not yet reached null, which is why disposeInOrder
  // checks each pointer before using it.
  appDatabase = std::make_unique<AppDatabase>(options_.dataFolder, readBundledAsset);
  auto databaseError = co_await appDatabase->initialize();
  if (databaseError) {
    co_return migrationError("Failed to initialize local database.", databaseError);
  }

  const std::shared_ptr<AsyncDatabase> db = appDatabase->database();
  appConfigDbService = std::make_unique<AppConfigDbService>(db);
  controlsMappingDbService = std::make_unique<ControlsMappingDbService>(db);
  terrainSectorDbService = std::make_unique<TerrainSectorDbService>(db);
  gotoTargetDbService = std::make_unique<GotoTargetDbService>(db);
  gotoConfigDbService = std::make_unique<GotoConfigDbService>(db);
  // Only created here; prepareDrones opens it before the drone storage that shares it is
  // initialized.
  protector_ = options_.protectorFactory();
  droneStorageService =
      std::make_unique<DroneStorageService>(std::make_shared<DroneCache>(), db, protector_);
  flightDbService = std::make_unique<FlightDbService>(db);

  auto [loadedConfig, configError] = co_await loadOrSeedConfig();
  if (configError) {
    co_return migrationError("Failed to load application configuration", configError);
  }
  config = std::move(*loadedConfig);

  auto [mapping, mappingError] = co_await controlsMappingDbService->getMapping();
  if (mappingError) {
    co_return migrationError("Failed to load controls mapping.", mappingError);
  }
  // Unlike the two configurations, a missing mapping is not seeded: the defaults are used in
  // memory and no row is written.
  initialControlsMapping = mapping ? std::move(*mapping) : ControlsMapping::defaults();

  auto [loadedGotoConfig, gotoError] = co_await loadOrSeedGotoConfig();
  if (gotoError) {
    co_return migrationError("Failed to load flight rules configuration", gotoError);
  }
  gotoConfig = std::move(*loadedGotoConfig);
  // Installed only after all three records are loaded and their database services exist, because
  // the notifiers read both through it.
  settings_ = std::make_unique<Settings>(*this);
  installSettingsSource(settings_.get());

  std::string terrainFolder;
  std::string mapFolder;
  if (auto folderError = prepareDataFolders(options_.dataFolder, terrainFolder, mapFolder)) {
    co_return userError("Failed to prepare application data directories", folderError);
  }

  terrainCacheService = std::make_unique<TerrainCacheService>(terrainFolder);
  // Holds references to the terrain cache, the target store and activeDroneManager, so the cache
  // is created before it and must be freed after it.
  gotoService = std::make_unique<GotoService>(*terrainCacheService, *gotoTargetDbService,
                                              activeDroneManager, gotoConfig);
  mapTileCacheService = std::make_unique<MapTileCacheService>(mapFolder);
  // Not listening yet: applyConfig further down starts it through restartUdpRouter, once the
  // configured address and port are to be applied.
  udpRouter_ = std::make_unique<pylox::UDPRouter>(false);

  auto dronesError = co_await prepareDrones();
  if (dronesError) {
    co_return migrationError("Failed to initialize drone storage", dronesError);
  }

  RegistratorOptions registratorOptions;
  registratorOptions.offerTarget = options_.offerTarget;
  registrator = std::make_unique<Registrator>(
      [this](RegisteredDrone drone) { return onDroneRegistered(std::move(drone)); },
      std::move(registratorOptions));
  cameraStateNotifier = std::make_unique<video_gate::CameraStateNotifier>();
  videoGateService = std::make_unique<video_gate::VideoGateService>(*cameraStateNotifier);
  droneVideoController = std::make_unique<video_gate::DroneVideoController>(*cameraStateNotifier,
                                                                            options_.playerFactory);
  auto videoError = co_await droneVideoController->init();
  if (videoError) {
    co_return userError("Failed to initialize video controller", videoError);
  }

  gamepadService = std::make_unique<GamepadEventsService>();
  if (auto gamepadError = gamepadService->initialize()) {
    co_return userError("Failed to initialize gamepad input", gamepadError);
  }

  manualControlActor = std::make_unique<ManualControlActor>(activeDroneManager);
  cameraControlActor = std::make_unique<CameraControlActor>(
      CameraControlActor::CameraStateSource::fromNotifier(*cameraStateNotifier));
  cameraTargetService = std::make_unique<CameraTargetService>(*terrainCacheService);
  cameraActorControls_ = std::make_unique<CameraActorControls>(*cameraControlActor);
  gamepadControlService =
      std::make_unique<GamepadControlService>(*cameraActorControls_, *manualControlActor);
  keyboardControlService = std::make_unique<KeyboardControlService>(*manualControlActor);
  // Both control services get the mapping before they start, so the first key or gamepad event is
  // already read with the operator's bindings.
  keyboardControlService->updateMapping(initialControlsMapping);
  gamepadControlService->setMapping(initialControlsMapping);
  keyboardControlService->start();
  gamepadControlService->start(gamepadService->events());

  // Router and gate failures are published inside applyConfig and do not come back here, so a
  // wrong address or a busy port does not keep the application from starting and the setting can
  // still be changed.
  auto applyError = co_await applyConfig(config);
  if (applyError) {
    common::logQxError(applyError);
  }

  // Runs after applyConfig because the drone's transport is built on the router and its video
  // stream is added to the gate, both of which have been through their start by then.
  auto droneError = co_await initializeDroneFromStorage();
  if (droneError) {
    // The way out of a stored drone that cannot be brought up is the database's.
    co_return migrationError("Failed to initialize registered drone", droneError);
  }

  // Subscribed last, so the callbacks, which use the services without null checks, cannot run
  // while init is still creating them.
  subscriptions_.push_back(container.listen(
      appConfigNotifierProvider,
      [this](const AppConfig& /*previous*/, const AppConfig& next) { onConfigChanged(next); }));
  subscriptions_.push_back(container.listen(
      gotoConfigNotifierProvider, [this](const GotoConfig& /*previous*/, const GotoConfig& next) {
        onGotoConfigChanged(next);
      }));
  subscriptions_.push_back(
      container.listen(controlsMappingNotifierProvider,
                       [this](const ControlsMapping& previous, const ControlsMapping& next) {
                         onControlsMappingChanged(previous, next);
                       }));
  subscriptions_.push_back(
      container.listen(networkInterfacesProvider,
                       [this](const common::AsyncValue<std::vector<std::string>>& /*previous*/,
                              const common::AsyncValue<std::vector<std::string>>& next) {
                         handleNetworkInterfacesChanged(next);
                       }));

  // Recording runs from start-up, on the restored drone's link already.
  (void)container.read(ulgLogServiceProvider);
  co_return nullptr;
}

common::Task<common::QxErrorPtr> ServiceManager::prepareDrones() {
  // The storage was given this protector when it was constructed, so it has to be open before the
  // storage initializes itself.
  auto protectorError = co_await protector_->open();
  if (protectorError) {
    co_return protectorError;
  }
  auto error = co_await droneStorageService->initialize();
  co_return error;
}

common::Task<common::Result<AppConfig>> ServiceManager::loadOrSeedConfig() {
  auto [stored, readError] = co_await appConfigDbService->getConfig();
  if (readError) {
    co_return readError;
  }
  if (stored) {
    co_return withLogBufferSizeInRange(std::move(*stored));
  }
  // First start: the defaults are saved before they are returned, so a database that cannot be
  // written shows up as an error now and not at the first change of a setting.
  auto saveError = co_await appConfigDbService->saveConfig(AppConfig::defaults());
  if (saveError) {
    co_return saveError;
  }
  co_return AppConfig::defaults();
}

common::Task<common::Result<GotoConfig>> ServiceManager::loadOrSeedGotoConfig() {
  auto [stored, readError] = co_await gotoConfigDbService->getConfig();
  if (readError) {
    co_return readError;
  }
  if (stored) {
    co_return std::move(*stored);
  }
  auto saveError = co_await gotoConfigDbService->saveConfig(GotoConfig::defaults());
  if (saveError) {
    co_return saveError;
  }
  co_return GotoConfig::defaults();
}

common::Task<common::QxErrorPtr> ServiceManager::applyConfig(AppConfig next) {
  // One apply at a time, since two would stop and start the same router and gate across each
  // other's waits. Published changes avoid this error by waiting in pendingConfig_.
  if (isApplyingConfig_) {
    co_return common::InternalError::create("Config is already being applied");
  }
  isApplyingConfig_ = true;
  const common::OwnerToken::Watch alive = owner_.watch();
  // Clears the flag on every way out, including destruction of a suspended frame. The watch is
  // copied into the lambda because the manager itself may be gone by then.
  const common::ScopeExit clearFlag([this, alive] {
    if (alive.alive()) {
      isApplyingConfig_ = false;
    }
  });
  common::setLoggerLevel(next.debugLogsEnabled ? common::LogLevel::fine : common::LogLevel::info);
  common::logInfo("Applying new config to running services...");
  // Stored before the restarts because restartUdpRouter and the network handler read config, not
  // the argument.
  config = std::move(next);
  scope_.spawn(registrator->applyConfig(RegistratorConfig::from(config)));
  // Back to unknown, since the old reading was about the previous address. The next address list
  // then sets the value without announcing that the network is up or restarting the router a
  // second time.
  isNetworkAvailable_.reset();
  if (options_.applyHold) {
    co_await options_.applyHold();
  }

  auto routerError = co_await restartUdpRouter();
  // Published instead of returned, so the video gate is still brought up when the telemetry port
  // cannot be opened.
  if (routerError) {
    publish("Failed to initialize", routerError);
  }
  videoGateService->stop();
  auto gateError = co_await videoGateService->start(video_gate::VideoGateConfig::from(config));
  if (gateError) {
    publish("Failed to initialize", gateError);
  }
  common::logInfo("VideoGate started on port " + std::to_string(config.videoGatePort));
  common::logInfo("All services started with new config.");
  co_return nullptr;
}

common::Task<common::QxErrorPtr> ServiceManager::restartUdpRouter() {
  // applyConfig and restartAfterNetworkReturned can both get here. The second caller gets an error
  // instead of stopping a router that is halfway through its start.
  if (isRestartingUdpRouter_) {
    co_return common::InternalError::create("UDP service is already restarting");
  }
  isRestartingUdpRouter_ = true;
  const common::OwnerToken::Watch alive = owner_.watch();
  const common::ScopeExit clearFlag([this, alive] {
    if (alive.alive()) {
      isRestartingUdpRouter_ = false;
    }
  });
  // The old socket is given up first, so that a restart on an unchanged port does not compete with
  // itself.
  udpRouter_->stop();
  pylox::UDPConfig udpConfig;
  udpConfig.host = config.networkInterfaceIp;
  udpConfig.port = static_cast<int>(config.telemetryListenPort);
  auto error = co_await udpRouter_->start(udpConfig);
  if (error) {
    co_return error;
  }
  common::logInfo("UDP service restarted on " + udpConfig.host + ":" +
                  std::to_string(udpConfig.port));
  co_return nullptr;
}

void ServiceManager::onConfigChanged(const AppConfig& next) {
  // The coroutine takes its own copy of the configuration, because the notifier's reference need
  // not last beyond this callback while the apply goes on.
  scope_.spawn(applyPublishedConfig(next));
}

common::Task<void> ServiceManager::applyPublishedConfig(AppConfig next) {
  if (isApplyingConfig_) {
    // Stored and shown already: the apply under way takes the newest one up when it ends.
    pendingConfig_ = std::move(next);
    co_return;
  }
  auto error = co_await applyConfig(std::move(next));
  // Looped because further changes can arrive during each wait. The slot is emptied before the
  // apply starts, so a change made meanwhile is not lost, and error keeps only the last outcome.
  while (pendingConfig_) {
    AppConfig newest = std::move(*pendingConfig_);
    pendingConfig_.reset();
    error = co_await applyConfig(std::move(newest));
  }
  // A configuration replaced before it took effect has failed nothing the operator still sees.
  if (error) {
    publish("Failed to apply config", error);
  }
}

void ServiceManager::onGotoConfigChanged(const GotoConfig& next) {
  gotoConfig = next;
  // The service is handed the new rules as well; updating the member alone would serve only those
  // who read it through the settings source.
  gotoService->setConfig(next);
  common::logInfo("Flight rules updated.");
}

void ServiceManager::onControlsMappingChanged(const ControlsMapping& previous,
                                              const ControlsMapping& next) {
  if (next == previous) {
    return;
  }
  keyboardControlService->updateMapping(next);
  gamepadControlService->setMapping(next);
  common::logInfo("Controls mapping updated.");
}

void ServiceManager::handleNetworkInterfacesChanged(
    const common::AsyncValue<std::vector<std::string>>& value) {
  // Loading and failed refreshes leave the last known availability as it is, so a passing error in
  // listing the interfaces does not stop the router.
  if (value.isLoading()) {
    return;
  }
  if (const auto& error = value.error()) {
    common::logDebug("Failed to refresh network interfaces", error);
    return;
  }
  if (auto addresses = value.dataOnly()) {
    handleNetworkAddressesChanged(*addresses);
  }
}

void ServiceManager::handleNetworkAddressesChanged(const std::vector<std::string>& addresses) {
  // The apply under way has reset the availability and restarts the router itself; acting on a
  // list now could stop or start it in the middle of that.
  if (isApplyingConfig_) {
    return;
  }
  const std::string& address = config.networkInterfaceIp;
  // With no address or the wildcard the router is not tied to one interface, so no single
  // interface going away counts as an outage.
  if (address.empty() || address == "0.0.0.0") {
    isNetworkAvailable_ = true;
    return;
  }
  const bool available = std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  // Stores the new reading and compares it with the old one. Unknown to present does nothing,
  // present to absent stops the router, absent to present restarts it, and an unchanged reading
  // ends here. Unknown to absent also stops it.
  const std::optional<bool> previous = std::exchange(isNetworkAvailable_, available);
  if (previous == available) {
    return;
  }
  if (!available) {
    publish("Network is down",
            std::make_shared<const common::InternalError>("Network interface " + address +
                                                          " disappeared; stopping UDP service."));
    udpRouter_->stop();
    return;
  }
  // Only a return after a known absence restarts the router. On the first reading it has already
  // been through its start in applyConfig.
  if (previous.has_value()) {
    reportUserStr("Network is up: " + address);
    scope_.spawn(restartAfterNetworkReturned());
  }
}

common::Task<void> ServiceManager::restartAfterNetworkReturned() {
  auto error = co_await restartUdpRouter();
  if (error) {
    common::logError("Failed to restart UDP service", error);
  }
}

common::Task<common::QxErrorPtr> ServiceManager::initializeDroneFromStorage() {
  auto [drone, error] = co_await loadDroneFromStorage();
  if (error) {
    co_return error;
  }
  // Two layers: the result holds an optional, and an empty optional means no drone is stored,
  // which is a normal start and not an error.
  if (!drone->has_value()) {
    co_return nullptr;
  }
  auto initError = co_await initializeDrone(std::move(**drone));
  co_return initError;
}

common::Task<common::Result<std::optional<RegisteredDrone>>>
ServiceManager::loadDroneFromStorage() {
  auto [drones, error] = co_await droneStorageService->getAllDronesFromDb();
  if (error) {
    co_return error;
  }
  if (!drones) {
    co_return common::InternalError::create("Error loading drones from storage");
  }
  // The station works with one drone and has no way to choose between several, so the stored ones
  // are cleared and this start fails. Once they are cleared, the next start finds none and goes on
  // to an empty station.
  if (drones->size() > 1) {
    (void)co_await droneStorageService->clear();
    co_return common::InternalError::create("More than one drone found in database");
  }
  if (drones->empty()) {
    co_return std::optional<RegisteredDrone>();
  }
  co_return std::optional<RegisteredDrone>(std::move(drones->front()));
}

common::Result<std::shared_ptr<DroneManager>> ServiceManager::createDroneManager(
    const RegisteredDrone& drone) {
  const std::string node = drone.node.toString();
  if (drone.encryptionKey.empty()) {
    common::logInfo("Drone " + node + " has empty encryption key, skipping");
    return common::InternalError::create("Invalid encryption key");
  }
  common::logInfo("Creating transport for node " + node);
  auto [cipher, cipherError] = pylox::AesGcmCipher::fromHexKey(drone.encryptionKey);
  if (cipherError) {
    return cipherError;
  }
  // The result and the cipher pointer inside it are checked separately, because the encryptor
  // below takes the cipher over without a further test.
  if (!cipher || !*cipher) {
    return common::InternalError::create("Failed to create drone cipher");
  }
  // Ownership runs inwards: the manager takes the controller, the controller the transport, and
  // the transport its encryptor and guarantor. The router is only referred to, so it must outlive
  // the drone.
  auto transport = std::make_unique<pylox::Transport>(
      std::make_shared<const pylox::QXPacketEncryptor>(std::move(*cipher)),
      std::make_unique<pylox::Guarantor>(), common::NodeAddress(config.manetAddress), drone.node,
      *udpRouter_);
  auto controller = std::make_unique<DroneController>(drone.node, std::move(transport));
  auto manager = DroneManager::create(drone, std::move(controller), *flightDbService);
  // The handler is attached before the manager is returned, so the arming edge is already being
  // watched when the drone becomes active.
  configureFlightController(manager->flightController());
  return manager;
}

void ServiceManager::configureFlightController(FlightController& flightController) {
  flightController.addHandler([this](std::optional<DroneState> previous, DroneState current) {
    return onArmedEdge(std::move(previous), std::move(current));
  });
}

common::Task<common::QxErrorPtr> ServiceManager::onArmedEdge(std::optional<DroneState> previous,
                                                             DroneState current) {
  // The handler captures this and may still be called during shutdown, when manualControlActor is
  // disposed and must not be started again.
  if (disposing_) {
    co_return nullptr;
  }
  const bool wasArmed = armedIn(previous);
  const bool isArmed = armedIn(current);
  // Acts on changes only: armed to armed and disarmed to disarmed do nothing, so repeated status
  // messages do not restart manual control.
  if (!wasArmed && isArmed) {
    manualControlActor->start();
  } else if (wasArmed && !isArmed) {
    manualControlActor->stop();
    // The status is tested again because disarming can also mean that the status was lost, and
    // then there are no error flags to read.
    if (current.status &&
        current.status->errorFlags.has(korvesta::VehicleErrorFlags::kRpmOutOfRange)) {
      reportUserErrorStr("RPM out of range");
    }
  }
  co_return nullptr;
}

common::Task<common::QxErrorPtr> ServiceManager::initializeDrone(RegisteredDrone drone) {
  auto [created, error] = createDroneManager(drone);
  if (error) {
    co_return error;
  }
  std::shared_ptr<DroneManager> manager = std::move(*created);
  cameraControlActor->start(manager->controller());
  cameraTargetService->start(manager->controller());
  // If the video cannot be attached, the two camera services started above are stopped and the
  // manager is disposed, so a failed attempt leaves no active drone behind.
  if (auto videoError = attachVideoStream(drone)) {
    cameraControlActor->stop();
    cameraTargetService->stop();
    manager->dispose();
    co_return videoError;
  }
  deviceDescriptionRequester->start(manager->controller());
  // Published last, so whoever reacts to the new active drone finds its camera services, video
  // stream and description request already set up.
  activeDroneManager.set(std::move(manager));
  co_return nullptr;
}

common::QxErrorPtr ServiceManager::attachVideoStream(const RegisteredDrone& drone) {
  const std::string& key = drone.encryptionKey;
  // QByteArray::fromHex skips characters that are not hexadecimal, so a damaged key would quietly
  // become a shorter one. An odd length, such as three digits, is refused too, since two digits
  // make one byte.
  if (key.size() % 2 != 0 || !isPlainHexKey(key)) {
    return common::InternalError::create("Invalid hexadecimal text in the drone's key");
  }
  const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(key));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  // The span only views bytes, which therefore has to stay alive until addStream returns.
  if (auto error = videoGateService->addStream(
          drone.node, kDroneVideoStream,
          std::span<const std::uint8_t>(data, static_cast<std::size_t>(bytes.size())))) {
    return error;
  }
  auto stream = videoGateService->getVideoStream(drone.node, kDroneVideoStream);
  if (!stream) {
    return common::InternalError::create("Failed to attach video stream");
  }
  // The previous drone's source is dropped before the new one is added. Adding runs in the
  // background, so a slow player does not hold up the drone's control link.
  droneVideoController->clearDataSource();
  scope_.spawn(droneVideoController->addDataSource(std::move(*stream)));
  return nullptr;
}

void ServiceManager::stopDroneServices() {
  // Stopped and not disposed, because the same objects serve the next drone: initializeDrone
  // starts the camera services again, and the next arming edge starts manual control.
  manualControlActor->stop();
  cameraControlActor->stop();
  cameraTargetService->stop();
}

void ServiceManager::renewRequester() {
  // The old requester goes first, so that a late answer from the previous drone cannot overwrite
  // the loading state set next. The new one stays idle until initializeDrone starts it.
  deviceDescriptionRequester->dispose();
  devicesDescription.set(DevicesDescription::loading());
  deviceDescriptionRequester = std::make_unique<DeviceDescriptionRequester>(devicesDescription);
}

std::shared_ptr<ServiceManager::TurnRequest> ServiceManager::requestTurn() {
  auto request = std::make_shared<TurnRequest>();
  // Runs without suspending, so places in the line follow the order of the calls. The turn is
  // taken at once when it is free, and otherwise the request joins the end of the queue.
  if (!turnTaken_) {
    turnTaken_ = true;
    request->holds = true;
  } else {
    turnQueue_.push_back(request);
  }
  return request;
}

common::Task<void> ServiceManager::waitTurn(std::shared_ptr<TurnRequest> request) {
  if (request->holds) {
    co_return;
  }
  // The completer is copied into the frame; copies share one state, so completing the one in the
  // request wakes this wait.
  const common::Completer<void> granted = request->granted;
  co_await granted;
}

void ServiceManager::releaseTurn(const std::shared_ptr<TurnRequest>& request) {
  // A caller that ended while still waiting only leaves the queue. With A holding and B and C
  // waiting, B's end removes B, and A's end then passes the turn to C.
  if (!request->holds) {
    std::erase(turnQueue_, request);
    return;
  }
  request->holds = false;
  turnTaken_ = false;
  if (turnQueue_.empty()) {
    return;
  }
  std::shared_ptr<TurnRequest> next = std::move(turnQueue_.front());
  turnQueue_.pop_front();
  // The turn is marked as taken before the waiter is completed, so a waiter that resumes at once
  // already holds it, and no newcomer can slip in between.
  turnTaken_ = true;
  next->holds = true;
  next->granted.complete();
}

common::Task<bool> ServiceManager::onDroneRegistered(RegisteredDrone drone) {
  if (disposing_) {
    co_return false;
  }
  auto request = requestTurn();
  // Created before the wait, so a coroutine destroyed while queued gives up its place instead of
  // blocking everyone behind it.
  const LifecycleTurn turn(*this, request);
  co_await waitTurn(request);
  // Asked again because shutdown may have begun while this hand-off was waiting for its turn.
  if (disposing_) {
    co_return false;
  }
  auto stored = co_await handOffInTurn(std::move(drone));
  co_return stored;
}

common::Task<bool> ServiceManager::handOffInTurn(RegisteredDrone drone) {
  // One transaction: a failed write must not leave the station with no drone stored.
  auto saveError = co_await droneStorageService->replaceAllWith(drone);
  if (saveError) {
    publish("Failed to save drone information.", saveError);
    co_return false;
  }
  common::logInfo("Saved registered drone to SQLite (ID: " + drone.node.toString() + ")");
  // Still true: the drone is saved, and initializeDroneFromStorage brings it up at the next start.
  if (disposing_) {
    co_return true;
  }
  // The old drone is detached from everything before it is disposed: the requester, the camera and
  // manual control services, its video stream and the active slot. The local pointer keeps it
  // alive after the slot is emptied.
  if (std::shared_ptr<DroneManager> old = activeDroneManager.value()) {
    renewRequester();
    stopDroneServices();
    videoGateService->removeStream(old->nodeAddress(), kDroneVideoStream);
    activeDroneManager.set(nullptr);
    old->dispose();
  }
  auto error = co_await initializeDrone(std::move(drone));
  // A failed connection is published, but the answer stays true, since the registration itself has
  // been stored.
  if (error) {
    publish("Failed to register new drone.", error);
  }
  co_return true;
}

common::Task<common::QxErrorPtr> ServiceManager::unregister(common::NodeAddress address) {
  auto request = requestTurn();
  // Shares the line with onDroneRegistered, so a drone cannot be replaced by a hand-off halfway
  // through its removal.
  const LifecycleTurn turn(*this, request);
  co_await waitTurn(request);
  auto error = co_await unregisterInTurn(address);
  co_return error;
}

common::Task<common::QxErrorPtr> ServiceManager::unregisterInTurn(common::NodeAddress address) {
  std::shared_ptr<DroneManager> manager = activeDroneManager.value();
  if (!manager || disposing_) {
    co_return common::InternalError::create("No active drone manager to unregister");
  }
  // The active drone may have changed while this call waited for its turn, so the address the
  // caller meant is compared with the present one.
  if (manager->nodeAddress() != address) {
    co_return common::InternalError::create("Active drone manager address mismatch");
  }
  // The drone is asked first and the station's side is untouched until it agrees. On an error the
  // connection and the stored record stay, and the operator can try again.
  auto eraseError = co_await manager->controller().unregister();
  if (eraseError) {
    co_return eraseError;
  }
  // Whatever replaced or closed the connection meanwhile is left alone.
  if (disposing_ || activeDroneManager.value() != manager) {
    co_return common::InternalError::create("Active drone manager address mismatch");
  }
  stopDroneServices();
  videoGateService->removeStream(address, kDroneVideoStream);
  // No attachVideoStream follows here to clear the player, as it does in a hand-off, so it is done
  // explicitly.
  droneVideoController->clearDataSource();
  deviceDescriptionRequester->dispose();
  activeDroneManager.set(nullptr);
  devicesDescription.set(DevicesDescription::loading());
  deviceDescriptionRequester = std::make_unique<DeviceDescriptionRequester>(devicesDescription);
  manager->dispose();

  auto targetError = co_await gotoTargetDbService->remove(address);
  // A leftover target is only reported, because stopping here would leave the drone in storage and
  // bring it back at the next start.
  if (targetError) {
    publish("Failed to clear GoTo target", targetError);
  }
  auto deleteError = co_await droneStorageService->deleteDrone(address);
  co_return deleteError;
}

common::Task<void> ServiceManager::dispose() {
  // Later callers wait for the first shutdown to finish instead of running a second one over
  // half-closed services.
  if (disposed_) {
    const common::Completer<void> first = *disposed_;
    co_await first;
    co_return;
  }
  disposed_.emplace();
  // A copy sharing the same state: completing it below wakes everyone who waits on disposed_.
  const common::Completer<void> done = *disposed_;
  // Set before the first suspension, so hand-offs, unregistrations and arming edges that resume
  // during shutdown see it and back out.
  disposing_ = true;
  co_await disposeInOrder();
  done.complete();
}

common::Task<void> ServiceManager::disposeInOrder() {
  // Cut first, so that no setting or network change restarts a service that is about to be closed.
  subscriptions_.clear();
  if (cameraTargetService) {
    cameraTargetService->stop();
  }
  if (keyboardControlService) {
    keyboardControlService->stop();
  }
  if (gamepadControlService) {
    gamepadControlService->stop();
  }
  if (cameraControlActor) {
    cameraControlActor->stop();
  }
  if (manualControlActor) {
    manualControlActor->dispose();
  }
  if (gotoService) {
    gotoService->dispose();
  }
  if (videoGateService) {
    videoGateService->stop();
  }
  deviceDescriptionRequester->dispose();
  devicesDescription.dispose();
  if (gamepadService) {
    co_await gamepadService->dispose();
  }
  if (droneVideoController) {
    co_await droneVideoController->stop();
  }
  // Closed after the input, camera and video services that act on it, but before the router its
  // transport sends through.
  if (const std::shared_ptr<DroneManager> drone = activeDroneManager.value()) {
    drone->dispose();
  }
  activeDroneManager.dispose();
  if (terrainCacheService) {
    terrainCacheService->dispose();
  }
  if (mapTileCacheService) {
    mapTileCacheService->dispose();
  }
  if (udpRouter_) {
    udpRouter_->dispose();
  }
  if (registrator) {
    co_await registrator->dispose();
  }
  // Last of all, after the services built on its stores have been shut down. An error on closing
  // is dropped, since nothing is left that could act on it.
  if (appDatabase) {
    (void)co_await appDatabase->close();
  }
}

ServiceManager& serviceManager() {
  // An installed manager takes precedence, and the process-wide one is not even constructed until
  // a call finds none installed.
  if (ServiceManager* manager = installed()) {
    return *manager;
  }
  // Never destroyed: after a failed start-up nobody releases the services, and tearing them down
  // during static destruction, behind the application's back, would be unsafe.
  alignas(ServiceManager) static std::byte storage[sizeof(ServiceManager)];
  // The manager is built in place in static storage, so no destructor is registered for it. The
  // static pointer makes the construction happen once, even when several threads make the first
  // call.
  static ServiceManager* const processManager = std::construct_at(reinterpret_cast<ServiceManager*>(
      storage));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  return *processManager;
}

// Takes no ownership: the caller keeps the manager alive while it is installed, and passing null
// makes serviceManager fall back to the process-wide one.
void installServiceManager(ServiceManager* manager) noexcept { installed() = manager; }

}  // namespace lumvane
