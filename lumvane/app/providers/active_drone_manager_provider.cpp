#include "lumvane/app/providers/active_drone_manager_provider.h"

#include "lumvane/app/service_manager.h"

namespace lumvane {

const common::ObservableProvider<std::shared_ptr<DroneManager>> activeDroneManagerProvider(
    [](common::Ref&) { return &serviceManager().activeDroneManager; });

}  // namespace lumvane
