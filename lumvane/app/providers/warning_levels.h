#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "common/state/provider_container.h"
#include "korvesta/types/manet/devices.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/app/providers/telemetry_quality.h"
#include "lumvane/app/providers/vehicle_state_providers.h"

namespace lumvane {

// In increasing order of urgency; the order is compared.
enum class WarnLevel { none, low, mid, max };

// The levels of the eight warning badges, in badge order.
struct WarningLevels {
  WarnLevel bat = WarnLevel::none;
  WarnLevel sen = WarnLevel::none;
  WarnLevel clb = WarnLevel::none;
  WarnLevel dev = WarnLevel::none;
  WarnLevel gps = WarnLevel::none;
  WarnLevel com = WarnLevel::none;
  WarnLevel alt = WarnLevel::none;
  WarnLevel man = WarnLevel::none;

  friend bool operator==(const WarningLevels&, const WarningLevels&) = default;
};

// What the badges are decided from; absent status parts count as not received.
struct WarningInputs {
  std::optional<korvesta::VehicleStatus> status;
  std::optional<korvesta::VehicleDevicesStatus> devices;
  std::optional<korvesta::VehicleDevicesDescription> description;
  Alt alt;
  TelemetryQualityStats quality;
  bool armed = false;
};

[[nodiscard]] WarnLevel _batLevel(const std::optional<korvesta::VehicleStatus>& status);
// A sensor's position in the description is its bit in `sensors_calibrated`; only the first 32
// positions have one.
[[nodiscard]] WarnLevel _clbLevel(
    const std::optional<korvesta::VehicleDevicesStatus>& devices,
    const std::optional<korvesta::VehicleDevicesDescription>& description);
[[nodiscard]] WarnLevel _altLevel(bool armed, const Alt& alt);
[[nodiscard]] WarningLevels warningLevelsFor(const WarningInputs& inputs);

// The badges from the latest status, devices status and description (each only while its
// provider holds data), the altitude, the link quality and the armed state.
extern const common::Provider<WarningLevels> warningLevelsProvider;

}  // namespace lumvane

template <>
struct std::hash<lumvane::WarningLevels> {
  [[nodiscard]] std::size_t operator()(const lumvane::WarningLevels& levels) const noexcept;
};
