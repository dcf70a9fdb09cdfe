#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/async/observable.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/node/node_address.h"
#include "common/state/async_value.h"
#include "common/state/provider_container.h"
#include "korvesta/types/manet/devices.h"
#include "lumvane/app/services/map_tile_cache_service.h"
#include "lumvane/flight/drone_manager.h"
#include "lumvane/goto_service/goto_service.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/manual_controls/gamepad_control_service.h"
#include "lumvane/manual_controls/gamepad_events_service.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/manual_controls/manual_control_actor.h"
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
#include "lumvane/terrain/terrain_cache_service.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

// The process's long-lived services. Screens, notifiers and providers reach services only through
// these fields. Every service field is set once, by `init`; until then it is null, which also lets
// a test fill only the fields it needs on a default-constructed instance and install it.
class ServiceManager {
 public:
  using DevicesDescription = common::AsyncValue<korvesta::VehicleDevicesDescription>;

  ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;
  ~ServiceManager();

  // Starts every service; null when all started, else the user error of the first failed step.
  common::Task<common::QxErrorPtr> init(common::ProviderContainer& container);
  // Stops and releases every service, the database last; reports no failure.
  common::Task<void> dispose();
  common::Task<common::QxErrorPtr> unregister(common::NodeAddress address);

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
  ControlsMapping initialControlsMapping;

 private:
  std::unique_ptr<pylox::UDPRouter> udpRouter_;
  std::vector<common::Subscription> subscriptions_;
  bool isApplyingConfig_ = false;
  std::optional<bool> isNetworkAvailable_;
  bool isRestartingUdpRouter_ = false;
};

// The installed instance, or the process's own, made on first use.
[[nodiscard]] ServiceManager& serviceManager();
// Makes `serviceManager()` return `manager` (nullptr: the process's own again). Loop thread only;
// tests install a hand-filled instance for their duration.
void installServiceManager(ServiceManager* manager) noexcept;

}  // namespace lumvane
