#pragma once

#include <optional>
#include <string>

#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::geo {

// The station's map point in degrees; the functions below expect one that validLatLng accepts.
using LatLng = lumvane::LatLng;

// The sphere of the great-circle distances and bearings (not the mean radius that Qt's positioning
// classes use, so those classes are never used for these figures).
inline constexpr double kEarthRadiusMeters = 6378137.0;

// A point when both values are present and finite, the latitude within -90..90 and the longitude
// within -180..180, bounds included.
[[nodiscard]] std::optional<LatLng> validLatLng(std::optional<double> latitude,
                                                std::optional<double> longitude);

// Great-circle distance by the haversine formula, rounded to whole metres.
[[nodiscard]] double distanceMeters(LatLng from, LatLng to);

// Initial great-circle bearing from `from` towards `to`, degrees clockwise from true north in
// [0, 360); 0 when the points coincide.
[[nodiscard]] double initialBearingDegrees(LatLng from, LatLng to);

// The smaller angle between two bearings, 0..180.
[[nodiscard]] double headingDifferenceDegrees(double a, double b);

// Distance label text: below 1000 m the whole metres and " m" ("999 m"), from 1000 m the
// kilometres with two decimals and " km" ("1.00 km"). The metres are rounded before the unit is
// chosen, so 999.6 reads "1.00 km", never "1000 m". The units are the same in every language.
[[nodiscard]] std::string formatDistance(double meters);

}  // namespace lumvane::geo
