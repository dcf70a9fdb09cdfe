#pragma once

#include <memory>

#include "common/state/provider_container.h"
#include "lumvane/app/providers/station_services.h"

namespace lumvane {

class DroneConnection;

// The station's services as the container was given them; null in a container given none, where
// every provider and screen finds no service. Screens, notifiers and providers reach services only
// through these two.
extern const common::Provider<StationServices*> stationServicesProvider;
// The connection to the registered drone, for unregistering it; null likewise.
extern const common::Provider<DroneConnection*> droneConnectionProvider;

// Gives `container` the services and the connection (none: nullptr) before it first uses them.
// Both outlive the container.
void provideStationServices(common::ProviderContainer& container, StationServices& services,
                            DroneConnection* connection = nullptr);

// One service of those the container was given, or null: read at once from a container, watched
// in a build. `stationService(ref, &StationServices::gotoService)`.
template <typename T>
[[nodiscard]] T* stationService(const StationServices* services,
                                std::unique_ptr<T> StationServices::*service) {
  return services != nullptr ? (services->*service).get() : nullptr;
}
template <typename T>
[[nodiscard]] T* stationService(common::Ref& ref, std::unique_ptr<T> StationServices::*service) {
  return stationService(ref.watch(stationServicesProvider), service);
}
template <typename T>
[[nodiscard]] T* stationService(common::ProviderContainer& container,
                                std::unique_ptr<T> StationServices::*service) {
  return stationService(container.read(stationServicesProvider), service);
}

}  // namespace lumvane
