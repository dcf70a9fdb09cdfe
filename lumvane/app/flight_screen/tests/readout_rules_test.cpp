/*
 * Feeds plain values to the rules that turn vehicle state into what the flight screen shows, and
 * compares the exact results. Tables of cases drive the button sets, the mode names and the
 * interface banners. Texts are compared character by character, because padding, rounding and
 * signs are part of the rules.
 */
#include "lumvane/app/flight_screen/readout_rules.h"

#include <gmock/gmock.h>

#include <chrono>

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using B = FlightButton;

// Disarmed gives the arm button alone, whatever the mode or main view. The order of the buttons
// counts too, since the vectors are compared element by element.
TEST(FlightButtons, SetFollowsArmedModeAndMainView) {
  struct Case {
    bool armed;
    std::int64_t mode;
    bool mapMain;
    std::vector<B> expected;
  };
  // Mode 5 stands twice with only the main view changed: the map as main view puts gotoToggle in
  // front and leaves position and rth as they were.
  const std::vector<Case> cases = {
      {false, 3, true, {B::arm}},
      {false, 11, false, {B::arm}},
      {true, 0, false, {B::position, B::land}},
      {true, 1, false, {B::follow, B::land, B::rth}},
      {true, 2, true, {B::gotoToggle, B::follow, B::land, B::rth}},
      {true, 3, false, {B::follow, B::land, B::rth}},
      {true, 4, false, {B::position, B::land}},
      {true, 5, false, {B::position, B::rth}},
      {true, 5, true, {B::gotoToggle, B::position, B::rth}},
      {true, 6, false, {B::position, B::land}},
      {true, 7, false, {B::position, B::land}},
      {true, 8, false, {B::position, B::land}},
      {true, 9, false, {B::position, B::land}},
      {true, 10, false, {B::position, B::land, B::rth}},
      {true, 11, true, {B::gotoToggle, B::position, B::land}},
      {true, 12, false, {B::position, B::land}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flightButtonsFor(c.armed, c.mode, c.mapMain), c.expected)
        << "armed " << c.armed << " mode " << c.mode << " map main " << c.mapMain;
  }
}

TEST(CameraButtons, LightModeFromFlagsAndCycle) {
  // No flag at all and bit 1 both read as day. With bits 2 and 3 set together, thermal wins over
  // night.
  const auto flags = [](std::int64_t value) { return korvesta::CameraControlFlags(value); };
  EXPECT_EQ(_flagsToMode(flags(0)), CamMode::day);
  EXPECT_EQ(_flagsToMode(flags(1 << 1)), CamMode::day);
  EXPECT_EQ(_flagsToMode(flags(1 << 2)), CamMode::night);
  EXPECT_EQ(_flagsToMode(flags(1 << 3)), CamMode::thermal);
  EXPECT_EQ(_flagsToMode(flags((1 << 2) | (1 << 3))), CamMode::thermal);

  // lightBit gives a bit number, not a mask. The three lines walk the whole cycle: day to night is
  // 2, night to thermal is 3, thermal back to day is 1.
  EXPECT_EQ(lightBit(nextCamMode(CamMode::day)), 2);
  EXPECT_EQ(lightBit(nextCamMode(CamMode::night)), 3);
  EXPECT_EQ(lightBit(nextCamMode(CamMode::thermal)), 1);
}

TEST(CameraButtons, ZoomReadOut) {
  EXPECT_EQ(zoomText(0), "\u00D70.0");
  // The raw zoom is in hundredths, so 1250 reads as 12.5.
  EXPECT_EQ(zoomText(100), "\u00D71.0");
  EXPECT_EQ(zoomText(1250), "\u00D712.5");
  // A tie rounds away from zero.
  EXPECT_EQ(zoomText(1225), "\u00D712.3");
}

