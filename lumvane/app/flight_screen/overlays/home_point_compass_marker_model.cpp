/*
 * Publishes the bearing and distance from the drone to the home point as a compass marker. Once
 * attached, two container feeds update homePoint_ and dronePoint_, and accepted changes go through
 * _syncCompassMarker, which replaces the marker, leaves it or clears it. The controller may come
 * before or after attachment; either order ends in a queued, forced sync. lastBearing_ and
 * lastDistanceText_ hold what was last published, for the next drone move to compare against.
 */
#include "lumvane/app/flight_screen/overlays/home_point_compass_marker_model.h"

#include "lumvane/app/flight_screen/overlays/compass_markers.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"

namespace lumvane {
namespace {

constexpr double kAcceptedMoveMeters = 0.75;
constexpr double kBearingStepDegrees = 1.0;

}  // namespace

void HomePointCompassMarkerModel::setCompassController(QObject* controller) {
  auto* const compass = qobject_cast<CompassController*>(controller);
  if (compass == controller_) {
    return;
  }
  controller_ = compass;
  emit compassControllerChanged();
  if (attached_) {
    syncAfterFrame();
  }
}

void HomePointCompassMarkerModel::attached() {
  const auto select = [](const std::optional<VehiclePositionData>& data) {
    return data ? DegreesPair(data->latDeg, data->lonDeg) : DegreesPair();
  };
  // Both points are seeded from the current values, so the first queued sync need not wait for a
  // feed to change.
  homePoint_ = container().read(homePointProvider);
  const DegreesPair initial = select(container().read(vehiclePositionDataProvider));
  dronePoint_ = geo::validLatLng(initial.first, initial.second);
  homeSubscription_ = container().listen(
      homePointProvider,
      [this](const std::optional<geo::LatLng>&, const std::optional<geo::LatLng>& next) {
        homePoint_ = next;
        _syncCompassMarker(true);
      });
  dronePosition_.emplace(container(), vehiclePositionDataProvider, select, [this] {
    const auto& [latitude, longitude] = dronePosition_->value();
    const std::optional<geo::LatLng> point = geo::validLatLng(latitude, longitude);
    if (_shouldAcceptDronePoint(point)) {
      dronePoint_ = point;
      _syncCompassMarker();
    }
  });
  attached_ = true;
  syncAfterFrame();
}

void HomePointCompassMarkerModel::syncAfterFrame() {
  // Posted with this object as context: dropped when the element goes first.
  QMetaObject::invokeMethod(
      this, [this] { _syncCompassMarker(true); }, Qt::QueuedConnection);
}

bool HomePointCompassMarkerModel::_shouldAcceptDronePoint(
    const std::optional<geo::LatLng>& point) const {
  // A loss counts once: with no point held, further empty updates are turned away.
  if (!point) {
    return dronePoint_.has_value();
  }
  if (!dronePoint_) {
    return true;
  }
  // Measured from the last accepted point, so slow drift adds up: of 0.3 m steps in a line, the
  // third passes at 0.9 m.
  return geo::distanceMeters(*dronePoint_, *point) >= kAcceptedMoveMeters;
}

void HomePointCompassMarkerModel::_syncCompassMarker(bool force) {
  // The QPointer turns null when the controller is destroyed, which may happen before a queued
  // sync runs.
  if (controller_ == nullptr) {
    return;
  }
  if (homePoint_ && dronePoint_) {
    const double bearing = geo::initialBearingDegrees(*dronePoint_, *homePoint_);
    const QString text =
        QString::fromStdString(geo::formatDistance(geo::distanceMeters(*dronePoint_, *homePoint_)));
    // Compared with the published bearing: after 90.0, a 90.6 with the same text is skipped, and a
    // later 91.2 still counts as 1.2 degrees.
    const bool changed =
        !lastBearing_ ||
        geo::headingDifferenceDegrees(*lastBearing_, bearing) >= kBearingStepDegrees ||
        text != lastDistanceText_;
    if (!force && !changed) {
      return;
    }
    clearMarkers(*controller_);
    addMarker(*controller_, {bearing, text});
    markerShown_ = true;
    lastBearing_ = bearing;
    lastDistanceText_ = text;
    return;
  }
  if (!force && !markerShown_) {
    return;
  }
  clearMarkers(*controller_);
  markerShown_ = false;
  // With no last bearing, the next known pair of points counts as changed and is published.
  lastBearing_.reset();
  lastDistanceText_.reset();
}

}  // namespace lumvane

#include "moc_home_point_compass_marker_model.cpp"
