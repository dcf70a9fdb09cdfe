#pragma once

#include <chrono>
#include <optional>

#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/time/iso_time.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane {

// Where a line of sight meets the terrain.
struct RayGroundIntersection {
  double latitude;   // degrees
  double longitude;  // degrees
  double elevation;  // metres
};

// Follows the line of sight (north, east, down; not normalised, so a unit vector steps by the
// stated lengths) from the given point over the terrain in memory: a coarse march of 100 m steps
// up to 5100 m, then bisection to under a metre. Nothing when a component is not finite, the ray
// passes above 85 degrees of latitude, stays above the ground or crosses a point without terrain.
[[nodiscard]] std::optional<RayGroundIntersection> traceRayToGround(
    const TerrainCacheService& terrain, double down, double east, double north, double altitude,
    double latitude, double longitude);

// While the camera tracks, sends the ground point it looks at to the drone every 50 ms; while
// it does not, or its tracking report is stale, a target of three not-a-number values.
// Loop thread only.
class CameraTargetService {
 public:
  static constexpr std::chrono::milliseconds kTickInterval{50};
  static constexpr std::chrono::milliseconds kTrackingStale{500};

  // The terrain outlives the service.
  explicit CameraTargetService(const TerrainCacheService& terrain) : terrain_(terrain) {}
  CameraTargetService(const CameraTargetService&) = delete;
  CameraTargetService& operator=(const CameraTargetService&) = delete;
  ~CameraTargetService() { stop(); }

  // The controller outlives the binding (until stop).
  void start(DroneController& controller);
  void stop();

  [[nodiscard]] const common::Observable<bool>& trackingActive() const noexcept {
    return trackingActive_;
  }

 private:
  void tick();
  void onGimbalStatus(const korvesta::GimbalCameraStatus& status);

  const TerrainCacheService& terrain_;
  common::Observable<bool> trackingActive_{false};
  common::Timer tickTimer_;
  common::Subscription positionSub_;
  common::Subscription gimbalSub_;
  std::optional<korvesta::VehiclePosition> lastPosition_;
  std::optional<korvesta::GimbalCameraStatus> lastGimbalStatus_;
  // When the latest status that reported tracking arrived.
  std::optional<common::WallTime> trackingSince_;
  DroneController* controller_ = nullptr;
};

}  // namespace lumvane
