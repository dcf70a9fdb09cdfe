#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/async/stream.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/node/node_address.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/storage/entities/flight.h"

namespace lumvane {

// What flight bookkeeping and manual control use of one drone connection. Loop thread only.
class DroneLink {
 public:
  virtual ~DroneLink() = default;

  [[nodiscard]] virtual common::NodeAddress nodeAddress() const = 0;
  // Decoded telemetry of the drone; nothing when the link offers no such stream.
  [[nodiscard]] virtual std::optional<common::Stream<korvesta::VehiclePosition>> positions() = 0;
  [[nodiscard]] virtual std::optional<common::Stream<korvesta::VehicleStatus>> statuses() = 0;

  // Arms with the flight's id; the drone reports that id in its status while the flight lasts.
  virtual common::Task<common::QxErrorPtr> arm(FlightId flight) = 0;
  virtual common::Task<common::QxErrorPtr> disarm() = 0;
  virtual common::Task<common::QxErrorPtr> setMode(korvesta::ControlMode mode) = 0;
  // Roll, pitch, yaw and thrust, sent as data (no reply).
  virtual void sendManualControl(const std::array<std::int64_t, 4>& controls) = 0;

  virtual void dispose() = 0;

 protected:
  DroneLink() = default;
  DroneLink(const DroneLink&) = default;
  DroneLink& operator=(const DroneLink&) = default;
};

}  // namespace lumvane
