/*
 * Turns the latest vehicle, device, altitude and link data into eight badge levels. Small pure
 * functions each decide one level from a pointer that is null while its message has not been
 * received, and most of them answer none in that case, so a badge stays quiet until there is
 * something to judge. warningLevelsFor runs them on one set of inputs, while warningLevelsProvider
 * runs the same functions inside selectors on the live providers, so both follow one set of rules.
 * A new rule therefore belongs in the level function and not in either caller.
 */
#include "lumvane/app/providers/warning_levels.h"

#include <cstdint>
#include <tuple>

#include "lumvane/app/providers/message_stream_providers.h"

namespace lumvane {

namespace {

constexpr std::int64_t kAllOnline = 255;
constexpr std::size_t kSensorBits = 32;

// The levels read their inputs where they are held; null: not received.
template <typename T>
const T* held(const std::optional<T>& value) {
  return value ? &*value : nullptr;
}

WarnLevel senLevel(const korvesta::VehicleDevicesStatus* devices) {
  return devices != nullptr && devices->sensorsWarning != 0 ? WarnLevel::max : WarnLevel::none;
}

WarnLevel devLevel(const korvesta::VehicleDevicesStatus* devices, bool armed) {
  if (devices == nullptr) {
    return WarnLevel::none;
  }
  // Both counters must equal 255 exactly; 254 in either one already gives max. The jetson field is
  // looked at only while armed, so a disarmed vehicle with both counters at 255 shows none
  // whatever that field says.
  const bool allOnline =
      devices->servicesOnline == kAllOnline && devices->devicesOnline == kAllOnline;
  return allOnline && (devices->jetson != 0 || !armed) ? WarnLevel::none : WarnLevel::max;
}

WarnLevel gpsLevel(const korvesta::VehicleStatus* status) {
  // The fix types are compared as numbers, so this relies on kStandalone and the better solutions
  // having the higher enum values.
  if (status == nullptr || static_cast<std::int64_t>(status->gnssFix) >=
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
  // Both figures must pass a threshold, so the worse one decides: 90 and 78 give mid, 90 and 75
  // give max because the comparisons are strict. A NaN fails both tests and ends at max.
  if (link > 80.0 && telemetry > 80.0) {
    return WarnLevel::none;
  }
  if (link > 75.0 && telemetry > 75.0) {
    return WarnLevel::mid;
  }
  return WarnLevel::max;
}

WarnLevel manLevel(const korvesta::VehicleStatus* status, bool armed) {
  if (status == nullptr) {
    return WarnLevel::none;
  }
  using korvesta::ControlMode;
  const auto mode = static_cast<ControlMode>(status->currentMode);
  const bool manual = mode == ControlMode::kManualAttitude ||
                      mode == ControlMode::kManualAltitude ||
                      mode == ControlMode::kManualPosition || mode == ControlMode::kFollowTarget;
  // Armed, the listed modes raise low; disarmed, every mode except kNone does. The badge never
  // goes above low.
  if (armed) {
    return manual ? WarnLevel::low : WarnLevel::none;
  }
  return mode == ControlMode::kNone ? WarnLevel::none : WarnLevel::low;
}

WarnLevel batLevel(const korvesta::VehicleStatus* status) {
  if (status == nullptr) {
    return WarnLevel::none;
  }
  WarnLevel level =
      status->batFlags.has(korvesta::BatteryFlagsBrief::kHot) ? WarnLevel::mid : WarnLevel::none;
  // From here the level can only rise. A hot battery starts at mid, so a charge of 40 leaves it
  // there, while a charge of 25 makes it max whether hot or not.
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

// The bits of the sensors that need calibration; none without a description.
std::optional<std::uint32_t> calibrationNeeds(
    const korvesta::VehicleDevicesDescription* description) {
  if (description == nullptr) {
    return std::nullopt;
  }
  std::uint32_t needs = 0;
  const auto& sensors = description->sensors;
  // The bound of 32 keeps the shift below the width of the mask, since shifting a 32-bit value by
  // 32 is undefined. Sensors at later positions are ignored.
  for (std::size_t i = 0; i < kSensorBits && i < sensors.size(); ++i) {
    if (sensors[i].needsCalibration != 0) {
      needs |= 1U << i;
    }
  }
  return needs;
}

WarnLevel clbLevel(const korvesta::VehicleDevicesStatus* devices,
                   std::optional<std::uint32_t> needs) {
  if (devices == nullptr || !needs) {
    return WarnLevel::none;
  }
  const auto calibrated = static_cast<std::uint32_t>(devices->sensorsCalibrated);
  // Leaves the bits that are needed but not calibrated: needs 101 with calibrated 001 leaves 100,
  // so the level is max. Calibrated bits that nobody needs have no effect.
  return (*needs & ~calibrated) != 0 ? WarnLevel::max : WarnLevel::none;
}

}  // namespace

WarnLevel _batLevel(const std::optional<korvesta::VehicleStatus>& status) {
  return batLevel(held(status));
}

WarnLevel _clbLevel(const std::optional<korvesta::VehicleDevicesStatus>& devices,
                    const std::optional<korvesta::VehicleDevicesDescription>& description) {
  return clbLevel(held(devices), calibrationNeeds(held(description)));
}

WarnLevel _altLevel(bool armed, const Alt& alt) {
  if (!armed) {
    return WarnLevel::none;
  }
  // Unlike the other levels, a missing altitude is itself a max warning once armed, and so is one
  // from the ell source.
  if (alt.source == AltSource::ell || alt.source == AltSource::none || !alt.value) {
    return WarnLevel::max;
  }
  // Heights above 30 give none, 30 down to just above 10 give mid, and 10 or less gives max. A NaN
  // also falls through to max.
  if (*alt.value > 30.0) {
    return WarnLevel::none;
  }
  return *alt.value > 10.0 ? WarnLevel::mid : WarnLevel::max;
}

WarningLevels warningLevelsFor(const WarningInputs& inputs) {
  const korvesta::VehicleStatus* status = held(inputs.status);
  const korvesta::VehicleDevicesStatus* devices = held(inputs.devices);
  return {.bat = batLevel(status),
          .sen = senLevel(devices),
          .clb = clbLevel(devices, calibrationNeeds(held(inputs.description))),
          .dev = devLevel(devices, inputs.armed),
          .gps = gpsLevel(status),
          .com = comLevel(inputs.quality),
          .alt = _altLevel(inputs.armed, inputs.alt),
          .man = manLevel(status, inputs.armed)};
}

// Each input's levels are selected where the input is held: the position and the status come ten
// times a second and seldom move a level, so neither copies its message nor rebuilds the badges.
const common::Provider<WarningLevels> warningLevelsProvider([](common::Ref& ref) {
  // Watched first because the selectors below capture it: a change of armed state has to rerun the
  // whole computation, not just one selector.
  const bool armed = ref.watch(vehicleArmedStatusProvider);
  const auto [bat, gps, man] = ref.select(vehicleStatusProvider, [armed](const auto& value) {
    const korvesta::VehicleStatus* status = value.dataPointer();
    return std::tuple(batLevel(status), gpsLevel(status), manLevel(status, armed));
  });
  // Only the bit mask is taken from the description, since the devices selector below needs it by
  // value to work out clb.
  const auto needs = ref.select(vehicleDevicesDescriptionProvider, [](const auto& value) {
    return calibrationNeeds(value.dataPointer());
  });
  const auto [sen, clb, dev] =
      ref.select(vehicleDevicesStatusProvider, [armed, needs](const auto& value) {
        const korvesta::VehicleDevicesStatus* devices = value.dataPointer();
        return std::tuple(senLevel(devices), clbLevel(devices, needs), devLevel(devices, armed));
      });
  const WarnLevel alt =
      ref.select(vehicleAltProvider, [armed](const Alt& value) { return _altLevel(armed, value); });
  return WarningLevels{.bat = bat,
                       .sen = sen,
                       .clb = clb,
                       .dev = dev,
                       .gps = gps,
                       .com = comLevel(ref.watch(telemetryQualityProvider)),
                       .alt = alt,
                       .man = man};
});

}  // namespace lumvane

std::size_t std::hash<lumvane::WarningLevels>::operator()(
    const lumvane::WarningLevels& levels) const noexcept {
  std::size_t seed = 0;
  for (const lumvane::WarnLevel level : {levels.bat, levels.sen, levels.clb, levels.dev, levels.gps,
                                         levels.com, levels.alt, levels.man}) {
    // Reads the levels as digits in base 31, so their order counts: low in man alone adds 1, low
    // in com alone adds 31. The list must cover the same fields as the equality.
    seed = seed * 31 + static_cast<std::size_t>(level);
  }
  return seed;
}
