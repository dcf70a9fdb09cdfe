/*
 * Builds the station's services in dependency order and takes them down in a fixed order. Start-up
 * opens the database, loads or seeds the stored settings, then creates the network, video and
 * input services, and connects the stored drone last, once the configuration has been applied. The
 * first error ends start-up and comes back as a message for the user, except a failure to apply
 * the configuration, which is only logged. Services built before an error stay in place, so
 * teardown checks most pointers before using them. Teardown runs once, and later callers wait for
 * that same run.
 */
#include "lumvane/app/service_manager/service_manager.h"

#include <QDir>

#include <algorithm>
#include <utility>

#include "common/logger/logger.h"
#include "lumvane/app/providers/device_description_requester.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/goto_service/goto_service.h"
#include "lumvane/manual_controls/camera_actor_controls.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/manual_controls/gamepad_control_service.h"
#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/controls_mapping_db_service.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "lumvane/storage/stores/goto_config_db_service.h"
#include "lumvane/storage/stores/goto_target_db_service.h"
#include "lumvane/storage/stores/settings_source.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/terrain/terrain_cache_service.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/player/live_player_module.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

namespace {

common::QxErrorPtr userError(std::string message, common::QxErrorPtr cause) {
  return common::UserError::create(std::move(message), std::move(cause));
}

struct DataFolders {
  std::string terrain;
  std::string map;
  std::string nonceMemory;
};

// Makes the tile folders and the drones' nonce memory folder in the application's data folder
// and gives their paths.
common::QxErrorPtr prepareDataFolders(const FolderFinder& findFolder, DataFolders& folders) {
  // The error is looked at first, since the folder is only dereferenced after a successful lookup.
  auto [folder, error] = findFolder();
  if (error) {
    return error;
  }
  const QDir base(QString::fromStdString(*folder));
  folders.terrain = base.filePath(QStringLiteral("terrain_tiles")).toStdString();
  folders.map = base.filePath(QStringLiteral("map_tiles")).toStdString();
  folders.nonceMemory = base.filePath(QStringLiteral("nonce_memory")).toStdString();
  // Stops at the first folder that cannot be made. All three paths are filled in by then, so a
  // caller has to go by the returned error and not by the paths.
  for (const std::string* path : {&folders.terrain, &folders.map, &folders.nonceMemory}) {
    if (auto folderError = makeOwnerOnlyFolders(*path)) {
      return folderError;
    }
  }
  return nullptr;
}

// Holds a stored value to the range its settings screen takes and says so once when it was outside:
// a hand-edited row could hold anything (a flight-log buffer size the recorder would allocate, a
// registration window that never ends).
void holdToScreensRange(std::int64_t& value, std::int64_t low, std::int64_t high,
                        const std::string& name, const std::string& unit) {
  // Kept apart because the clamp overwrites the value and the log line needs both numbers. With
  // limits 1 to 4096, a stored 9000 becomes 4096 and is logged, while a stored 4096 passes
  // silently, as both ends are allowed. The low limit must not exceed the high one, or std::clamp
  // is undefined.
  const std::int64_t stored = value;
  value = std::clamp(stored, low, high);
  if (value != stored) {
    common::logInfo(common::lcUi(), "Stored " + name + " " + std::to_string(stored) + " " + unit +
                                        " is outside " + std::to_string(low) + " to " +
                                        std::to_string(high) + " " + unit + "; using " +
                                        std::to_string(value) + " " + unit);
  }
}

constexpr std::int64_t kMinLogBufferSizeMb = 1;
constexpr std::int64_t kMaxLogBufferSizeMb = 4096;

// Works on its own copy and leaves the database row as it was, so an out-of-range row is corrected
// and logged again at the next start. The station address is not adjusted here; init refuses a bad
// one instead.
AppConfig heldToScreensRanges(AppConfig config) {
  holdToScreensRange(config.logBufferSizeMb, kMinLogBufferSizeMb, kMaxLogBufferSizeMb,
                     "flight-log buffer size", "MiB");
  holdToScreensRange(config.registratorDefaultTimeout, AppConfig::kMinRegistratorTimeout,
                     AppConfig::kMaxRegistratorTimeout, "registrator timeout", "s");
  return config;
}

}  // namespace

