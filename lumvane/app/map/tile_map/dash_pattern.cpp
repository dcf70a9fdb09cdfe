/*
 * Cuts a polyline into the separate lines of a dash pattern. A first pass measures the whole line
 * and fits the pattern to it; a second walks the segments, carrying the distance travelled so that
 * the pattern runs on across vertices.
 */
#include "lumvane/app/map/tile_map/dash_pattern.h"

#include <algorithm>
#include <cmath>

namespace lumvane::tilemap {

std::vector<QLineF> dashSegments(const std::vector<QPointF>& points, double dash, double gap) {
  std::vector<QLineF> dashes;
  double total = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    total += QLineF(points[i - 1], points[i]).length();
  }
  const double period = dash + gap;
  // An empty list or a single point has length 0 and ends here, before the divisions below.
  if (total <= 0.0 || dash <= 0.0 || period <= 0.0) {
    return dashes;
  }
  // A length of 95 with dash 6 and gap 4 rounds 9.5 up to 10 periods, so the scale is 0.95, the
  // dash 5.7 and the period 9.5.
  const double periods = std::max(1.0, std::round(total / period));
  const double scale = total / (periods * period);
  const double on = dash * scale;
  const double stretched = period * scale;
  // Distance along the line where the current segment starts.
  double travelled = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const QLineF segment(points[i - 1], points[i]);
    const double length = segment.length();
    if (length <= 0.0) {
      continue;
    }
    const double end = travelled + length;
    // Goes back to the period already running at this vertex: at 12 with period 9.5 it starts from
    // 9.5, and the dash's remaining piece is 12 to 15.2.
    double periodStart = std::floor(travelled / stretched) * stretched;
    for (; periodStart < end; periodStart += stretched) {
      const double from = std::max(periodStart, travelled);
      const double to = std::min(periodStart + on, end);
      // Rounding can leave a sliver of a period at a segment's end.
      if (to - from > 1e-9) {
        dashes.emplace_back(segment.pointAt((from - travelled) / length),
                            segment.pointAt((to - travelled) / length));
      }
    }
    travelled = end;
  }
  return dashes;
}

}  // namespace lumvane::tilemap
