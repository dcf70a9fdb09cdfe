#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "common/state/async_value.h"
#include "korvesta/types/manet/command.h"
#include "lumvane/app/providers/vehicle_state_providers.h"

namespace lumvane {

// A message stream's last message; none before the first one and after the stream failed.
template <typename T>
[[nodiscard]] std::optional<T> lastMessage(const common::AsyncValue<T>& value) {
  return value.hasError() ? std::nullopt : value.valueOrNull();
}

// The current mode while no status has arrived.
inline constexpr std::int64_t kNoMode = 11;

// The left column's buttons, top to bottom.
enum class FlightButton { arm, gotoToggle, position, follow, land, rth };

[[nodiscard]] std::vector<FlightButton> flightButtonsFor(bool armed, std::int64_t mode,
                                                         bool mapMain);

enum class CamMode { day, night, thermal };

[[nodiscard]] CamMode _flagsToMode(const korvesta::CameraControlFlags& flags);
[[nodiscard]] CamMode nextCamMode(CamMode current);
// The light bit `setLightMode` takes for a mode.
[[nodiscard]] std::int64_t lightBit(CamMode mode);

// "×" and the magnification with one decimal; zoom in hundredths.
[[nodiscard]] std::string zoomText(std::int64_t zoom);

// Left-padded with blanks to five characters; a longer text stays whole.
[[nodiscard]] std::string padFigure(std::string text);
// "--" unless online and known, else one decimal.
[[nodiscard]] std::string _formatOnlineValue(bool online, std::optional<double> value);
// "mm:ss" under an hour, "h:mm:ss" from then on; empty without a duration or below zero.
[[nodiscard]] std::string _formatFlightElapsed(std::optional<common::Duration> duration);
[[nodiscard]] std::string altSourceLabel(AltSource source);
[[nodiscard]] std::string modeName(std::int64_t mode);

// The six figures of the read-out, each padded; "--" where the drone is offline or the value
// is missing. Online unknown counts as online.
struct TelemetryFigures {
  std::string speed;
  std::string verticalSpeed;
  std::string battery;
  std::string altitude;
  std::string batteryTemp;
  std::string current;

  friend bool operator==(const TelemetryFigures&, const TelemetryFigures&) = default;
};

struct BatteryReading {
  std::int64_t current = 0;  // hundredths of an ampere
  std::int64_t level = 0;    // percent
  std::int64_t temp = 0;     // hundredths of a degree

  friend bool operator==(const BatteryReading&, const BatteryReading&) = default;
};

struct TelemetryInputs {
  std::optional<bool> online;
  std::optional<BatteryReading> battery;
  std::optional<double> speedMs;
  std::optional<double> verticalSpeedMs;
  std::optional<double> altitude;
};

[[nodiscard]] TelemetryFigures telemetryFiguresFor(const TelemetryInputs& inputs);

// Which banner the frame shows across its top edge; at most one.
enum class InterfaceBanner { none, selection, lost };

[[nodiscard]] InterfaceBanner interfaceBannerFor(
    const std::string& address, bool developerMode,
    const std::optional<std::vector<std::string>>& localAddresses);

}  // namespace lumvane
