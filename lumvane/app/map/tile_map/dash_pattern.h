#pragma once

#include <QLineF>
#include <QPointF>

#include <vector>

namespace lumvane::tilemap {

// The dashes of a polyline in screen pixels: the pattern of `dash` on and `gap` off is stretched
// so that a whole number of periods fills the line, which then starts and ends with a full
// dash's start and a full gap. A dash crossing a vertex is split into one piece per side.
[[nodiscard]] std::vector<QLineF> dashSegments(const std::vector<QPointF>& points, double dash,
                                               double gap);

}  // namespace lumvane::tilemap
