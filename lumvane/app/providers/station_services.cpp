/*
 * Sets up the service record's first state and closes the drone's connection when the record goes.
 * The includes complete the types that the header only declares, which the unique_ptr fields need
 * in order to destroy their objects here.
 */
#include "lumvane/app/providers/station_services.h"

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
#include "lumvane/registrator/registrator.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/controls_mapping_db_service.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "lumvane/storage/stores/goto_config_db_service.h"
#include "lumvane/storage/stores/goto_target_db_service.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/terrain/terrain_cache_service.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

// The requester is given devicesDescription itself, which works because that field is declared,
// and so constructed, before it.
StationServices::StationServices()
    : devicesDescription(DevicesDescription::loading()),
      deviceDescriptionRequester(std::make_unique<DeviceDescriptionRequester>(devicesDescription)) {
}

StationServices::~StationServices() {
  // This body runs before any field is destroyed, so both dispose calls still find the other
  // services alive. The requester is used without a null test: whoever replaces it must leave
  // another in its place.
  deviceDescriptionRequester->dispose();
  if (const auto& drone = activeDroneManager.value()) {
    drone->dispose();
  }
}

}  // namespace lumvane
