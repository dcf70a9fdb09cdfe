#include "lumvane/app/providers/warning_levels.h"

#include <cstdint>

#include "lumvane/app/providers/message_stream_providers.h"

namespace lumvane {

namespace {

constexpr std::int64_t kAllOnline = 255;
constexpr std::size_t kSensorBits = 32;

WarnLevel senLevel(const std::optional<korvesta::VehicleDevicesStatus>& devices) {
  return devices && devices->sensorsWarning != 0 ? WarnLevel::max : WarnLevel::none;
}

WarnLevel devLevel(const std::optional<korvesta::VehicleDevicesStatus>& devices, bool armed) {
  if (!devices) {
    return WarnLevel::none;
  }
  const bool allOnline =
      devices->servicesOnline == kAllOnline && devices->devicesOnline == kAllOnline;
  return allOnline && (devices->jetson != 0 || !armed) ? WarnLevel::none : WarnLevel::max;
}

WarnLevel gpsLevel(const std::optional<korvesta::VehicleStatus>& status) {
  if (!status || static_cast<std::int64_t>(status->gnssFix) >=
                     static_cast<std::int64_t>(korvesta::GnssSolutionType::kStandalone)) {
    return WarnLevel::none;
  }
  return WarnLevel::max;
}

// NaN is not greater than anything.
WarnLevel comLevel(const TelemetryQualityStats& quality) {
  if (!quality.linkQuality || !quality.telemetryQuality) {
    return WarnLevel::none;
  }
  const double link = *quality.linkQuality;
  const double telemetry = *quality.telemetryQuality;
  if (link > 80.0 && telemetry > 80.0) {
    return WarnLevel::none;
  }
  if (link > 75.0 && telemetry > 75.0) {
    return WarnLevel::mid;
  }
  return WarnLevel::max;
}

WarnLevel manLevel(const std::optional<korvesta::VehicleStatus>& status, bool armed) {
  if (!status) {
    return WarnLevel::none;
  }
  using korvesta::ControlMode;
  const auto mode = static_cast<ControlMode>(status->currentMode);
  const bool manual = mode == ControlMode::kManualAttitude ||
                      mode == ControlMode::kManualAltitude ||
                      mode == ControlMode::kManualPosition || mode == ControlMode::kFollowTarget;
  if (armed) {
    return manual ? WarnLevel::low : WarnLevel::none;
  }
  return mode == ControlMode::kNone ? WarnLevel::none : WarnLevel::low;
}

}  // namespace

WarnLevel _batLevel(const std::optional<korvesta::VehicleStatus>& status) {
  if (!status) {
    return WarnLevel::none;
  }
  WarnLevel level =
      status->batFlags.has(korvesta::BatteryFlagsBrief::kHot) ? WarnLevel::mid : WarnLevel::none;
  if (status->batLevel <= 25) {
    level = WarnLevel::max;
  } else if (status->batLevel <= 50 && level < WarnLevel::mid) {
    level = WarnLevel::mid;
  }
  if (status->batSocketTemp >= 10000) {
    level = WarnLevel::max;
  }
  if (status->batFlags.has(korvesta::BatteryFlagsBrief::kInternalError) ||
      status->batFlags.has(korvesta::BatteryFlagsBrief::kMisusage)) {
    level = WarnLevel::max;
  }
  return level;
}

WarnLevel _clbLevel(const std::optional<korvesta::VehicleDevicesStatus>& devices,
                    const std::optional<korvesta::VehicleDevicesDescription>& description) {
  if (!devices || !description) {
    return WarnLevel::none;
  }
  const auto& sensors = description->sensors;
  const auto calibrated = static_cast<std::uint32_t>(devices->sensorsCalibrated);
  for (std::size_t i = 0; i < kSensorBits && i < sensors.size(); ++i) {
    if (sensors[i].needsCalibration != 0 && ((calibrated >> i) & 1U) == 0) {
      return WarnLevel::max;
    }
  }
  return WarnLevel::none;
}

WarnLevel _altLevel(bool armed, const Alt& alt) {
  if (!armed) {
    return WarnLevel::none;
  }
  if (alt.source == AltSource::ell || alt.source == AltSource::none || !alt.value) {
    return WarnLevel::max;
  }
  if (*alt.value > 30.0) {
    return WarnLevel::none;
  }
  return *alt.value > 10.0 ? WarnLevel::mid : WarnLevel::max;
}

WarningLevels warningLevelsFor(const WarningInputs& inputs) {
  return {.bat = _batLevel(inputs.status),
          .sen = senLevel(inputs.devices),
          .clb = _clbLevel(inputs.devices, inputs.description),
          .dev = devLevel(inputs.devices, inputs.armed),
          .gps = gpsLevel(inputs.status),
          .com = comLevel(inputs.quality),
          .alt = _altLevel(inputs.armed, inputs.alt),
          .man = manLevel(inputs.status, inputs.armed)};
}

const common::Provider<WarningLevels> warningLevelsProvider([](common::Ref& ref) {
  WarningInputs inputs;
  inputs.status = ref.watch(vehicleStatusProvider).dataOnly();
  inputs.alt = ref.watch(vehicleAltProvider);
  inputs.devices = ref.watch(vehicleDevicesStatusProvider).dataOnly();
  inputs.description = ref.watch(vehicleDevicesDescriptionProvider).dataOnly();
  inputs.quality = ref.watch(telemetryQualityProvider);
  inputs.armed = ref.watch(vehicleArmedStatusProvider);
  return warningLevelsFor(inputs);
});

}  // namespace lumvane

std::size_t std::hash<lumvane::WarningLevels>::operator()(
    const lumvane::WarningLevels& levels) const noexcept {
  std::size_t seed = 0;
  for (const lumvane::WarnLevel level : {levels.bat, levels.sen, levels.clb, levels.dev, levels.gps,
                                         levels.com, levels.alt, levels.man}) {
    seed = seed * 31 + static_cast<std::size_t>(level);
  }
  return seed;
}
