#pragma once

#include <QPainter>
#include <QPolygonF>
#include <QSizeF>

#include <functional>
#include <optional>

#include "common/async/scheduler.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane::mapview {

// What the map takes from the position message: heading and position only, so altitude and
// speed changes do not move the marker.
struct DronePositionRecord {
  double headingDeg = 0.0;
  std::optional<double> latDeg;
  std::optional<double> lonDeg;

  [[nodiscard]] std::optional<LatLng> validPosition() const;

  friend bool operator==(const DronePositionRecord&, const DronePositionRecord&) = default;
};

// Linear in latitude and longitude, without wrapping across 180 degrees.
struct LatLngTween {
  LatLng begin;
  LatLng end;

  [[nodiscard]] LatLng at(double t) const;
};

// The blue chevron, its centroid at the centre of the box so that it turns about it.
class DroneMarkerPainter {
 public:
  [[nodiscard]] static QPolygonF chevron(QSizeF size);
  static void paint(QPainter& painter, QSizeF size);
};

// Where the drone marker stands and how it glides between position messages: a few discrete
// steps on one periodic timer, the camera moving with each step while following is allowed.
class DroneMarkerAnimator {
 public:
  struct Hooks {
    // Whether the drone is online; no value counts as offline.
    std::function<bool()> online;
    // The marker, or what is drawn from it, changed.
    std::function<void()> rebuild;
  };

  DroneMarkerAnimator(bool compact, tilemap::MapController& controller, Hooks hooks);
  DroneMarkerAnimator(const DroneMarkerAnimator&) = delete;
  DroneMarkerAnimator& operator=(const DroneMarkerAnimator&) = delete;

  // During a build: takes the first known position without animation, rebuild or camera move.
  void ensureInitialDronePosition(const DronePositionRecord& record);
  void handleDronePositionUpdate(const DronePositionRecord& record);
  void animateDroneTo(LatLng target);
  void recenterMapOnDisplayedDrone(double zoom);
  // The drone came online: a marker that stood still while it was offline moved no camera, so
  // the camera centres on it now, unless the operator has moved the map since it was placed.
  void handleDroneOnline();
  // Stops the timer; later ticks and updates rebuild nothing.
  void dispose();

  // The inset glides in fewer steps; takes effect at the next glide.
  void setCompact(bool compact) noexcept { compact_ = compact; }
  [[nodiscard]] bool followDrone() const noexcept { return followDrone_; }
  void setFollowDrone(bool follow) noexcept { followDrone_ = follow; }
  // The displayed position, else the latest one.
  [[nodiscard]] std::optional<LatLng> dronePoint() const;
  [[nodiscard]] const std::optional<LatLng>& displayed() const noexcept { return displayed_; }
  [[nodiscard]] const std::optional<LatLng>& latest() const noexcept { return latest_; }
  [[nodiscard]] const std::optional<LatLng>& target() const noexcept { return target_; }
  void clearTarget() noexcept { target_.reset(); }
  [[nodiscard]] double headingDeg() const noexcept { return headingDeg_; }
  [[nodiscard]] bool running() const { return timer_.active(); }
  [[nodiscard]] int stepIndex() const noexcept { return stepIndex_; }
  [[nodiscard]] int stepCount() const noexcept { return stepCount_; }

 private:
  void startDroneMoveTimer();
  void runDroneMoveStep();
  void setDroneDisplayPosition(LatLng position);
  void stop();
  [[nodiscard]] bool mayMoveCamera() const { return followDrone_ && hooks_.online(); }
  void rebuild() const;

  bool compact_;
  tilemap::MapController& controller_;
  Hooks hooks_;
  common::Timer timer_;
  int stepIndex_ = 0;
  int stepCount_ = 4;
  std::optional<LatLng> displayed_;
  std::optional<LatLng> target_;
  std::optional<LatLng> latest_;
  double headingDeg_ = 0.0;
  std::optional<LatLngTween> tween_;
  bool followDrone_ = true;
  bool mounted_ = true;
};

// Steps per glide (3 on the inset, else 4) and the period between them: 100 ms in all.
[[nodiscard]] int droneAnimationSteps(bool compact) noexcept;
[[nodiscard]] common::Duration droneStepDuration(int steps) noexcept;

}  // namespace lumvane::mapview
