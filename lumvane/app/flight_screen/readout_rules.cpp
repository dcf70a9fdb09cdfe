/*
 * Holds the stateless rules behind the flight screen's buttons and readouts, each mapping its
 * inputs to a button list, a camera mode, a label or a text. The telemetry figures go through a
 * chain: raw readings are scaled, formatted to one decimal or replaced by "--", then padded to a
 * minimum width. Missing values and unknown mode numbers give a placeholder or fallback, not an
 * error.
 */
#include "lumvane/app/flight_screen/readout_rules.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/format/number_format.h"

namespace lumvane {
namespace {

// ATT, ALT and POS in modeName's table.
bool isManual(std::int64_t mode) { return mode >= 1 && mode <= 3; }

std::string twoDigits(std::int64_t value) {
  return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

}  // namespace

// Buttons come back in the order they are pushed. Armed in mode 2 with the map as main view gives
// gotoToggle, follow, land, rth; mode 5 without it gives position, rth.
std::vector<FlightButton> flightButtonsFor(bool armed, std::int64_t mode, bool mapMain) {
  if (!armed) {
    return {FlightButton::arm};
  }
  std::vector<FlightButton> buttons;
  if (mapMain) {
    buttons.push_back(FlightButton::gotoToggle);
  }
  buttons.push_back(isManual(mode) ? FlightButton::follow : FlightButton::position);
  if (mode != 5) {
    buttons.push_back(FlightButton::land);
  }
  // Mode 5 is LAND and mode 10 GOTO in modeName's table, so returning home can still replace
  // either; in RTH itself, mode 6, the button is left out.
  if (isManual(mode) || mode == 5 || mode == 10) {
    buttons.push_back(FlightButton::rth);
  }
  return buttons;
}

// Thermal wins when both flags are set, and day is the fallback when neither is.
CamMode _flagsToMode(const korvesta::CameraControlFlags& flags) {
  if (flags.has(korvesta::CameraControlFlags::kThermal)) {
    return CamMode::thermal;
  }
  if (flags.has(korvesta::CameraControlFlags::kLightNight)) {
    return CamMode::night;
  }
  return CamMode::day;
}

CamMode nextCamMode(CamMode current) {
  switch (current) {
    case CamMode::day:
      return CamMode::night;
    case CamMode::night:
      return CamMode::thermal;
    case CamMode::thermal:
      break;
  }
  return CamMode::day;
}

std::int64_t lightBit(CamMode mode) {
  switch (mode) {
    case CamMode::day:
      return korvesta::CameraControlFlags::kLightDay;
    case CamMode::night:
      return korvesta::CameraControlFlags::kLightNight;
    case CamMode::thermal:
      break;
  }
  return korvesta::CameraControlFlags::kThermal;
}

// The zoom is in hundredths, so 250 reads as 2.5.
std::string zoomText(std::int64_t zoom) {
  return "\u00D7" + common::formatFixed(static_cast<double>(zoom) / 100.0, 1);
}

// Five is a minimum width: "36.0" gains one leading space, and longer text is left whole.
std::string padFigure(std::string text) {
  if (text.size() < 5) {
    text.insert(0, 5 - text.size(), ' ');
  }
  return text;
}

std::string _formatOnlineValue(bool online, std::optional<double> value) {
  if (!online || !value) {
    return "--";
  }
  return common::formatFixed(*value, 1);
}

std::string _formatFlightElapsed(std::optional<common::Duration> duration) {
  if (!duration || duration->count() < 0) {
    return {};
  }
  // Each unit is cut to whole numbers and the larger one subtracted: 3725 s is 1 hour and 62 whole
  // minutes, leaving 2 minutes and 5 seconds, "1:02:05". Under an hour the hours are dropped, so
  // 125 s reads "02:05".
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*duration).count();
  const std::int64_t hours = micros / 3'600'000'000;
  const std::int64_t wholeMinutes = micros / 60'000'000;
  const std::int64_t minutes = wholeMinutes - 60 * hours;
  const std::int64_t seconds = micros / 1'000'000 - 60 * wholeMinutes;
  if (hours == 0) {
    return twoDigits(minutes) + ":" + twoDigits(seconds);
  }
  return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
}

std::string altSourceLabel(AltSource source) {
  switch (source) {
    case AltSource::rangefinder:
      return "GND RNG";
    case AltSource::ell:
      return "ELL";
    case AltSource::terrainProvider:
      return "GND";
    case AltSource::none:
      break;
  }
  return {};
}

std::string modeName(std::int64_t mode) {
  // The index is the mode number, so the order must match the numbers that flightButtonsFor
  // compares with.
  static constexpr const char* kNames[] = {"IDLE", "ATT",  "ALT",    "POS",  "DESCEND", "LAND",
                                           "RTH",  "AUTO", "FOLLOW", "NONE", "GOTO"};
  if (mode < 0 || mode >= static_cast<std::int64_t>(std::size(kNames))) {
    return "NONE";
  }
  return kNames[mode];
}

TelemetryFigures telemetryFiguresFor(const TelemetryInputs& inputs) {
  // An unknown link state counts as online, so figures are hidden only once it is reported as
  // lost.
  const bool online = inputs.online.value_or(true);
  const auto battery = [&](auto field) -> std::optional<double> {
    if (!inputs.battery) {
      return std::nullopt;
    }
    return field(*inputs.battery);
  };
  // Keeps a missing value missing instead of turning it into 0. The factor 3.6 makes km/h of m/s:
  // 10 becomes 36.
  const auto scaled = [](std::optional<double> value, double factor) -> std::optional<double> {
    return value ? std::optional<double>(*value * factor) : std::nullopt;
  };
  std::string level = "--";
  if (online && inputs.battery) {
    level = std::to_string(inputs.battery->level);
  }
  return {
      .speed = padFigure(_formatOnlineValue(online, scaled(inputs.speedMs, 3.6))),
      .verticalSpeed = padFigure(_formatOnlineValue(online, inputs.verticalSpeedMs)),
      .battery = padFigure(level),
      .altitude = padFigure(_formatOnlineValue(online, inputs.altitude)),
      .batteryTemp = padFigure(_formatOnlineValue(online, battery([](const BatteryReading& b) {
                                                    // Temperature and current come in hundredths, so
                                                    // 2550 stands for 25.5.
                                                    return static_cast<double>(b.temp) / 100.0;
                                                  }))),
      .current = padFigure(_formatOnlineValue(online, battery([](const BatteryReading& b) {
                                                return static_cast<double>(b.current) / 100.0;
                                              }))),
  };
}

InterfaceBanner interfaceBannerFor(const std::string& address, bool developerMode,
                                   const std::optional<std::vector<std::string>>& localAddresses) {
  if (address.empty()) {
    return InterfaceBanner::selection;
  }
  // With no address list at all nothing can be called lost, so the banner stays off; a list that
  // is present but empty does count as lost.
  if (developerMode && localAddresses &&
      std::find(localAddresses->begin(), localAddresses->end(), address) == localAddresses->end()) {
    return InterfaceBanner::lost;
  }
  return InterfaceBanner::none;
}

}  // namespace lumvane
