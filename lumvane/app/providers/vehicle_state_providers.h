#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "common/state/async_value.h"
#include "common/state/provider_container.h"
#include "common/time/iso_time.h"
#include "korvesta/types/manet/devices.h"
#include "lumvane/app/providers/active_drone_manager_provider.h"
#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/storage/entities/goto_target_record.h"
#include "lumvane/storage/entities/registered_drone.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/entities.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

using DevicesDescriptionValue = common::AsyncValue<korvesta::VehicleDevicesDescription>;

// Where the altitude shown to the pilot comes from: the rangefinder, the ellipsoid altitude as
// it is (`ell`), or the ellipsoid altitude above the cached terrain.
enum class AltSource { none, rangefinder, ell, terrainProvider };

// The altitude shown to the pilot. No value equality: every computation notifies.
struct Alt {
  std::optional<double> value;
  AltSource source = AltSource::none;
};

inline constexpr Alt kNoAltitude{};

// The latest status's armed bit; false while the status loads or after its error.
extern const common::Provider<bool> vehicleArmedStatusProvider;
// The latest status's on-ground bit; true while the status loads or after its error.
extern const common::Provider<bool> vehicleOnGroundStatusProvider;

// Whether position messages still arrive: true on each, false once 2 s passed without one
// (checked every second). Only changes are yielded; no value before the first message. It
// listens to the position stream and is never rebuilt by a drone change: the restarted stream
// still carries the old message, so a new connection reads online at once.
extern const common::StreamProvider<bool> droneOnlineProvider;

// The link counters of the drone every second, first one second after the start.
extern const common::StreamProvider<pylox::PeerStats> peerStatsProvider;
extern const common::StreamProvider<pylox::UdpTrafficStats> udpTrafficStatsProvider;
// The video gate's stream statistics every 500 ms, drone or not.
extern const common::StreamProvider<std::vector<video_gate::VideoStreamStats>>
    videoGateStatsProvider;

// The station services' devices description holder.
extern const common::Provider<DevicesDescriptionValue> _vehicleDevicesDescriptionNotifierProvider;
// That holder's value while a drone is connected, else loading.
extern const common::Provider<DevicesDescriptionValue> vehicleDevicesDescriptionProvider;

// Every status text of the connection, each followed by a line feed; none without a drone.
extern const common::Provider<std::optional<std::string>> totalStatusTextProvider;
// The registered drones in the store's order, again after every change of the store.
extern const common::Provider<std::vector<RegisteredDrone>> allDronesProvider;
// True while the registrator broadcasts offers.
extern const common::Provider<bool> registrationActiveNotifier;

// The home point while the drone is armed and reports one; the position is watched only then.
extern const common::Provider<std::optional<LatLng>> homePointProvider;
// The start time of the drone's active flight; none without a drone, a flight or a start time.
extern const common::StreamProvider<std::optional<common::WallTime>> activeFlightStartedAtProvider;
// Time since the flight started, at once and every second while armed with a start time; none
// otherwise. Never negative.
extern const common::StreamProvider<std::optional<common::Duration>> activeFlightElapsedProvider;
// The cached terrain elevation under the drone in metres; never downloads.
extern const common::Provider<std::optional<double>> terrainElevationAtDroneProvider;

// The altitude shown to the pilot. With the rangefinder height h, the ellipsoid altitude A and
// the terrain T all known, the offset A - T - h is kept; without h, A - T - offset stands for
// it. Every connection starts with offset 0.
extern const common::Provider<Alt> vehicleAltProvider;

}  // namespace lumvane