// The settings notifiers' view of the services: the records loaded and the stores.
class ServiceManager::Settings final : public SettingsSource {
 public:
  // Keeps a reference, so the services must outlive this object. The getters below hand out the
  // live members, not a snapshot from the time of construction.
  explicit Settings(StationServices& services) : services_(services) {}

  [[nodiscard]] const AppConfig& config() const override { return services_.config; }
  [[nodiscard]] const ControlsMapping& initialControlsMapping() const override {
    return services_.initialControlsMapping;
  }
  [[nodiscard]] const GotoConfig& gotoConfig() const override { return services_.gotoConfig; }
  // The three store getters dereference their pointers unchecked. That holds because init creates
  // the stores before it installs this object as the settings source.
  [[nodiscard]] AppConfigDbService& appConfigDbService() override {
    return *services_.appConfigDbService;
  }
  [[nodiscard]] ControlsMappingDbService& controlsMappingDbService() override {
    return *services_.controlsMappingDbService;
  }
  [[nodiscard]] GotoConfigDbService& gotoConfigDbService() override {
    return *services_.gotoConfigDbService;
  }

 private:
  StationServices& services_;
};

// Members are initialised in declaration order, so options_ has to be declared before configs_,
// which reads applyHold from it. The constructor's own parameter has been moved from by then.
ServiceManager::ServiceManager(ServiceManagerOptions options)
    : options_(std::move(options)), drones_(*this), configs_(*this, options_.applyHold) {
  networkAddressFetch = options_.fetchNetworkAddresses;
  // Filled in before init passes the factory to the video controller, so the controller gets a
  // callable one even when the options carry none.
  if (!options_.playerFactory) {
    options_.playerFactory = video_gate::makeModuleLivePlayer;
  }
}

ServiceManager::~ServiceManager() {
  // Set only once init has got as far as installing the source; otherwise there is nothing of this
  // manager's to take back. Without this step the installed pointer would dangle after settings_
  // is destroyed.
  if (settings_) {
    installSettingsSource(nullptr);
  }
}

// Called at the very start of init, when most service pointers are still empty. What the container
// hands out therefore becomes usable only as init fills them in.
void ServiceManager::provideTo(common::ProviderContainer& container) {
  provideStationServices(container, *this, &drones_);
}

// Gives an empty string when there is no database object or it has no path yet, so the error
// messages can be built at any stage of start-up.
std::string ServiceManager::databasePath() const {
  return appDatabase && appDatabase->dbPath() ? *appDatabase->dbPath() : std::string();
}

// The text must come without a closing full stop, because the advice is appended to it: "Failed to
// load controls mapping" turns into "Failed to load controls mapping. If this happened after an
// update...".
common::QxErrorPtr ServiceManager::migrationError(const std::string& text,
                                                  const common::QxErrorPtr& cause) const {
  return userError(text +
                       ". If this happened after an update or schema change, close the app, "
                       "delete db file at " +
                       databasePath() + ", and start again.",
                   cause);
}

// Reads the address from the config member, so the loaded record must already be stored there. The
// cause is created here because no lower layer failed: the row was read correctly and only its
// value is unusable.
common::QxErrorPtr ServiceManager::stationAddressError() const {
  const std::string stored = std::to_string(config.manetAddress);
  return userError(
      "Failed to load application configuration: the station address (manet_address) " + stored +
          " is outside 0 to " + std::to_string(AppConfig::kMaxManetAddress) +
          ". Correct it in the table app_config of " + databasePath() +
          ", or delete that row to start with the default configuration.",
      common::InternalError::create("manet_address " + stored + " is out of range"));
}

// Gives narrower advice than migrationError: only the drone's row has to go, so the user's
// settings and other records survive.
common::QxErrorPtr ServiceManager::lostWrappingKeyError(const MissingWrappingKeyError& lost,
                                                        const common::QxErrorPtr& cause) const {
  return userError(
      "Failed to initialize drone storage: the stored drone's link key cannot be "
      "read, since its wrapping key (" +
          lost.keyPlace() +
          ") is missing. Put that back, or remove the stored drone from the table "
          "registered_drones of " +
          databasePath() +
          " and register the drone again; nothing else in the database needs to go.",
      cause);
}

