/*
 * Holds null for the services and the drone connection until provideStationServices overrides both
 * in one container with the caller's own pointers, so the container neither copies nor owns them.
 */
#include "lumvane/app/providers/station_services_provider.h"

namespace lumvane {

const common::Provider<StationServices*> stationServicesProvider(
    [](common::Ref&) -> StationServices* { return nullptr; });

const common::Provider<DroneConnection*> droneConnectionProvider(
    [](common::Ref&) -> DroneConnection* { return nullptr; });

void provideStationServices(common::ProviderContainer& container, StationServices& services,
                            DroneConnection* connection) {
  container.overrideWithValue(stationServicesProvider, &services);
  container.overrideWithValue(droneConnectionProvider, connection);
}

}  // namespace lumvane
