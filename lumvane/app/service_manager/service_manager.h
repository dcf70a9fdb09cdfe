#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/app/service_manager/config_applier.h"
#include "lumvane/app/service_manager/drone_connection.h"
#include "lumvane/protection/data_protector.h"
#include "lumvane/registrator/registrator.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/support/app_support_folder.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

// Every service complete, for whoever drives the whole station through its fields.
#include "lumvane/app/providers/device_description_requester.h"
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
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/terrain/terrain_cache_service.h"
#include "lumvane/video_gate/camera_state.h"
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
  ConfigApplier::Hold applyHold;
};

// Starts and stops the station's services in their fixed order, the database last. It holds the
// services (its fields) and the two parts that run over them: the drone connection and the
// configuration applier.
class ServiceManager : public StationServices {
 public:
  explicit ServiceManager(ServiceManagerOptions options = {});
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;
  ~ServiceManager();

  // Gives `container` the services (provideTo), then starts every service; null when all
  // started, else the user error of the first failed step. Call once; services made before a
  // failed step stay as they are.
  common::Task<common::QxErrorPtr> init(common::ProviderContainer& container);
  // Stops and releases every service, the database last; reports no failure. A second call
  // waits for the first.
  common::Task<void> dispose();
  // Gives `container`, before it first uses them, these services and the drone connection, so
  // that its providers and screens reach them.
  void provideTo(common::ProviderContainer& container);

  [[nodiscard]] DroneConnection& drones() noexcept { return drones_; }

 private:
  class Settings;

  // The database file's path; empty until the database has found it.
  [[nodiscard]] std::string databasePath() const;
  [[nodiscard]] common::QxErrorPtr migrationError(const std::string& text,
                                                  const common::QxErrorPtr& cause) const;
  // The start-up error of a stored station address outside 0 to 0xFFFFFFFF, naming the setting.
  [[nodiscard]] common::QxErrorPtr stationAddressError() const;
  // The start-up error of a stored drone whose key's wrapping key is lost: it names the key and
  // the way on without it, which keeps the database.
  [[nodiscard]] common::QxErrorPtr lostWrappingKeyError(const MissingWrappingKeyError& lost,
                                                        const common::QxErrorPtr& cause) const;
  common::Task<common::Result<AppConfig>> loadOrSeedConfig();
  common::Task<common::Result<GotoConfig>> loadOrSeedGotoConfig();
  common::Task<common::QxErrorPtr> prepareDrones();
  common::Task<void> disposeInOrder();

  ServiceManagerOptions options_;
  std::shared_ptr<DataProtector> protector_;
  std::unique_ptr<Settings> settings_;
  // They go before the services (the base) do, so their work ends first.
  DroneConnection drones_;
  ConfigApplier configs_;
  std::optional<common::Completer<void>> disposed_;
};

}  // namespace lumvane