// The container is held by reference across every suspension and used again at the end, so it must
// outlive the returned task.
common::Task<common::QxErrorPtr> ServiceManager::init(common::ProviderContainer& container) {
  provideTo(container);
  // Stored in the member before it is initialised, so that a failure message can look up the
  // database path through it.
  appDatabase = std::make_unique<AppDatabase>(options_.dataFolder, readBundledAsset);
  auto databaseError = co_await appDatabase->initialize();
  if (databaseError) {
    co_return migrationError("Failed to initialize local database", databaseError);
  }

  const std::shared_ptr<AsyncDatabase> db = appDatabase->database();
  appConfigDbService = std::make_unique<AppConfigDbService>(db);
  controlsMappingDbService = std::make_unique<ControlsMappingDbService>(db);
  terrainSectorDbService = std::make_unique<TerrainSectorDbService>(db);
  gotoTargetDbService = std::make_unique<GotoTargetDbService>(db);
  gotoConfigDbService = std::make_unique<GotoConfigDbService>(db);
  // The drone store below shares this protector, but it is opened only later, in prepareDrones,
  // before the store is initialised.
  protector_ = options_.protectorFactory();
  droneStorageService =
      std::make_unique<DroneStorageService>(std::make_shared<DroneCache>(), db, protector_);
  flightDbService = std::make_unique<FlightDbService>(db);

  auto [loadedConfig, configError] = co_await loadOrSeedConfig();
  if (configError) {
    co_return migrationError("Failed to load application configuration", configError);
  }
  // Moved into the member before the range check, because stationAddressError reads it from there.
  config = std::move(*loadedConfig);
  if (config.manetAddress < 0 || config.manetAddress > AppConfig::kMaxManetAddress) {
    // Clamped, it would be another node's address.
    co_return stationAddressError();
  }

  auto [mapping, mappingError] = co_await controlsMappingDbService->getMapping();
  if (mappingError) {
    co_return migrationError("Failed to load controls mapping", mappingError);
  }
  // With no stored mapping the defaults are used in memory only. The two configurations differ:
  // their defaults are also written to the database.
  initialControlsMapping = mapping ? std::move(*mapping) : ControlsMapping::defaults();

  auto [loadedGotoConfig, gotoError] = co_await loadOrSeedGotoConfig();
  if (gotoError) {
    co_return migrationError("Failed to load flight rules configuration", gotoError);
  }
  gotoConfig = std::move(*loadedGotoConfig);
  // Installed only after all three records are loaded and their stores exist, so nobody reading
  // through it meets a half-filled state.
  settings_ = std::make_unique<Settings>(*this);
  installSettingsSource(settings_.get());

  DataFolders folders;
  if (auto folderError = prepareDataFolders(options_.dataFolder, folders)) {
    co_return userError("Failed to prepare application data directories", folderError);
  }
  drones_.setNonceMemoryFolder(folders.nonceMemory);

  // Created ahead of the goto service, which is given a reference to it.
  terrainCacheService = std::make_unique<TerrainCacheService>(folders.terrain);
  gotoService = std::make_unique<GotoService>(*terrainCacheService, *gotoTargetDbService,
                                              activeDroneManager, gotoConfig);
  mapTileCacheService = std::make_unique<MapTileCacheService>(folders.map);
  udpRouter = std::make_unique<pylox::UDPRouter>(false);

  auto dronesError = co_await prepareDrones();
  // A null error casts to a null pointer, so success falls through both checks. The missing key is
  // tested first because the general message below would tell the user to delete the whole
  // database.
  if (const auto* lost = dynamic_cast<const MissingWrappingKeyError*>(dronesError.get())) {
    co_return lostWrappingKeyError(*lost, dronesError);
  }
  if (dronesError) {
    co_return migrationError("Failed to initialize drone storage", dronesError);
  }

  RegistratorOptions registratorOptions;
  registratorOptions.offerTarget = options_.offerTarget;
  // The callback captures this manager, so the registrator must not call it after the manager is
  // gone; teardown waits for the registrator's dispose. The returned task tells the registrator
  // whether the drone was stored.
  registrator = std::make_unique<Registrator>(
      [this](RegisteredDrone drone) { return drones_.onDroneRegistered(std::move(drone)); },
      std::move(registratorOptions));
  // One notifier is shared by the gate service, the video controller and the camera actor further
  // down, so it has to exist before them.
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

  // Receives the holder of the active drone rather than a drone, since none has been connected at
  // this point.
  manualControlActor = std::make_unique<ManualControlActor>(activeDroneManager);
  cameraControlActor = std::make_unique<CameraControlActor>(
      CameraControlActor::CameraStateSource::fromNotifier(*cameraStateNotifier));
  cameraTargetService = std::make_unique<CameraTargetService>(*terrainCacheService);
  cameraActorControls = std::make_unique<CameraActorControls>(*cameraControlActor);
  gamepadControlService =
      std::make_unique<GamepadControlService>(*cameraActorControls, *manualControlActor);
  keyboardControlService = std::make_unique<KeyboardControlService>(*manualControlActor);
  // Both input services get the mapping before they start, so the first key or gamepad event is
  // already read with the user's own assignments.
  keyboardControlService->updateMapping(initialControlsMapping);
  gamepadControlService->setMapping(initialControlsMapping);
  keyboardControlService->start();
  gamepadControlService->start(gamepadService->events());

  // Runs before the stored drone is connected. A failure here does not end start-up.
  auto applyError = co_await configs_.apply(config);
  if (applyError) {
    common::logQxError(common::lcUi(), applyError);
  }

  auto droneError = co_await drones_.connectStored();
  if (droneError) {
    // The way out of a stored drone that cannot be brought up is the database's.
    co_return migrationError("Failed to initialize registered drone", droneError);
  }

  // Reached only when everything before it succeeded, so a start-up that failed never begins
  // watching for changes.
  configs_.watch(container);
  // Recording runs from start-up, on the restored drone's link already.
  (void)container.read(ulgLogServiceProvider);
  co_return nullptr;
}

