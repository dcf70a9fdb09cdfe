#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <span>

#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::mapview {

// What the map needs beyond the geo library: a label's anchor and the cheap comparisons of the
// marker's glide.

// Mean latitude and mean longitude.
[[nodiscard]] LatLng pointBetween(const LatLng& a, const LatLng& b);

// The screen offset that moves a label centred on a point of a line to beside the line: below
// it, or right of it when the line is upright, just far enough that the label covers neither the
// line nor any box of `keepClear` (screen rectangles relative to points of the line, such as the
// markers at its ends). The map never turns and mercator keeps angles, so the line's screen
// `direction` is the same at every zoom and so is the offset, however short the line gets.
[[nodiscard]] QPointF offsetBesideLine(QPointF direction, QSizeF label,
                                       std::span<const QRectF> keepClear);

// The zoom below which `label`, a screen rectangle relative to the midpoint of a line, may cover
// a box at an end of the line: `atFar` boxes are relative to the end that `direction` points to,
// `atNear` boxes to the other end. `direction` is the line's screen vector at zoom 0; it doubles
// with each zoom step while the boxes keep their size. Minus infinity when the label covers no box
// at any zoom.
[[nodiscard]] double zoomBelowWhichCovers(QPointF direction, const QRectF& label,
                                          std::span<const QRectF> atFar,
                                          std::span<const QRectF> atNear);

// The flat-earth distance on 6371000 m the marker animation compares with; cheap enough for
// every step.
[[nodiscard]] double distanceMetersFast(const LatLng& a, const LatLng& b);
// Below 0.05 m apart.
[[nodiscard]] bool sameLatLng(const LatLng& a, const LatLng& b);
// Below 0.1 degree apart on the circle, so 359.95 and 0.02 are the same heading.
[[nodiscard]] bool sameHeading(double a, double b);

}  // namespace lumvane::mapview
