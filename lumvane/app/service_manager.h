#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/async/observable.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/lifetime/owner_token.h"
#include "common/node/node_address.h"
#include "common/state/async_value.h"
#include "common/state/provider_container.h"
#include "korvesta/types/manet/devices.h"
#include "lumvane/app/device_description_requester.h"
#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/flight/drone_manager.h"
#include "lumvane/goto_service/goto_service.h"
#include "lumvane/manual_controls/camera_actor_controls.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/manual_controls/gamepad_control_service.h"
#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/protection/data_protector.h"
#include "lumvane/registrator/registrator.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/entities/app_config.h"
#include "lumvane/storage/entities/controls_mapping.h"
#include "lumvane/storage/entities/goto_config.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/controls_mapping_db_service.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "lumvane/storage/stores/goto_config_db_service.h"
#include "lumvane/storage/stores/goto_target_db_service.h"
#include "lumvane/storage/stores/settings_source.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/support/app_support_folder.h"
#include "lumvane/terrain/terrain_cache_service.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

// What the station takes from its surroundings; tests put their own in place of each.
struct ServiceManagerOptions {
  // The folder of "app.db" and the tile folders.
  FolderFinder dataFolder = appSupportFolder;
  // The protector of the drones' link keys.
  std::function<std::unique_ptr<DataProtector>()> protectorFactory = createSystemDataProtector;
  OfferTarget offerTarget = OfferTarget::broadcast();
  // The video player; the live player when empty.
  video_gate::DroneVideoController::PlayerFactory playerFactory;
  // The local addresses the network watch polls.
  NetworkAddressFetch fetchNetworkAddresses = [] { return lumvane::fetchNetworkAddresses(); };
  // Awaited by every configuration apply before it restarts the sockets; lets a test hold an
  // apply open. None by default.
  std::function<common::Task<void>()> applyHold;
};

// The process's long-lived services. Screens, notifiers and providers reach services only through
// these fields. Every service field is set once, by `init`; until then it is null, which also lets
// a test fill only the fields it needs on a default-constructed instance and install it.
class ServiceManager {
 public:
  using DevicesDescription = common::AsyncValue<korvesta::VehicleDevicesDescription>;

  explicit ServiceManager(ServiceManagerOptions options = {});
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;
  ~ServiceManager();

  // Starts every service; null when all started, else the user error of the first failed step.
  // Call once; services made before a failed step stay as they are.
  common::Task<common::QxErrorPtr> init(common::ProviderContainer& container);
  // Stops and releases every service, the database last; reports no failure. A second call
  // waits for the first.
  common::Task<void> dispose();
  // Erases the drone's registration on the drone, then forgets it here.
  common::Task<common::QxErrorPtr> unregister(common::NodeAddress address);
  // The registrator's hand-off of a newly registered drone: stores it in place of the stored
  // one and connects to it. Completes with whether the drone was stored; failures are published.
  common::Task<bool> onDroneRegistered(RegisteredDrone drone);

  [[nodiscard]] const NetworkAddressFetch& networkAddressFetch() const noexcept {
    return options_.fetchNetworkAddresses;
  }
  // The drone link's socket, shared by every drone connection; null before `init` made it.
  [[nodiscard]] const pylox::UDPRouter* udpRouter() const noexcept { return udpRouter_.get(); }

  std::unique_ptr<AppDatabase> appDatabase;
  std::unique_ptr<AppConfigDbService> appConfigDbService;
  std::unique_ptr<ControlsMappingDbService> controlsMappingDbService;
  std::unique_ptr<TerrainSectorDbService> terrainSectorDbService;
  std::unique_ptr<DroneStorageService> droneStorageService;
  std::unique_ptr<FlightDbService> flightDbService;
  std::unique_ptr<GotoTargetDbService> gotoTargetDbService;
  std::unique_ptr<ManualControlActor> manualControlActor;
  std::unique_ptr<GamepadEventsService> gamepadService;
  std::unique_ptr<GamepadControlService> gamepadControlService;
  std::unique_ptr<KeyboardControlService> keyboardControlService;
  std::unique_ptr<video_gate::DroneVideoController> droneVideoController;
  std::unique_ptr<CameraControlActor> cameraControlActor;
  std::unique_ptr<CameraTargetService> cameraTargetService;
  std::unique_ptr<TerrainCacheService> terrainCacheService;
  std::unique_ptr<MapTileCacheService> mapTileCacheService;
  std::unique_ptr<GotoService> gotoService;
  std::unique_ptr<Registrator> registrator;
  std::unique_ptr<video_gate::VideoGateService> videoGateService;
  std::unique_ptr<video_gate::CameraStateNotifier> cameraStateNotifier;
  std::unique_ptr<GotoConfigDbService> gotoConfigDbService;
  GotoConfig gotoConfig;
  AppConfig config;
  common::Observable<std::shared_ptr<DroneManager>> activeDroneManager;
  common::Observable<DevicesDescription> devicesDescription;
  // Writes into `devicesDescription`; replaced whenever the connection goes away.
  std::unique_ptr<DeviceDescriptionRequester> deviceDescriptionRequester;
  ControlsMapping initialControlsMapping;

