/*
 * Runs a table of position messages through _compute and compares eleven resulting fields with
 * expected values. A row edits two baselines, a raw message and the data expected from it, so it
 * names just what differs while the untouched fields are compared as well. The rows pin the unit
 * conversions, the handling of unavailable inputs and the attitude angles at awkward quaternions.
 */
#include "lumvane/app/providers/vehicle_position_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace lumvane {
namespace {

// Largest 32-bit integer; in the rows below it marks a coordinate, altitude or velocity as
// unavailable.
constexpr std::int64_t kNa = 2147483647;
// The opposite limit is an ordinary reading, not a second marker: the last row expects it to be
// converted like other numbers.
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

struct ComputeCase {
  std::string name;
  std::function<void(korvesta::VehiclePosition&)> change;
  std::function<void(VehiclePositionData&)> expect;
};

// Every field valid and zero, level attitude, home at (0, 0).
korvesta::VehiclePosition baseMessage() {
  korvesta::VehiclePosition message;
  message.attQNed = {32767, 0, 0, 0};
  return message;
}

VehiclePositionData baseData() {
  VehiclePositionData data;
  data.latDeg = data.lonDeg = data.homeLatDeg = data.homeLonDeg = 0.0;
  data.altMslM = data.altGndM = 0.0;
  data.horizontalSpeedMs = data.verticalSpeedMs = 0.0;
  return data;
}

// Fails if just one side has a value and passes if both are empty. The ASSERT returns from this
// helper alone, so after a mismatch the caller still checks the remaining fields.
void expectNear(const char* field, const std::optional<double>& actual,
                const std::optional<double>& expected) {
  ASSERT_EQ(actual.has_value(), expected.has_value()) << field;
  if (expected) {
    EXPECT_NEAR(*actual, *expected, 1e-3) << field;
  }
}

TEST(ComputeTest, EveryFieldOfTheRecord) {
  const ComputeCase cases[] = {
      {"home at (0, 0) is a home point", [](auto&) {}, [](auto&) {}},
      {"lon unavailable hides lat too", [](auto& m) { m.lat = 10000000, m.lon = kNa; },
       [](auto& d) { d.latDeg = d.lonDeg = std::nullopt; }},
      {"degrees", [](auto& m) { m.lat = -10000000, m.lon = 5000000; },
       [](auto& d) { d.latDeg = -1.0, d.lonDeg = 0.5; }},
      {"home lat unavailable", [](auto& m) { m.homeLla.lat = kNa; },
       [](auto& d) { d.homeLatDeg = d.homeLonDeg = std::nullopt; }},
      {"zero quaternion",
       [](auto& m) {
         m.attQNed = {0, 0, 0, 0};
       },
       [](auto&) {}},
      {"yaw of 180",
       [](auto& m) {
         m.attQNed = {0, 0, 0, 32767};
       },
       [](auto& d) { d.headingDeg = 180.0; }},
      {"yaw of -0.5",
       [](auto& m) {
         // -143 / 32767 is about -0.004364, the sine of half the yaw; the full angle is -0.0087
         // rad or -0.5 degrees, which wraps to 359.5.
         m.attQNed = {32767, 0, 0, -143};
       },
       [](auto& d) { d.headingDeg = 359.5; }},
      {"yaw of 90",
       [](auto& m) {
         m.attQNed = {23170, 0, 0, 23170};
       },
       [](auto& d) { d.headingDeg = 90.0; }},
      {"yaw of -90",
       [](auto& m) {
         m.attQNed = {23170, 0, 0, -23170};
       },
       [](auto& d) { d.headingDeg = 270.0; }},
      {"pitch term clamped",
       [](auto& m) {
         // With w and y both at full scale, the usual pitch term 2(wy - xz) is 2, outside the
         // domain of asin; clamped to 1 it gives 90 degrees.
         m.attQNed = {32767, 0, 32767, 0};
       },
       [](auto& d) { d.pitch = 90.0, d.roll = 180.0; }},
      {"speeds",
       [](auto& m) {
         // Units are mm/s: 3000 and -4000 combine to 5.0 m/s, and down is negated, so -1500
         // becomes a climb of 1.5.
         m.velNed = {3000, -4000, -1500};
       },
       [](auto& d) { d.horizontalSpeedMs = 5.0, d.verticalSpeedMs = 1.5; }},
      {"east unavailable",
       [](auto& m) {
         // One missing horizontal component hides the horizontal speed, while the vertical speed
         // is still computed.
         m.velNed = {3000, kNa, 200};
       },
       [](auto& d) { d.horizontalSpeedMs = std::nullopt, d.verticalSpeedMs = -0.2; }},
      {"down unavailable",
       [](auto& m) {
         m.velNed = {0, 0, kNa};
       },
       [](auto& d) { d.verticalSpeedMs = std::nullopt; }},
      {"altitudes", [](auto& m) { m.altEl = kNa, m.altGnd = 15250; },
       [](auto& d) { d.altMslM = std::nullopt, d.altGndM = 15.25; }},
      {"INT32_MIN everywhere",
       [](auto& m) {
         m.lat = m.lon = m.altEl = m.altGnd = kMin;
         m.velNed = {kMin, kMin, kMin};
       },
       [](auto& d) {
         d.latDeg = d.lonDeg = -214.7483648;
         d.altMslM = d.altGndM = -2147483.648;
         d.horizontalSpeedMs = 2147483.648 * std::sqrt(2.0);
         // Negating the minimum would overflow 32 bits, so this result needs a wider type before
         // the sign changes.
         d.verticalSpeedMs = 2147483.648;
       }},
  };
  for (const ComputeCase& c : cases) {
    SCOPED_TRACE(c.name);
    korvesta::VehiclePosition message = baseMessage();
    c.change(message);
    VehiclePositionData expected = baseData();
    c.expect(expected);
    const VehiclePositionData actual = _compute(message);
    expectNear("latDeg", actual.latDeg, expected.latDeg);
    expectNear("lonDeg", actual.lonDeg, expected.lonDeg);
    expectNear("homeLatDeg", actual.homeLatDeg, expected.homeLatDeg);
    expectNear("homeLonDeg", actual.homeLonDeg, expected.homeLonDeg);
    expectNear("altMslM", actual.altMslM, expected.altMslM);
    expectNear("altGndM", actual.altGndM, expected.altGndM);
    expectNear("headingDeg", actual.headingDeg, expected.headingDeg);
    expectNear("roll", actual.roll, expected.roll);
    expectNear("pitch", actual.pitch, expected.pitch);
    expectNear("horizontalSpeedMs", actual.horizontalSpeedMs, expected.horizontalSpeedMs);
    expectNear("verticalSpeedMs", actual.verticalSpeedMs, expected.verticalSpeedMs);
    // The heading range is half-open: 360 has to come out as 0, and an unwrapped negative yaw
    // fails here.
    EXPECT_GE(actual.headingDeg, 0.0);
    EXPECT_LT(actual.headingDeg, 360.0);
  }
}

}  // namespace
}  // namespace lumvane
