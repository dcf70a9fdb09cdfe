#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::tilemap {

inline constexpr double kMaxLatitude = 85.05112878;
inline constexpr double kTileSize = 256.0;

// Spherical mercator in pixels of a 256-pixel tile grid.
[[nodiscard]] double worldSize(double zoom);
// The pixel of `point` in the world of `zoom`; the latitude is clamped to the mercator limits.
[[nodiscard]] QPointF project(const LatLng& point, double zoom);
[[nodiscard]] LatLng unproject(QPointF pixel, double zoom);

// Where the map looks: a centre, a fractional zoom within its limits and the viewport it fills.
// Rotation is always 0.
class MapCamera {
 public:
  MapCamera() = default;
  MapCamera(LatLng centre, double zoom, double minZoom, double maxZoom);

  [[nodiscard]] LatLng centre() const noexcept { return centre_; }
  [[nodiscard]] double zoom() const noexcept { return zoom_; }
  [[nodiscard]] double minZoom() const noexcept { return minZoom_; }
  [[nodiscard]] double maxZoom() const noexcept { return maxZoom_; }
  [[nodiscard]] QSizeF viewport() const noexcept { return viewport_; }

  void setViewport(QSizeF viewport) { viewport_ = viewport; }
  // The zoom is clamped to the limits and the latitude to the mercator range.
  void moveTo(LatLng centre, double zoom);
  // The zoom that shows the box inside the viewport less `padding` on every side, unsnapped, and
  // the box's centre; both clamped like `moveTo`.
  void fitBounds(LatLng southWest, LatLng northEast, double padding);
  // Moves the centre so that the content moves by `delta` screen pixels.
  void panBy(QPointF delta);

  [[nodiscard]] QPointF latLngToScreen(const LatLng& point) const;
  [[nodiscard]] LatLng screenToLatLng(QPointF screen) const;
  // The world pixel at the viewport's top-left corner.
  [[nodiscard]] QPointF topLeftPixel() const;

  friend bool operator==(const MapCamera&, const MapCamera&) = default;

 private:
  LatLng centre_;
  double zoom_ = 0.0;
  double minZoom_ = 0.0;
  double maxZoom_ = 22.0;
  QSizeF viewport_;
};

// Moves and fits the camera of one map; the map and its overlays follow `cameraChanged`.
class MapController : public QObject {
  Q_OBJECT

 public:
  explicit MapController(MapCamera camera = {}, QObject* parent = nullptr);

  [[nodiscard]] const MapCamera& camera() const noexcept { return camera_; }
  // Whether a pan or a zoom about a point (the operator's gestures) moved the camera since it was
  // last moved to or fitted to a place.
  [[nodiscard]] bool movedByGesture() const noexcept { return movedByGesture_; }

  void setViewport(QSizeF viewport);
  void moveTo(LatLng centre, double zoom);
  void fitBounds(LatLng southWest, LatLng northEast, double padding);
  void panBy(QPointF delta);
  // Zooms by `steps` keeping the geographic point under `anchor` where it is on screen.
  void zoomAround(QPointF anchor, double steps);

  [[nodiscard]] QPointF latLngToScreen(const LatLng& point) const {
    return camera_.latLngToScreen(point);
  }
  [[nodiscard]] LatLng screenToLatLng(QPointF screen) const {
    return camera_.screenToLatLng(screen);
  }

 signals:
  void cameraChanged();

 private:
  void update(const MapCamera& next);

  MapCamera camera_;
  bool movedByGesture_ = false;
};

}  // namespace lumvane::tilemap
