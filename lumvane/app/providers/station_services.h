#pragma once

#include <memory>

#include "common/async/observable.h"
#include "common/state/async_value.h"
#include "korvesta/types/manet/devices.h"
#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/storage/entities/app_config.h"
#include "lumvane/storage/entities/controls_mapping.h"
#include "lumvane/storage/entities/goto_config.h"

namespace pylox {
class UDPRouter;
}

namespace lumvane {

namespace video_gate {
class CameraStateNotifier;
class DroneVideoController;
class VideoGateService;
}  // namespace video_gate

class AppConfigDbService;
class AppDatabase;
class CameraActorControls;
class CameraControlActor;
class CameraTargetService;
class ControlsMappingDbService;
class DeviceDescriptionRequester;
class DroneManager;
class DroneStorageService;
class FlightDbService;
class GamepadControlService;
class GamepadEventsService;
class GotoConfigDbService;
class GotoService;
class GotoTargetDbService;
class KeyboardControlService;
class ManualControlActor;
class MapTileCacheService;
class Registrator;
class TerrainCacheService;
class TerrainSectorDbService;

// The station's long-lived services, one field each. The service manager makes them in the order
// of the fields and they go in the reverse order, so none outlives what it uses. A field is null
// until it is made, which also lets a test fill only the fields it needs.
struct StationServices {
  using DevicesDescription = common::AsyncValue<korvesta::VehicleDevicesDescription>;

  StationServices();
  StationServices(const StationServices&) = delete;
  StationServices& operator=(const StationServices&) = delete;
  // Ends the drone's connection and its description requests before any service goes.
  ~StationServices();

  // The local addresses the network watch polls.
  NetworkAddressFetch networkAddressFetch = [] { return fetchNetworkAddresses(); };

  std::unique_ptr<AppDatabase> appDatabase;
  std::unique_ptr<AppConfigDbService> appConfigDbService;
  std::unique_ptr<ControlsMappingDbService> controlsMappingDbService;
  std::unique_ptr<TerrainSectorDbService> terrainSectorDbService;
  std::unique_ptr<GotoTargetDbService> gotoTargetDbService;
  std::unique_ptr<GotoConfigDbService> gotoConfigDbService;
  std::unique_ptr<DroneStorageService> droneStorageService;
  std::unique_ptr<FlightDbService> flightDbService;
  // The saved records the services run with.
  AppConfig config;
  ControlsMapping initialControlsMapping;
  GotoConfig gotoConfig;

  // The connected drone, or null; the services below follow it.
  common::Observable<std::shared_ptr<DroneManager>> activeDroneManager;
  common::Observable<DevicesDescription> devicesDescription;
  // Writes into `devicesDescription`; replaced whenever the connection goes away.
  std::unique_ptr<DeviceDescriptionRequester> deviceDescriptionRequester;

  std::unique_ptr<TerrainCacheService> terrainCacheService;
  std::unique_ptr<GotoService> gotoService;
  std::unique_ptr<MapTileCacheService> mapTileCacheService;
  // The drone link's socket, shared by every drone connection.
  std::unique_ptr<pylox::UDPRouter> udpRouter;
  std::unique_ptr<Registrator> registrator;
  std::unique_ptr<video_gate::CameraStateNotifier> cameraStateNotifier;
  std::unique_ptr<video_gate::VideoGateService> videoGateService;
  std::unique_ptr<video_gate::DroneVideoController> droneVideoController;
  std::unique_ptr<GamepadEventsService> gamepadService;
  std::unique_ptr<ManualControlActor> manualControlActor;
  std::unique_ptr<CameraControlActor> cameraControlActor;
  std::unique_ptr<CameraTargetService> cameraTargetService;
  // The game pad's way into the camera actor.
  std::unique_ptr<CameraActorControls> cameraActorControls;
  std::unique_ptr<GamepadControlService> gamepadControlService;
  std::unique_ptr<KeyboardControlService> keyboardControlService;
};

}  // namespace lumvane