TEST(TelemetryReadOut, Figures) {
  const BatteryReading battery{.current = 1234, .level = 100, .temp = -512};
  const TelemetryFigures known = telemetryFiguresFor({.online = std::nullopt,
                                                      .battery = battery,
                                                      .speedMs = 2.5,
                                                      .verticalSpeedMs = -0.04,
                                                      .altitude = 35.45});
  // 2.5 m/s times 3.6 is 9.0, padded on the left to five characters.
  EXPECT_EQ(known.speed, "  9.0");
  // The sign survives rounding: -0.04 becomes -0.0.
  EXPECT_EQ(known.verticalSpeed, " -0.0");
  EXPECT_EQ(known.battery, "  100");
  EXPECT_EQ(known.altitude, " 35.5");
  // Temperature and current come in hundredths: -512 is -5.12, shown as -5.1, and 1234 is 12.34,
  // shown as 12.3.
  EXPECT_EQ(known.batteryTemp, " -5.1");
  EXPECT_EQ(known.current, " 12.3");

  // A known offline state blanks figures that do have values, while the unknown state in the case
  // above still shows them.
  const TelemetryFigures offline = telemetryFiguresFor({.online = false,
                                                        .battery = battery,
                                                        .speedMs = 2.5,
                                                        .verticalSpeedMs = 1.0,
                                                        .altitude = 3.0});
  EXPECT_EQ(offline, (TelemetryFigures{"   --", "   --", "   --", "   --", "   --", "   --"}));

  TelemetryInputs nothingKnown;
  nothingKnown.online = true;
  EXPECT_EQ(telemetryFiguresFor(nothingKnown), offline);
  // The width is a minimum: a longer figure is left whole, not cut.
  EXPECT_EQ(padFigure("123456.7"), "123456.7");
}

TEST(TelemetryReadOut, FlightTimer) {
  EXPECT_EQ(_formatFlightElapsed(std::nullopt), "");
  // A negative time gives the same empty text as a missing one, unlike zero, which already shows a
  // clock.
  EXPECT_EQ(_formatFlightElapsed(-1s), "");
  EXPECT_EQ(_formatFlightElapsed(0s), "00:00");
  // Part seconds are cut off, not rounded: 7.999 s still reads 07.
  EXPECT_EQ(_formatFlightElapsed(5min + 7s + 999ms), "05:07");
  EXPECT_EQ(_formatFlightElapsed(59min + 59s), "59:59");
  // From one hour on an hours field appears without a leading zero, while minutes keep two digits.
  EXPECT_EQ(_formatFlightElapsed(1h), "1:00:00");
  EXPECT_EQ(_formatFlightElapsed(1h + 2min + 9s), "1:02:09");
  EXPECT_EQ(_formatFlightElapsed(12h), "12:00:00");
}

TEST(TelemetryReadOut, LabelsAndModeNames) {
  EXPECT_EQ(altSourceLabel(AltSource::none), "");
  EXPECT_EQ(altSourceLabel(AltSource::rangefinder), "GND RNG");
  EXPECT_EQ(altSourceLabel(AltSource::ell), "ELL");
  EXPECT_EQ(altSourceLabel(AltSource::terrainProvider), "GND");
  // Mode 9 and numbers outside 0 to 10 read NONE, so an unknown mode still has a name.
  const std::vector<std::pair<std::int64_t, std::string>> names = {
      {0, "IDLE"},  {1, "ATT"},   {2, "ALT"},   {3, "POS"},    {4, "DESCEND"},
      {5, "LAND"},  {6, "RTH"},   {7, "AUTO"},  {8, "FOLLOW"}, {9, "NONE"},
      {10, "GOTO"}, {11, "NONE"}, {12, "NONE"}, {-1, "NONE"}};
  for (const auto& [mode, name] : names) {
    EXPECT_EQ(modeName(mode), name) << mode;
  }
}

TEST(FlightScreenFrame, InterfaceBanners) {
  using List = std::optional<std::vector<std::string>>;
  const List listed = std::vector<std::string>{"10.0.0.2", "127.0.0.1"};
  const List other = std::vector<std::string>{"127.0.0.1"};
  struct Case {
    std::string address;
    bool developer;
    List list;
    InterfaceBanner expected;
  };
  // An empty address asks for a selection before anything else is looked at. The lost banner needs
  // three things together: developer on, a list present, and the address missing from it.
  const std::vector<Case> cases = {
      {"", false, std::nullopt, InterfaceBanner::selection},
      {"", true, other, InterfaceBanner::selection},
      {"10.0.0.2", true, std::nullopt, InterfaceBanner::none},
      {"10.0.0.2", true, listed, InterfaceBanner::none},
      {"10.0.0.2", true, other, InterfaceBanner::lost},
      {"10.0.0.2", false, other, InterfaceBanner::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interfaceBannerFor(c.address, c.developer, c.list), c.expected)
        << c.address << " developer " << c.developer << " list " << c.list.has_value();
  }
}

}  // namespace
}  // namespace lumvane
