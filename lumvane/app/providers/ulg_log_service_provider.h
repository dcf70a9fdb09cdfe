#pragma once

#include <memory>

#include "common/state/provider_container.h"
#include "lumvane/flight_log/ulg_log_service.h"

namespace lumvane {

// The process's flight-log service: made with the configured buffer size, restarted on the
// streams of every new active drone, resized on configuration changes, stopped on disposal.
extern const common::Provider<std::shared_ptr<UlgLogService>> ulgLogServiceProvider;

}  // namespace lumvane
