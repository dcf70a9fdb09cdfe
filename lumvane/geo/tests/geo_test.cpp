/*
 * Checks the geometry and the distance labels against tables of cases, one loop per function. A
 * trace or message names the case, so a failure points to its row. The tables lean on the edges:
 * the antimeridian, the pole, range bounds, missing or non-finite values and the change of unit.
 */
#include "lumvane/geo/geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace lumvane::geo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RouteCase {
  const char* name;
  LatLng from;
  LatLng to;
  double meters;
  double bearing;
};

// Expected figures worked out independently on the 6378137 m sphere; the long route differs by
// several kilometres on the mean-radius sphere, so a wrong radius shows.
TEST(Geo, DistanceAndInitialBearing) {
  // One degree of a great circle is 6378137 * pi / 180 = 111319.49 m, hence 111319; the route over
  // the pole spans two degrees, hence 222639.
  const RouteCase cases[] = {
      {"one degree east on the equator", {0, 0}, {0, 1}, 111319, 90},
      {"one degree north", {0, 0}, {1, 0}, 111319, 0},
      {"one degree south", {0, 0}, {-1, 0}, 111319, 180},
      {"one degree west", {0, 0}, {0, -1}, 111319, 270},
      {"across the antimeridian", {0, 179.5}, {0, -179.5}, 111319, 90},
      {"over the pole", {89, 0}, {89, 180}, 222639, 0},
      {"long route to the south-west",
       {52.2296756, 21.0122287},
       {41.89193, 12.51133},
       1316984,
       212.4617566},
      {"north-west", {48.8566, 2.3522}, {51.5074, -0.1278}, 343941, 330.0210929},
      {"short hop north-east, rounded", {0, 0}, {0.005, 0.005}, 787, 45},
      {"same point", {12.5, -45}, {12.5, -45}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact equality works because the distance is already rounded to whole metres; the bearing is
    // not, so it gets a tolerance.
    EXPECT_EQ(distanceMeters(c.from, c.to), c.meters);
    const double bearing = initialBearingDegrees(c.from, c.to);
    EXPECT_NEAR(bearing, c.bearing, 1e-6);
    EXPECT_GE(bearing, 0);
    EXPECT_LT(bearing, 360);
  }
}

TEST(Geo, BearingJustWestOfNorthStaysBelow360) {
  // The target lies a hair west of due north, so atan2 gives a tiny negative angle. Adding 360
  // must still end below the excluded upper bound.
  const double bearing = initialBearingDegrees({0, 0}, {1, -1e-13});
  EXPECT_GE(bearing, 0);
  EXPECT_LT(bearing, 360);
}

TEST(Geo, ValidLatLng) {
  struct Case {
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool valid;
  };
  const Case cases[] = {
      {0, 0, true},       {90, 180, true},          {-90, -180, true},
      {91, 0, false},     {-90.0001, 0, false},     {0, 200, false},
      {0, -180.5, false}, {std::nullopt, 0, false}, {0, std::nullopt, false},
      {kNaN, 0, false},   {0, kInf, false},         {-kInf, 0, false},
  };
  for (const auto& c : cases) {
    // A missing value shows as -999, which lies outside both ranges and so cannot be mistaken for
    // a valid one.
    SCOPED_TRACE(testing::Message()
                 << c.latitude.value_or(-999) << ", " << c.longitude.value_or(-999));
    const auto point = validLatLng(c.latitude, c.longitude);
    // A mismatch ends the whole test here, so the cases after it do not run.
    ASSERT_EQ(point.has_value(), c.valid);
    if (point) {
      EXPECT_EQ(*point, (LatLng{*c.latitude, *c.longitude}));
    }
  }
}

TEST(Geo, HeadingDifference) {
  struct Case {
    double a;
    double b;
    double expected;
  };
  // Covers both orders of a pair, the largest result of 180, more than a full turn (720.5 leaves
  // 0.5) and a negative bearing.
  const Case cases[] = {
      {10, 350, 20},   {350, 10, 20}, {0, 180, 180},   {90, 270, 180},
      {0, 720.5, 0.5}, {-10, 10, 20}, {359.5, 0, 0.5}, {45, 45, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(headingDifferenceDegrees(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(Geo, DistanceLabelText) {
  struct Case {
    double meters;
    std::string text;
  };
  // 12.5 reads "13 m" because halves round away from zero; 999.4 and 999.6 lie on either side of
  // the change to kilometres.
  const Case cases[] = {
      {0, "0 m"},        {0.4, "0 m"},       {12.5, "13 m"},        {999, "999 m"},
      {999.4, "999 m"},  {999.6, "1.00 km"}, {1000, "1.00 km"},     {1001, "1.00 km"},
      {1006, "1.01 km"}, {2500, "2.50 km"},  {123456, "123.46 km"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDistance(c.meters), c.text) << c.meters;
  }
}

}  // namespace
}  // namespace lumvane::geo
