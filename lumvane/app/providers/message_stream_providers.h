#pragma once

#include <cstdint>

#include "common/async/stream.h"
#include "common/state/provider_container.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/devices.h"
#include "korvesta/types/manet/network.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/app/providers/active_drone_manager_provider.h"

namespace lumvane {

// The connected drone's decoded messages of one id; with no drone a stream that never yields.
// A drone change restarts it on the new controller, keeping the last message as the previous
// value while it loads.
template <typename T, std::int64_t Id = T::kMessageId>
inline const common::StreamProvider<T> _messageStreamProvider(
    [](common::Ref& ref) -> common::Stream<T> {
      const auto manager = ref.watch(activeDroneManagerProvider);
      if (!manager) {
        return {};
      }
      auto stream = manager->controller().template getTelemetryStream<T>(Id);
      return stream ? *stream : common::Stream<T>();
    });

inline const auto& vehiclePositionProvider = _messageStreamProvider<korvesta::VehiclePosition>;
inline const auto& vehicleStatusProvider = _messageStreamProvider<korvesta::VehicleStatus>;
inline const auto& telemetryStatsProvider = _messageStreamProvider<korvesta::TelemetryStats>;
inline const auto& gimbalCameraStatusProvider =
    _messageStreamProvider<korvesta::GimbalCameraStatus>;
inline const auto& gimbalCameraStatusStreamProvider = gimbalCameraStatusProvider;
inline const auto& vehicleDevicesStatusProvider =
    _messageStreamProvider<korvesta::VehicleDevicesStatus>;
inline const auto& networkStatusProvider = _messageStreamProvider<korvesta::NetworkStatus>;

}  // namespace lumvane
