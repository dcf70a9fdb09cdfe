/*
 * Picks the screen closest to a point by comparing squared distances from the point to each
 * non-empty rectangle. The Qt-facing function copies the screen geometries into a list in the same
 * order, so the resulting index also selects the screen.
 */
#include "host/screen_placement.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdint>

namespace host {

namespace {

// How far `value` lies outside [first, last]; 0 inside.
std::int64_t gap(int value, int first, int last) {
  if (value < first) {
    return std::int64_t{first} - value;
  }
  if (value > last) {
    return std::int64_t{value} - last;
  }
  return 0;
}

}  // namespace

std::optional<qsizetype> nearestScreenIndex(const QList<QRect>& screens, QPoint point) {
  std::optional<qsizetype> best;
  std::int64_t bestDistance = 0;
  for (qsizetype i = 0; i < screens.size(); ++i) {
    const QRect& area = screens[i];
    if (area.isEmpty()) {
      continue;
    }
    // QRect's right() and bottom() are the last pixels inside, so for x from 0 to 1919 a point at
    // 1925 gives dx 6.
    const std::int64_t dx = gap(point.x(), area.left(), area.right());
    const std::int64_t dy = gap(point.y(), area.top(), area.bottom());
    const std::int64_t distance = dx * dx + dy * dy;
    if (!best || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

QScreen* nearestScreen(QPoint point) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  QList<QRect> areas;
  areas.reserve(screens.size());
  for (const QScreen* screen : screens) {
    areas.push_back(screen->geometry());
  }
  const auto index = nearestScreenIndex(areas, point);
  return index ? screens[*index] : nullptr;
}

}  // namespace host