 private:
  class Settings;
  class LifecycleTurn;
  struct TurnRequest;

  [[nodiscard]] common::QxErrorPtr migrationError(const std::string& text,
                                                  const common::QxErrorPtr& cause) const;
  common::Task<common::Result<AppConfig>> loadOrSeedConfig();
  common::Task<common::Result<GotoConfig>> loadOrSeedGotoConfig();
  common::Task<common::QxErrorPtr> prepareDrones();

  common::Task<common::QxErrorPtr> applyConfig(AppConfig next);
  common::Task<common::QxErrorPtr> restartUdpRouter();
  void onConfigChanged(const AppConfig& next);
  common::Task<void> applyPublishedConfig(AppConfig next);
  void onGotoConfigChanged(const GotoConfig& next);
  void onControlsMappingChanged(const ControlsMapping& previous, const ControlsMapping& next);
  void handleNetworkInterfacesChanged(const common::AsyncValue<std::vector<std::string>>& value);
  void handleNetworkAddressesChanged(const std::vector<std::string>& addresses);
  common::Task<void> restartAfterNetworkReturned();

  common::Task<common::QxErrorPtr> initializeDroneFromStorage();
  common::Task<common::Result<std::optional<RegisteredDrone>>> loadDroneFromStorage();
  [[nodiscard]] common::Result<std::shared_ptr<DroneManager>> createDroneManager(
      const RegisteredDrone& drone);
  void configureFlightController(FlightController& flightController);
  common::Task<common::QxErrorPtr> onArmedEdge(std::optional<DroneState> previous,
                                               DroneState current);
  common::Task<common::QxErrorPtr> initializeDrone(RegisteredDrone drone);
  [[nodiscard]] common::QxErrorPtr attachVideoStream(const RegisteredDrone& drone);
  void stopDroneServices();
  void renewRequester();
  common::Task<common::QxErrorPtr> unregisterInTurn(common::NodeAddress address);
  common::Task<bool> handOffInTurn(RegisteredDrone drone);

  // Hand-offs and unregistrations run one at a time, in call order.
  common::Task<void> waitTurn(std::shared_ptr<TurnRequest> request);
  [[nodiscard]] std::shared_ptr<TurnRequest> requestTurn();
  void releaseTurn(const std::shared_ptr<TurnRequest>& request);

  common::Task<void> disposeInOrder();

  ServiceManagerOptions options_;
  std::shared_ptr<DataProtector> protector_;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<CameraActorControls> cameraActorControls_;
  std::unique_ptr<pylox::UDPRouter> udpRouter_;
  std::vector<common::Subscription> subscriptions_;
  bool isApplyingConfig_ = false;
  std::optional<bool> isNetworkAvailable_;
  bool isRestartingUdpRouter_ = false;
  // The newest configuration published while an apply ran; applied once it ends.
  std::optional<AppConfig> pendingConfig_;
  std::deque<std::shared_ptr<TurnRequest>> turnQueue_;
  bool turnTaken_ = false;
  // Set when `dispose` begins: the armed edge no longer starts anything and lifecycle work that
  // resumes afterwards stops.
  bool disposing_ = false;
  std::optional<common::Completer<void>> disposed_;
  common::OwnerToken owner_;
  common::TaskScope scope_;  // last: its tasks use the members above
};

// The installed instance, or the process's own, made on first use.
[[nodiscard]] ServiceManager& serviceManager();
// Makes `serviceManager()` return `manager` (nullptr: the process's own again). Loop thread only;
// tests install a hand-filled instance for their duration.
void installServiceManager(ServiceManager* manager) noexcept;

}  // namespace lumvane