// Opens the protector first, since the store initialised next depends on it. Errors are passed on
// unwrapped, because init recognises the missing wrapping key by the error's type.
common::Task<common::QxErrorPtr> ServiceManager::prepareDrones() {
  auto protectorError = co_await protector_->openExisting();
  if (protectorError) {
    co_return protectorError;
  }
  auto error = co_await droneStorageService->initialize();
  co_return error;
}

// A read error is returned and never taken for an empty table, so defaults cannot overwrite a row
// that merely failed to load. Only a successful read without a row seeds the defaults, and a
// failed save is an error too.
common::Task<common::Result<AppConfig>> ServiceManager::loadOrSeedConfig() {
  auto [stored, readError] = co_await appConfigDbService->getConfig();
  if (readError) {
    co_return readError;
  }
  if (stored) {
    co_return heldToScreensRanges(std::move(*stored));
  }
  auto saveError = co_await appConfigDbService->saveConfig(AppConfig::defaults());
  if (saveError) {
    co_return saveError;
  }
  co_return AppConfig::defaults();
}

// Follows the same steps as loadOrSeedConfig, but a stored record is returned as it is, without
// range limits.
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

common::Task<void> ServiceManager::dispose() {
  if (disposed_) {
    // A later call waits on a copy of the first call's completer. Copies share one completion, so
    // completing the first caller's copy releases everyone waiting.
    const common::Completer<void> first = *disposed_;
    co_await first;
    co_return;
  }
  // Set before the first suspension, so a second call arriving during teardown finds it and does
  // not start another run.
  disposed_.emplace();
  const common::Completer<void> done = *disposed_;
  drones_.close();
  co_await disposeInOrder();
  done.complete();
}

// Goes from the input side towards the network and storage. The null checks are needed because
// init can end at several points, leaving later services uncreated.
common::Task<void> ServiceManager::disposeInOrder() {
  configs_.stopWatching();
  if (cameraTargetService) {
    cameraTargetService->stop();
  }
  // The keyboard and gamepad services stop before the two actors they drive, so no input reaches
  // an actor that has already been shut down.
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
  // Its events feed the gamepad control service, which was stopped above, so the source goes after
  // its consumer.
  if (gamepadService) {
    co_await gamepadService->dispose();
  }
  // Waited for before the drone is disposed, so the video has stopped by the time the drone's link
  // goes.
  if (droneVideoController) {
    co_await droneVideoController->stop();
  }
  drones_.saveNonceMemoryLast();
  // The local shared pointer keeps the drone alive throughout its dispose. It is null when no
  // drone is connected, and the holder itself is disposed only afterwards.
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
  if (udpRouter) {
    udpRouter->dispose();
  }
  if (registrator) {
    co_await registrator->dispose();
  }
  // Closed last, after the services that use its stores and after the registrator, whose hand-off
  // stores a drone. The result is dropped, so dispose reports no failure to its callers.
  if (appDatabase) {
    (void)co_await appDatabase->close();
  }
}

}  // namespace lumvane
