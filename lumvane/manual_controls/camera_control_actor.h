#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/command.h"
#include "lumvane/drone_controller/drone_controller.h"

namespace lumvane {

namespace video_gate {
class CameraStateNotifier;
}  // namespace video_gate

// Steers the gimbal camera by hand: integrates the game pad's rates scaled by the zoom, takes the
// video view's direct changes and, while started, sends the set-points every 50 ms. The first
// manual movement asks the camera for its manual mode. Loop thread only.
class CameraControlActor {
 public:
  static constexpr std::chrono::milliseconds kTickInterval{50};
  static constexpr double kMinZoom = 1.0;
  static constexpr double kMaxZoom = 120.0;

  // The camera state notifier as the actor reads it: a change listener and the two fields of
  // view. The notifier lives in the video library; `fromNotifier` binds one.
  struct CameraStateSource {
    struct FieldsOfView {
      double horizontal;
      double vertical;
    };
    std::function<common::Subscription(std::function<void()>)> addListener;
    std::function<FieldsOfView()> fieldsOfView;

    template <typename Notifier = video_gate::CameraStateNotifier>
    [[nodiscard]] static CameraStateSource fromNotifier(Notifier& notifier) {
      return CameraStateSource{[&notifier](std::function<void()> callback) {
                                 return notifier.addListener(std::move(callback));
                               },
                               [&notifier] {
                                 return FieldsOfView{notifier.value().hFov, notifier.value().vFov};
                               }};
    }
  };

  explicit CameraControlActor(CameraStateSource cameraState);
  CameraControlActor(const CameraControlActor&) = delete;
  CameraControlActor& operator=(const CameraControlActor&) = delete;
  ~CameraControlActor();

  // The controller outlives the binding (until stop).
  void start(DroneController& controller);
  void stop();

  // The field of view seen through `fov` degrees at `zoom`, in degrees.
  [[nodiscard]] static double fovZoom(double fov, double zoom);

  void changeYaw(double delta);
  void changePitch(double delta);
  void zoomBy(double factor);
  void axisZoom(double x);
  void interpolateZoom();
  // Callers pass the bit of `light_day`, `light_night` or `thermal`.
  void setLightMode(std::int64_t bit);
  void setAutoMode();
  common::Task<void> takePhoto();

  // Game-pad rates, read once per tick.
  void setYawRate(double rate) noexcept { yawRate_ = rate; }
  void setPitchRate(double rate) noexcept { pitchRate_ = rate; }
  void setZoomRate(double rate) noexcept { zoomRate_ = rate; }

  [[nodiscard]] double horizontalFov() const noexcept { return horizontalFov_; }
  [[nodiscard]] double verticalFov() const noexcept { return verticalFov_; }
  [[nodiscard]] double yawSetPoint() const noexcept { return yawSetPoint_; }
  [[nodiscard]] double pitchSetPoint() const noexcept { return pitchSetPoint_; }
  [[nodiscard]] double zoom() const noexcept { return zoom_; }
  [[nodiscard]] double targetZoom() const noexcept { return targetZoom_; }
  [[nodiscard]] double degreesPerPixel() const noexcept { return degreesPerPixel_; }
  [[nodiscard]] double yawRate() const noexcept { return yawRate_; }
  [[nodiscard]] double pitchRate() const noexcept { return pitchRate_; }
  [[nodiscard]] double zoomRate() const noexcept { return zoomRate_; }
  [[nodiscard]] bool started() const noexcept { return started_; }
  [[nodiscard]] const korvesta::CameraControlFlags& flags() const noexcept { return flags_; }
  // The video view sets and clears the tracking bits here.
  [[nodiscard]] korvesta::CameraControlFlags& flags() noexcept { return flags_; }
  [[nodiscard]] std::optional<korvesta::CameraMode> cameraMode() const noexcept {
    return cameraMode_;
  }
  [[nodiscard]] bool autoRequestPending() const noexcept { return autoRequestPending_; }
  [[nodiscard]] bool manualRequestPending() const noexcept { return manualRequestPending_; }

 private:
  void tick();
  void ensureManualMode();
  // fovZoom(fov, zoom) / fov, or its small-angle limit 1 / zoom where that is not a number.
  [[nodiscard]] double rateScale(double fov) const;
  void onGimbalStatus(const korvesta::GimbalCameraStatus& status);
  void onVideoState(const korvesta::VideoState& state);
  void onCameraStateChanged();
  common::Task<void> requestManualMode(DroneController* controller);
  common::Task<void> requestAutoMode(DroneController* controller);

  double horizontalFov_ = 63.7;
  double verticalFov_ = 38.5;
  double yawSetPoint_ = 0;
  double pitchSetPoint_ = 0;
  double zoom_ = 1;
  double degreesPerPixel_ = 0;
  double yawRate_ = 0;
  double pitchRate_ = 0;
  double zoomRate_ = 0;
  double targetZoom_ = 1;
  common::Timer tickTimer_;
  bool started_ = false;
  korvesta::CameraControlFlags flags_;
  std::optional<korvesta::CameraMode> cameraMode_;
  bool autoRequestPending_ = false;
  common::Subscription gimbalSub_;
  common::Subscription videoStateSub_;
  bool manualRequestPending_ = false;
  CameraStateSource cameraState_;
  common::Subscription cameraStateSub_;
  DroneController* controller_ = nullptr;
  // Bumped by stop, so a reply to a request of an earlier binding leaves the flags alone.
  std::uint64_t binding_ = 0;
  common::TaskScope scope_;  // last: the requests use the members above
};

}  // namespace lumvane
