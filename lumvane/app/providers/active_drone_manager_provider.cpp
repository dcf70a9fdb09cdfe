/*
 * Follows the activeDroneManager observable inside the station services by returning its address.
 * Watching the services makes a change of them select the observable anew; without services there
 * is none.
 */
#include "lumvane/app/providers/active_drone_manager_provider.h"

#include "lumvane/app/providers/station_services_provider.h"

namespace lumvane {

const common::ObservableProvider<std::shared_ptr<DroneManager>> activeDroneManagerProvider(
    [](common::Ref& ref) -> common::Observable<std::shared_ptr<DroneManager>>* {
      StationServices* const services = ref.watch(stationServicesProvider);
      return services != nullptr ? &services->activeDroneManager : nullptr;
    });

}  // namespace lumvane
