/*
 * Checks three sets of rules with tables: the level of each warning badge, the quality percentage
 * derived from packet counters, and the ordered list of pilot notifications. Badge rows start from
 * inputs that warn of nothing, apply one change and require that just the named badge reacts.
 * Quality rows give two counter snapshots, while notification rows compare whole lists, so order,
 * text and level all count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lumvane/app/providers/pilot_notifications.h"
#include "lumvane/app/providers/telemetry_quality.h"
#include "lumvane/app/providers/warning_levels.h"

namespace lumvane {
namespace {

using korvesta::BatteryFlagsBrief;
using korvesta::VehicleDevicesDescription;
using korvesta::VehicleDevicesStatus;
using korvesta::VehicleSensorDescription;
using korvesta::VehicleStatus;

// A status that warns of nothing.
VehicleStatus calmStatus() {
  VehicleStatus status;
  status.batLevel = 90;
  status.gnssFix = korvesta::GnssSolutionType::kStandalone;
  status.currentMode = static_cast<std::int64_t>(korvesta::ControlMode::kNone);
  status.autolandDelay = 255;
  return status;
}

// The masks hold eight set bits; clearing the lowest, as 254 does, is enough to raise DEV. A zero
// jetson raises it when armed but not when disarmed.
VehicleDevicesStatus allOnline() {
  VehicleDevicesStatus devices;
  devices.jetson = 1;
  devices.servicesOnline = 255;
  devices.devicesOnline = 255;
  return devices;
}

// A sensor's index in the list is its bit in sensorsCalibrated, so the order of needs matters.
// With needs {0, 1, 1} and mask 0b010, sensor 1 is calibrated and sensor 2 is not, which raises
// CLB.
VehicleDevicesDescription sensorsNeedingCalibration(const std::vector<int>& needs) {
  VehicleDevicesDescription description;
  for (const int need : needs) {
    VehicleSensorDescription sensor;
    sensor.needsCalibration = need;
    description.sensors.push_back(sensor);
  }
  return description;
}

struct WarningCase {
  std::string name;
  std::function<void(WarningInputs&)> change;
  WarnLevel WarningLevels::*badge;
  WarnLevel expected;
};

TEST(WarningLevelsTest, EachBadgeAtItsBoundaries) {
  using L = WarnLevel;
  using W = WarningLevels;
  // These helpers return closures that run after the helper has returned, so they capture by
  // value. The battery rows give mid at 50 and max at 25; flag bit 0 gives mid at 60 %, and max
  // once the socket value reaches 10000.
  auto battery = [](std::int64_t level, std::int64_t flags, std::int64_t socket) {
    return [=](WarningInputs& in) {
      in.status->batLevel = level;
      in.status->batFlags = BatteryFlagsBrief(flags);
      in.status->batSocketTemp = socket;
    };
  };
  // The arguments are link, then telemetry. 80 with 90 gives mid and 76 with 75 gives max, while
  // an absent figure raises nothing: absent with 99 gives none.
  auto quality = [](std::optional<double> link, std::optional<double> telemetry) {
    return [=](WarningInputs& in) { in.quality = {link, telemetry}; };
  };
  // Disarmed, even a missing altitude is none. Armed, a missing value is max, and so is 200 m over
  // the ellipsoid, which says nothing about height above the ground.
  auto altitude = [](bool armed, AltSource source, std::optional<double> value) {
    return [=](WarningInputs& in) {
      in.armed = armed;
      in.alt = {value, source};
    };
  };
  auto mode = [](bool armed, std::int64_t current) {
    return [=](WarningInputs& in) {
      in.armed = armed;
      in.status->currentMode = current;
    };
  };
  auto calibration = [](std::vector<int> needs, std::int64_t calibrated) {
    return [=](WarningInputs& in) {
      in.description = sensorsNeedingCalibration(needs);
      in.devices->sensorsCalibrated = calibrated;
    };
  };
  // Just index 32 needs calibration, one past the last bit of a 32-bit mask, so the row expects no
  // warning even with a mask of 0. Its partner row leaves bit 31 clear and expects max.
  std::vector<int> thirtyThree(33, 0);
  thirtyThree[32] = 1;
  // Ordered comparisons with NaN are false, so the rule has to be arranged to let NaN end at max,
  // not at none.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WarningCase cases[] = {
      {"BAT hot at 60 %", battery(60, 1, 9999), &W::bat, L::mid},
      {"BAT socket 10000", battery(60, 1, 10000), &W::bat, L::max},
      {"BAT 50 %", battery(50, 0, 0), &W::bat, L::mid},
      {"BAT 25 %", battery(25, 0, 0), &W::bat, L::max},
      {"BAT 51 %", battery(51, 0, 0), &W::bat, L::none},
      {"BAT internal error", battery(90, 1 << 2, 0), &W::bat, L::max},
      {"BAT misusage", battery(90, 1 << 3, 0), &W::bat, L::max},
      {"BAT without status", [](auto& in) { in.status.reset(); }, &W::bat, L::none},
      {"SEN warning", [](auto& in) { in.devices->sensorsWarning = 4; }, &W::sen, L::max},
      {"SEN without devices", [](auto& in) { in.devices.reset(); }, &W::sen, L::none},
      {"CLB position 2 uncalibrated", calibration({0, 1, 1}, 0b010), &W::clb, L::max},
      {"CLB all calibrated", calibration({0, 1, 1}, 0b110), &W::clb, L::none},
      {"CLB without description", [](auto& in) { in.devices->sensorsCalibrated = 0; }, &W::clb,
       L::none},
      {"CLB position 32 is never read", calibration(thirtyThree, 0), &W::clb, L::none},
      {"CLB position 31 is", calibration(std::vector<int>(32, 1), 0x7FFFFFFF), &W::clb, L::max},
      {"DEV all online, disarmed", [](auto& in) { in.devices->jetson = 0; }, &W::dev, L::none},
      {"DEV all online, armed",
       [](auto& in) {
         in.devices->jetson = 0;
         in.armed = true;
       },
       &W::dev, L::max},
      {"DEV a service offline", [](auto& in) { in.devices->servicesOnline = 254; }, &W::dev,
       L::max},
      {"GPS fix 2", [](auto& in) { in.status->gnssFix = korvesta::GnssSolutionType(2); }, &W::gps,
       L::max},
      {"GPS fix 3", [](auto&) {}, &W::gps, L::none},
      {"GPS without status", [](auto& in) { in.status.reset(); }, &W::gps, L::none},
      {"COM 81 / 90", quality(81, 90), &W::com, L::none},
      {"COM 80 / 90", quality(80, 90), &W::com, L::mid},
      {"COM 76 / 75", quality(76, 75), &W::com, L::max},
      {"COM absent / 99", quality(std::nullopt, 99), &W::com, L::none},
      {"COM not a number", quality(nan, 99), &W::com, L::max},
      {"ALT rangefinder 10.0", altitude(true, AltSource::rangefinder, 10.0), &W::alt, L::max},
      {"ALT rangefinder 10.5", altitude(true, AltSource::rangefinder, 10.5), &W::alt, L::mid},
      {"ALT terrain 30.5", altitude(true, AltSource::terrainProvider, 30.5), &W::alt, L::none},
      {"ALT ellipsoid 200", altitude(true, AltSource::ell, 200.0), &W::alt, L::max},
      {"ALT no value", altitude(true, AltSource::rangefinder, std::nullopt), &W::alt, L::max},
      {"ALT disarmed", altitude(false, AltSource::none, std::nullopt), &W::alt, L::none},
      {"MAN disarmed mode 11", mode(false, 11), &W::man, L::none},
      {"MAN disarmed mode 3", mode(false, 3), &W::man, L::low},
      {"MAN armed mode 3", mode(true, 3), &W::man, L::low},
      {"MAN armed follow target", mode(true, 8), &W::man, L::low},
      {"MAN armed go-to", mode(true, 10), &W::man, L::none},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    WarningInputs inputs;
    inputs.status = calmStatus();
    inputs.devices = allOnline();
    // Fifty metres is well above the 10.5 m that gives mid, so rows that arm the drone for another
    // badge leave ALT at none.
    inputs.alt = {50.0, AltSource::rangefinder};
    inputs.quality = {99.0, 99.0};
    c.change(inputs);
    const WarningLevels levels = warningLevelsFor(inputs);
    EXPECT_EQ(levels.*c.badge, c.expected);
    WarningLevels others = levels;
    others.*c.badge = WarnLevel::none;
    EXPECT_EQ(others, WarningLevels()) << "a change reached another badge";
  }
}

TEST(WarningLevelsTest, EqualLevelsHashAlike) {
  WarningLevels a;
  a.com = WarnLevel::mid;
  WarningLevels b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<WarningLevels>()(a), std::hash<WarningLevels>()(b));
  // Moves the same level to another badge: equality has to see which badge holds it. The hashes
  // are not compared here, as unequal values may collide.
  b.com = WarnLevel::none;
  b.alt = WarnLevel::mid;
  EXPECT_NE(a, b);
  const std::unordered_set<WarningLevels> set{a, b, a};
  EXPECT_EQ(set.size(), 2U);
}

struct QualityCase {
  std::string name;
  std::int64_t received, skipped, lost;
  std::int64_t previousReceived, previousSkipped, previousLost;
  CounterWidth width;
  std::optional<double> expected;
};

// Quality is 100 * received / (received + lost - skipped), taken over the deltas. In the first row
// these are 20, 5 and 2, so 2000 / 23 = 86.96. Ten received with five skipped would give 200 and
// is capped at 100.
TEST(CalculateQualityTest, DeltasAgainstThePreviousSnapshot) {
  constexpr auto wide = CounterWidth::unbounded;
  // A 16-bit counter wraps at 65536, so from 65530 to 14 is a step of 20. A very large step is
  // read as a restart: 100 to 10 would be 65446 and gives 0.0, while 40000 to 10 is 25546 and
  // counts.
  constexpr auto u16 = CounterWidth::u16;
  // Four counted packets are too few and give no value, but a total of zero gives 0.0, whether
  // nothing moved or all were skipped.
  const QualityCase cases[] = {
      {"two skipped, five lost", 120, 2, 5, 100, 0, 0, wide, 2000.0 / 23.0},
      {"more received than counted", 110, 5, 0, 100, 0, 0, wide, 100.0},
      {"eight counted", 104, 0, 4, 100, 0, 0, wide, 50.0},
      {"three received, fifty lost", 103, 0, 50, 100, 0, 0, wide, 300.0 / 53.0},
      {"too few counted", 102, 0, 2, 100, 0, 0, wide, std::nullopt},
      {"nothing moved", 100, 0, 0, 100, 0, 0, wide, 0.0},
      {"all skipped", 110, 10, 0, 100, 0, 0, wide, 0.0},
      {"counters restarted", 50, 0, 0, 100, 0, 0, wide, 0.0},
      {"u16 restarted", 10, 0, 0, 100, 0, 0, u16, 0.0},
      {"u16 fell by less than half its range", 10, 0, 0, 40000, 0, 0, u16, 100.0},
      {"received wrapped", 14, 0, 0, 65530, 0, 0, u16, 100.0},
      {"skipped wrapped", 120, 4, 0, 100, 65534, 0, u16, 100.0},
      {"lost wrapped", 120, 0, 4, 100, 0, 65530, u16, 100.0 * 20.0 / 30.0},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto quality = TelemetryQualityNotifier::_calculateQuality(
        c.received, c.skipped, c.lost, c.previousReceived, c.previousSkipped, c.previousLost,
        c.width);
    ASSERT_EQ(quality.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*quality, *c.expected, 1e-9);
    }
  }
}

TEST(PilotNotificationsTest, ListInItsFixedOrder) {
  using Level = PilotNotificationLevel;
  const std::string offline = "Drone is offline \xE2\x80\x94 no data received";
  // For both obstacle fields 1 is a warning at mid and 2 an error at max; the geofence value 3
  // yields nothing. Autoland 7 appears in the text as seconds, 0 drops the number and 255 is
  // silent.
  auto status = [](std::int64_t geofence, std::int64_t range, std::int64_t autoland) {
    VehicleStatus s = calmStatus();
    s.obstacleStatusGeofence = korvesta::ObstacleStatusEnum(geofence);
    s.obstacleStatusRange = korvesta::ObstacleStatusEnum(range);
    s.autolandDelay = autoland;
    return std::optional<VehicleStatus>(s);
  };
  struct Case {
    std::string name;
    // Empty differs from false: false yields the offline entry, while an empty value adds none,
    // even when a status is present.
    std::optional<bool> online;
    std::optional<VehicleStatus> status;
    std::vector<PilotNotification> expected;
  };
  // Offline comes first, then geofence, then obstacle. An offline drone still shows the
  // notifications of its last status.
  const Case cases[] = {
      {"no drone", std::nullopt, std::nullopt, {}},
      {"online and calm", true, status(0, 0, 255), {}},
      {"offline with a stale obstacle warning",
       false,
       status(0, 1, 255),
       {{"drone_offline", offline, Level::max},
        {"obstacle_warning", "Obstacle is too close", Level::mid}}},
      {"autoland in 7 s",
       true,
       status(0, 0, 7),
       {{"autoland_delay", "Auto landing in 7 s", Level::max}}},
      {"autoland now", true, status(0, 0, 0), {{"autoland_delay", "Auto landing", Level::max}}},
      {"geofence stop with obstacle warning",
       true,
       status(2, 1, 255),
       {{"geofence_error", "Geofence is too close", Level::max},
        {"obstacle_warning", "Obstacle is too close", Level::mid}}},
      {"geofence warning, obstacle stop",
       std::nullopt,
       status(1, 2, 255),
       {{"geofence_warning", "Geofence is too close", Level::mid},
        {"obstacle_error", "Obstacle is too close", Level::max}}},
      {"geofence value without a name", true, status(3, 0, 255), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pilotNotificationsFor(c.online, c.status), c.expected);
  }
}

}  // namespace
}  // namespace lumvane
