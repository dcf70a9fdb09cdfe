#pragma once

#include <memory>

#include "common/state/provider_container.h"
#include "lumvane/drone_session/drone_manager.h"

namespace lumvane {

// The connected drone of the station's services, or null. Every provider that depends on the
// drone watches this one, so a drone change rebuilds it from scratch.
extern const common::ObservableProvider<std::shared_ptr<DroneManager>> activeDroneManagerProvider;

}  // namespace lumvane
