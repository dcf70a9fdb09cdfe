#pragma once

#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::mapview {

// What the map needs beyond the geo library: a label's anchor and the cheap comparisons of the
// marker's glide.

// Mean latitude and mean longitude.
[[nodiscard]] LatLng pointBetween(const LatLng& a, const LatLng& b);

// The flat-earth distance on 6371000 m the marker animation compares with; cheap enough for
// every step.
[[nodiscard]] double distanceMetersFast(const LatLng& a, const LatLng& b);
// Below 0.05 m apart.
[[nodiscard]] bool sameLatLng(const LatLng& a, const LatLng& b);
// Below 0.1 degree apart on the circle, so 359.95 and 0.02 are the same heading.
[[nodiscard]] bool sameHeading(double a, double b);

}  // namespace lumvane::mapview
