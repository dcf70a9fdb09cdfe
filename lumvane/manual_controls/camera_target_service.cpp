/*
 * Works out where the tracked line of sight meets the terrain and sends that point to the drone
 * controller on a timer. Telemetry listeners only store the latest position and gimbal status; the
 * tick combines them, traces the ray through cached elevations and sends the result. A target of
 * NaNs is sent when there is no fresh tracking, and nothing is sent when the ray finds no ground.
 */
#include "lumvane/manual_controls/camera_target_service.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "common/logger/logger.h"
#include "common/time/monotonic_clock.h"
#include "lumvane/geo/geo.h"
#include "lumvane/manual_controls/telemetry_listener.h"

namespace lumvane {
namespace {

constexpr double kEarthRadius = geo::kEarthRadiusMeters;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kCoarseStep = 100.0;
constexpr double kMaxTravel = 5000.0;
constexpr double kMaxLatitude = 85.0;
constexpr double kMinStep = 1.0;

struct RayPoint {
  double latitude;
  double longitude;
  double altitude;
};

// One step of `s` metres along the ray, backwards for a negative `s`; the longitude step uses the
// cosine of the new latitude.
void step(RayPoint& point, double down, double east, double north, double s) {
  point.altitude -= down * s;
  point.latitude += north * s / kEarthRadius * kRadToDeg;
  point.longitude += east * s / (kEarthRadius * std::cos(point.latitude * kDegToRad)) * kRadToDeg;
  // Wraps across the date line: 180.0005 becomes -179.9995.
  if (point.longitude > 180) {
    point.longitude -= 360;
  } else if (point.longitude < -180) {
    point.longitude += 360;
  }
}

}  // namespace

// Walks the ray in 100 m steps until it is at or below the ground, then halves the step to close
// in on the crossing. Distances are in metres only if the direction has length 1, as it is not
// normalised here.
std::optional<RayGroundIntersection> traceRayToGround(const TerrainCacheService& terrain,
                                                      double down, double east, double north,
                                                      double altitude, double latitude,
                                                      double longitude) {
  if (!std::isfinite(down) || !std::isfinite(east) || !std::isfinite(north)) {
    return std::nullopt;
  }
  RayPoint point{latitude, longitude, altitude};
  double s = kCoarseStep;
  double travelled = 0;
  std::optional<double> elevation;
  while (true) {
    // Tested before the step, so a ray at exactly 5000 m still takes one more and the last point
    // looked at is 5100 m out.
    if (travelled > kMaxTravel) {
      return std::nullopt;
    }
    // Written as a negation so that a NaN latitude is refused too. The limit also keeps the cosine
    // in the longitude step away from zero.
    if (!(std::abs(point.latitude) <= kMaxLatitude)) {
      return std::nullopt;
    }
    travelled += s;
    step(point, down, east, north, s);
    elevation = terrain.getCachedElevation(point.latitude, point.longitude);
    if (!elevation) {
      return std::nullopt;
    }
    if (!(point.altitude > *elevation)) {
      break;
    }
  }
  RayGroundIntersection best{point.latitude, point.longitude, *elevation};
  // Back to the last point above the ground, from where the search halves the step. For a crossing
  // at 230 m it starts from 200 and tries 250, 225, 237.5, 231.25, 228.125, 229.6875 and
  // 230.46875. Each hit is stored and stepped back from, so the result is the last point found at
  // or below the ground, within 0.78125 m of the crossing along the ray.
  step(point, down, east, north, -s);
  while (s >= kMinStep) {
    s /= 2;
    step(point, down, east, north, s);
    elevation = terrain.getCachedElevation(point.latitude, point.longitude);
    if (!elevation) {
      return std::nullopt;
    }
    if (point.altitude <= *elevation) {
      best = RayGroundIntersection{point.latitude, point.longitude, *elevation};
      step(point, down, east, north, -s);
    }
  }
  return best;
}

void CameraTargetService::start(DroneController& controller) {
  controller_ = &controller;
  positionSub_ = listenTelemetry<korvesta::VehiclePosition>(
      controller, "CameraTargetService vehicle position stream error",
      [this](const korvesta::VehiclePosition& position) { lastPosition_ = position; });
  gimbalSub_ = listenTelemetry<korvesta::GimbalCameraStatus>(
      controller, "CameraTargetService gimbal status stream error",
      [this](const korvesta::GimbalCameraStatus& status) { onGimbalStatus(status); });
  tickTimer_ = common::Scheduler::current().every(kTickInterval, [this] { tick(); });
}

void CameraTargetService::stop() {
  tickTimer_.cancel();
  positionSub_.cancel();
  gimbalSub_.cancel();
  lastPosition_.reset();
  lastGimbalStatus_.reset();
  trackingSince_.reset();
  controller_ = nullptr;
  if (trackingActive_.value()) {
    trackingActive_.set(false);
  }
}

void CameraTargetService::onGimbalStatus(const korvesta::GimbalCameraStatus& status) {
  lastGimbalStatus_ = status;
  const bool tracking = status.flags.has(korvesta::CameraControlFlags::kTracking);
  if (tracking != trackingActive_.value()) {
    trackingActive_.set(tracking);
  }
  if (tracking) {
    // Renewed by each status that reports tracking, so it holds the time of the latest such
    // report, not of the start. The tick uses it to notice that reports have stopped coming.
    trackingSince_ = common::MonotonicClock::now();
  }
}

void CameraTargetService::tick() {
  if (!lastPosition_ || !lastGimbalStatus_) {
    return;
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  korvesta::SetTargetLla target;
  target.lat = kNaN;
  target.lon = kNaN;
  target.alt = kNaN;
  const korvesta::GimbalCameraStatus& status = *lastGimbalStatus_;
  if (status.flags.has(korvesta::CameraControlFlags::kTracking) && trackingSince_ &&
      common::MonotonicClock::now() - *trackingSince_ < kTrackingStale) {
    const korvesta::VehiclePosition& position = *lastPosition_;
    // The vector is stored as north, east, down, the reverse of the parameter order. Altitude
    // arrives in thousandths of a metre and the angles in units of 1e-7 degree, so a latitude of
    // 501234567 means 50.1234567.
    const auto found = traceRayToGround(
        terrain_, status.trackVec[2], status.trackVec[1], status.trackVec[0],
        static_cast<double>(position.altEl) / 1000, static_cast<double>(position.lat) / 1e7,
        static_cast<double>(position.lon) / 1e7);
    if (!found) {
      return;
    }
    target.lat = found->latitude;
    target.lon = found->longitude;
    target.alt = found->elevation;
  }
  if (controller_ != nullptr) {
    controller_->sendSetTargetLla(target);
  }
}

}  // namespace lumvane
