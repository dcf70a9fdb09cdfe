/*
 * Glides the drone marker from one position message to the next and takes the camera along while
 * following is allowed. A new valid position becomes the target, and a periodic timer moves the
 * displayed position towards it in equal steps, each asking for a rebuild. The latest, target and
 * displayed positions are kept apart, so a newer message in mid-glide starts again from where the
 * marker stands. A message without a valid position changes only the heading.
 */
#include "lumvane/app/map/drone_marker.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "lumvane/app/map/map_geometry.h"
#include "lumvane/geo/geo.h"

namespace lumvane::mapview {

std::optional<LatLng> DronePositionRecord::validPosition() const {
  return geo::validLatLng(latDeg, lonDeg);
}

LatLng LatLngTween::at(double t) const {
  // The ends are returned as they are, so the last step lands exactly on the target.
  if (t <= 0) {
    return begin;
  }
  if (t >= 1) {
    return end;
  }
  return {begin.latitude + (end.latitude - begin.latitude) * t,
          begin.longitude + (end.longitude - begin.longitude) * t};
}

QPolygonF DroneMarkerPainter::chevron(QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  QPolygonF corners{QPointF(w / 2, 5), QPointF(w / 2 - 12, h), QPointF(w / 2, h - 6),
                    QPointF(w / 2 + 12, h)};
  // Shoelace sums for the signed area and the centroid; the sign cancels in the division, so the
  // corner order does not matter. For a 40 by 40 box the area is -348 and cy is 26.33, so the
  // shape moves up by 6.33 to centre on 20.
  double area = 0;
  double cy = 0;
  for (qsizetype i = 0; i < corners.size(); ++i) {
    const QPointF a = corners[i];
    const QPointF b = corners[(i + 1) % corners.size()];
    const double cross = a.x() * b.y() - b.x() * a.y();
    area += cross / 2;
    cy += (a.y() + b.y()) * cross;
  }
  cy /= 6 * area;
  corners.translate(0, h / 2 - cy);
  return corners;
}

void DroneMarkerPainter::paint(QPainter& painter, QSizeF size) {
  static const QBrush fill(QColor::fromRgba(0xFF0066FF));
  static const QPen stroke(Qt::white, 2);
  QPainterPath path;
  path.addPolygon(chevron(size));
  path.closeSubpath();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path, fill);
  painter.strokePath(path, stroke);
}

int droneAnimationSteps(bool compact) noexcept { return compact ? 3 : 4; }

common::Duration droneStepDuration(int steps) noexcept {
  // Four steps take 25 ms each; three take 33 ms each, 99 ms together.
  return std::chrono::milliseconds(std::max(1L, std::lround(100.0 / steps)));
}

DroneMarkerAnimator::DroneMarkerAnimator(bool compact, tilemap::MapController& controller,
                                         Hooks hooks)
    : compact_(compact), controller_(controller), hooks_(std::move(hooks)) {}

std::optional<LatLng> DroneMarkerAnimator::dronePoint() const {
  return displayed_ ? displayed_ : latest_;
}

void DroneMarkerAnimator::rebuild() const {
  if (mounted_ && hooks_.rebuild) {
    hooks_.rebuild();
  }
}

void DroneMarkerAnimator::ensureInitialDronePosition(const DronePositionRecord& record) {
  if (latest_ || displayed_) {
    return;
  }
  headingDeg_ = record.headingDeg;
  if (const auto position = record.validPosition()) {
    latest_ = position;
    displayed_ = position;
    target_ = position;
  }
}

void DroneMarkerAnimator::handleDronePositionUpdate(const DronePositionRecord& record) {
  const bool headingChanged = !sameHeading(headingDeg_, record.headingDeg);
  headingDeg_ = record.headingDeg;
  const auto position = record.validPosition();
  if (position) {
    latest_ = position;
    // Compared with the target, not with the displayed position, so a repeated message lets a
    // running glide finish instead of restarting it.
    if (!target_ || !sameLatLng(*target_, *position)) {
      animateDroneTo(*position);
      return;
    }
  }
  if (headingChanged) {
    rebuild();
  }
}

void DroneMarkerAnimator::animateDroneTo(LatLng target) {
  if (target_ && sameLatLng(*target_, target)) {
    return;
  }
  target_ = target;
  if (displayed_) {
    tween_ = LatLngTween{*displayed_, target};
    startDroneMoveTimer();
    return;
  }
  // The first position has nothing to glide from, so it is shown at once.
  stop();
  setDroneDisplayPosition(target);
}

void DroneMarkerAnimator::startDroneMoveTimer() {
  if (!tween_) {
    return;
  }
  timer_.cancel();
  // Fixed for the whole glide, so a change of compact_ on the way cannot upset the step count.
  stepCount_ = std::max(1, droneAnimationSteps(compact_));
  stepIndex_ = 0;
  timer_ = common::Scheduler::current().every(droneStepDuration(stepCount_),
                                              [this] { runDroneMoveStep(); });
}

void DroneMarkerAnimator::runDroneMoveStep() {
  if (!mounted_ || !tween_) {
    stop();
    return;
  }
  // The first tick already moves: with four steps t runs 0.25, 0.5, 0.75, 1.
  const double t =
      std::clamp(static_cast<double>(stepIndex_ + 1) / static_cast<double>(stepCount_), 0.0, 1.0);
  const LatLng p = tween_->at(t);
  // Counted before anything that may restart the animation from inside the step.
  ++stepIndex_;
  // Stopped before the position is shown, because showing it calls the rebuild hook; a glide
  // started from there would be cancelled if the stop came after it.
  if (stepIndex_ >= stepCount_) {
    stop();
  }
  if (!displayed_ || !sameLatLng(*displayed_, p)) {
    setDroneDisplayPosition(p);
  }
}

void DroneMarkerAnimator::setDroneDisplayPosition(LatLng position) {
  displayed_ = position;
  if (mayMoveCamera()) {
    controller_.moveTo(position, controller_.camera().zoom());
  }
  rebuild();
}

void DroneMarkerAnimator::recenterMapOnDisplayedDrone(double zoom) {
  const std::optional<LatLng> position = displayed_ ? displayed_ : target_;
  if (position && mayMoveCamera()) {
    controller_.moveTo(*position, zoom);
  }
}

void DroneMarkerAnimator::handleDroneOnline() {
  if (!controller_.movedByGesture()) {
    recenterMapOnDisplayedDrone(controller_.camera().zoom());
  }
}

void DroneMarkerAnimator::stop() {
  tween_.reset();
  timer_.cancel();
}

void DroneMarkerAnimator::dispose() {
  mounted_ = false;
  stop();
}

}  // namespace lumvane::mapview
