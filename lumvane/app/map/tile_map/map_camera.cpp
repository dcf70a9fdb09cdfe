/*
 * Converts between geographic points, world pixels and screen pixels, and moves a camera within
 * its limits. Camera moves are worked out in world pixels and end in MapCamera::moveTo, which does
 * the clamping. The controller changes a copy of its camera and hands it to update(), which stores
 * and announces it only if it differs.
 */
#include "lumvane/app/map/tile_map/map_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumvane::tilemap {

namespace {

// Mercator's y runs to infinity at the poles, so latitudes must be cut off before they are
// projected.
double clampLatitude(double latitude) { return std::clamp(latitude, -kMaxLatitude, kMaxLatitude); }

}  // namespace

double worldSize(double zoom) { return kTileSize * std::exp2(zoom); }

QPointF project(const LatLng& point, double zoom) {
  const double size = worldSize(zoom);
  const double phi = clampLatitude(point.latitude) * std::numbers::pi / 180.0;
  const double x = (point.longitude + 180.0) / 360.0;
  // The equator gives 0.5 and north is smaller, since pixel y grows downwards.
  const double y =
      0.5 - std::log(std::tan(std::numbers::pi / 4.0 + phi / 2.0)) / (2.0 * std::numbers::pi);
  return {x * size, y * size};
}

LatLng unproject(QPointF pixel, double zoom) {
  const double size = worldSize(zoom);
  const double longitude = pixel.x() / size * 360.0 - 180.0;
  const double n = std::numbers::pi * (1.0 - 2.0 * pixel.y() / size);
  const double latitude = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
  return {clampLatitude(latitude), longitude};
}

MapCamera::MapCamera(LatLng centre, double zoom, double minZoom, double maxZoom)
    : minZoom_(minZoom), maxZoom_(maxZoom) {
  moveTo(centre, zoom);
}

void MapCamera::moveTo(LatLng centre, double zoom) {
  centre_ = {clampLatitude(centre.latitude), centre.longitude};
  zoom_ = std::clamp(zoom, minZoom_, maxZoom_);
}

// Depends on the viewport, so that must be set first. A span of 64 pixels at zoom 0 in 1104 pixels
// with padding 40 has room for 1024, and log2(1024 / 64) gives zoom 4.
void MapCamera::fitBounds(LatLng southWest, LatLng northEast, double padding) {
  const QPointF a = project(southWest, 0.0);
  const QPointF b = project(northEast, 0.0);
  const double spanX = std::abs(b.x() - a.x());
  const double spanY = std::abs(b.y() - a.y());
  // Keeps at least one pixel of room, so a padding larger than the viewport cannot make the
  // logarithm's input zero or negative.
  const double roomX = std::max(viewport_.width() - 2.0 * padding, 1.0);
  const double roomY = std::max(viewport_.height() - 2.0 * padding, 1.0);
  // A box that is a single point has no span to fit and gets the closest zoom.
  double zoom = maxZoom_;
  if (spanX > 0.0 || spanY > 0.0) {
    const double scale =
        std::min(spanX > 0.0 ? roomX / spanX : INFINITY, spanY > 0.0 ? roomY / spanY : INFINITY);
    zoom = std::log2(scale);
  }
  // The middle is taken in projected pixels, because the mean latitude would not appear halfway up
  // the screen.
  moveTo(unproject((a + b) / 2.0, 0.0), zoom);
}

void MapCamera::panBy(QPointF delta) {
  // Content moving right means the centre moves left, hence the minus.
  const QPointF centre = project(centre_, zoom_) - delta;
  moveTo(unproject(centre, zoom_), zoom_);
}

QPointF MapCamera::topLeftPixel() const {
  return project(centre_, zoom_) - QPointF(viewport_.width() / 2.0, viewport_.height() / 2.0);
}

QPointF MapCamera::latLngToScreen(const LatLng& point) const {
  return project(point, zoom_) - topLeftPixel();
}

LatLng MapCamera::screenToLatLng(QPointF screen) const {
  return unproject(screen + topLeftPixel(), zoom_);
}

MapController::MapController(MapCamera camera, QObject* parent)
    : QObject(parent), camera_(camera) {}

void MapController::update(const MapCamera& next) {
  if (next == camera_) {
    return;
  }
  camera_ = next;
  emit cameraChanged();
}

void MapController::setViewport(QSizeF viewport) {
  MapCamera next = camera_;
  next.setViewport(viewport);
  update(next);
}

void MapController::moveTo(LatLng centre, double zoom) {
  MapCamera next = camera_;
  next.moveTo(centre, zoom);
  // Cleared before update() so that cameraChanged listeners read the new value, and cleared even
  // if the camera stays where it is.
  movedByGesture_ = false;
  update(next);
}

void MapController::fitBounds(LatLng southWest, LatLng northEast, double padding) {
  MapCamera next = camera_;
  next.fitBounds(southWest, northEast, padding);
  movedByGesture_ = false;
  update(next);
}

void MapController::panBy(QPointF delta) {
  MapCamera next = camera_;
  next.panBy(delta);
  // A pan that changes nothing, such as one by zero, does not count as a gesture, but an earlier
  // gesture stays recorded.
  movedByGesture_ = movedByGesture_ || next != camera_;
  update(next);
}

void MapController::zoomAround(QPointF anchor, double steps) {
  MapCamera next = camera_;
  // Taken from the old camera, before the zoom changes. With the anchor 100 pixels right of the
  // centre and one step in, the point lands 200 pixels right, and the pan below brings it back by
  // 100.
  const LatLng fixed = camera_.screenToLatLng(anchor);
  next.moveTo(camera_.centre(), camera_.zoom() + steps);
  // Shift so the anchored point stays under the pointer at the new zoom.
  next.panBy(anchor - next.latLngToScreen(fixed));
  movedByGesture_ = movedByGesture_ || next != camera_;
  update(next);
}

}  // namespace lumvane::tilemap

#include "moc_map_camera.cpp"
