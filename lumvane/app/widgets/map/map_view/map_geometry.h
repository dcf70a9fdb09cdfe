#pragma once

#include <string>

#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::mapview {

// Great-circle distance by haversine on a sphere of 6378137 m, rounded to whole metres.
[[nodiscard]] double greatCircleMeters(const LatLng& a, const LatLng& b);
// "999 m" below 1000 m, else kilometres with two decimals ("1.00 km").
[[nodiscard]] std::string formatDistance(double meters);
// Mean latitude and mean longitude.
[[nodiscard]] LatLng pointBetween(const LatLng& a, const LatLng& b);

// The flat-earth distance on 6371000 m the marker animation compares with; cheap enough for
// every step.
[[nodiscard]] double distanceMetersFast(const LatLng& a, const LatLng& b);
// Below 0.05 m apart.
[[nodiscard]] bool sameLatLng(const LatLng& a, const LatLng& b);
// Below 0.1 degree apart on the circle, so 359.95 and 0.02 are the same heading.
[[nodiscard]] bool sameHeading(double a, double b);
// Latitude and longitude finite and within -90..90 and -180..180.
[[nodiscard]] bool isValidPosition(double latitude, double longitude);

}  // namespace lumvane::mapview
