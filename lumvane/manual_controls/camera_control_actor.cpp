/*
 * Turns rates and direct changes into yaw, pitch and zoom set-points and sends them to the drone
 * controller on a timer. Each tick applies the rates, eases the zoom towards its target and sends
 * the result. Manual movements also request the camera's manual mode, at most one request at a
 * time, while gimbal status reports tell which mode is in force and reset the set-points in
 * automatic mode. Replies can arrive after a stop, so each request remembers the binding it was
 * made under.
 */
#include "lumvane/manual_controls/camera_control_actor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "common/logger/logger.h"
#include "lumvane/manual_controls/telemetry_listener.h"

namespace lumvane {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kAxisZoomGain = 0.086;
constexpr double kZoomEasing = 0.15;
constexpr double kZoomSnap = 0.001;

}  // namespace

CameraControlActor::CameraControlActor(CameraStateSource cameraState)
    : cameraState_(std::move(cameraState)) {}

CameraControlActor::~CameraControlActor() { stop(); }

void CameraControlActor::start(DroneController& controller) {
  // A second start is ignored even with another controller; stop has to come first.
  if (started_) {
    return;
  }
  started_ = true;
  controller_ = &controller;
  cameraStateSub_ = cameraState_.addListener([this] { onCameraStateChanged(); });
  gimbalSub_ = listenTelemetry<korvesta::GimbalCameraStatus>(
      controller, "CameraControl gimbal stream error",
      [this](const korvesta::GimbalCameraStatus& status) { onGimbalStatus(status); });
  videoStateSub_ = listenTelemetry<korvesta::VideoState>(
      controller, "CameraControl video state stream error",
      [this](const korvesta::VideoState& state) { onVideoState(state); });
  tickTimer_ = common::Scheduler::current().every(kTickInterval, [this] { tick(); });
}

void CameraControlActor::stop() {
  if (!started_) {
    return;
  }
  started_ = false;
  // Requests in flight are not cancelled. They run on with their own controller pointer, which is
  // why that controller still has to exist.
  ++binding_;
  tickTimer_.cancel();
  gimbalSub_.cancel();
  videoStateSub_.cancel();
  cameraStateSub_.cancel();
  controller_ = nullptr;
  cameraMode_.reset();
  autoRequestPending_ = false;
  manualRequestPending_ = false;
  yawSetPoint_ = 0;
  pitchSetPoint_ = 0;
  zoom_ = 1;
  targetZoom_ = 1;
  yawRate_ = 0;
  pitchRate_ = 0;
  zoomRate_ = 0;
  flags_ = korvesta::CameraControlFlags();
}

double CameraControlActor::fovZoom(double fov, double zoom) {
  // Zoom divides the tangent of the half angle, not the angle: 63.7 degrees at zoom 2 gives about
  // 34.5, not 31.85.
  return 2 * std::atan(std::tan(fov * kDegToRad * 0.5) / zoom) * kRadToDeg;
}

double CameraControlActor::rateScale(double fov) const {
  // Dividing before the check is harmless for floating point: a zero field of view gives 0 / 0,
  // which is not finite and takes the fallback. A negative one can give a finite ratio, hence the
  // separate test.
  const double scale = fovZoom(fov, zoom_) / fov;
  if (fov <= 0 || !std::isfinite(scale)) {
    return 1 / zoom_;
  }
  return scale;
}

void CameraControlActor::changeYaw(double delta) {
  // A NaN added to the set-point would stay there for good, so such a delta is dropped.
  if (std::isfinite(delta)) {
    yawSetPoint_ += delta;
  }
  ensureManualMode();
}

void CameraControlActor::changePitch(double delta) {
  ensureManualMode();
  if (std::isfinite(delta)) {
    pitchSetPoint_ += delta;
  }
}

void CameraControlActor::zoomBy(double factor) {
  ensureManualMode();
  if (!std::isfinite(factor)) {
    return;
  }
  // Multiplies the target rather than the current zoom, so quick calls add up: two calls with 2
  // from zoom 1 aim at 4, even if easing has barely begun.
  targetZoom_ = std::clamp(targetZoom_ * factor, kMinZoom, kMaxZoom);
}

void CameraControlActor::axisZoom(double x) {
  ensureManualMode();
  if (!std::isfinite(x)) {
    return;
  }
  // The exponential makes equal deflections give equal ratios: 1 multiplies the zoom by about 1.09
  // and -1 undoes it. The target follows, or easing would pull the zoom back.
  zoom_ = std::clamp(zoom_ * std::exp(kAxisZoomGain * x), kMinZoom, kMaxZoom);
  targetZoom_ = zoom_;
}

void CameraControlActor::interpolateZoom() {
  const double difference = targetZoom_ - zoom_;
  // From 1 towards 2 the zoom goes 1.15, 1.2775 and so on. Easing alone only creeps closer, so the
  // last 0.001 is jumped.
  if (std::abs(difference) >= kZoomSnap) {
    zoom_ += kZoomEasing * difference;
  } else {
    zoom_ = targetZoom_;
  }
}

void CameraControlActor::setLightMode(std::int64_t bit) {
  // Leaves one of the three light bits set and keeps the others, such as tracking.
  flags_.clear(korvesta::CameraControlFlags::kLightDay)
      .clear(korvesta::CameraControlFlags::kLightNight)
      .clear(korvesta::CameraControlFlags::kThermal)
      .set(bit);
}

void CameraControlActor::tick() {
  if (controller_ == nullptr) {
    return;
  }
  // Zero rates are skipped because even a change of 0 would request manual mode and take the
  // camera out of automatic mode.
  if (yawRate_ != 0) {
    changeYaw(yawRate_ * rateScale(horizontalFov_));
  }
  if (pitchRate_ != 0) {
    changePitch(pitchRate_ * rateScale(verticalFov_));
  }
  if (zoomRate_ != 0) {
    axisZoom(zoomRate_);
  }
  interpolateZoom();
  // Angles go out in radians and zoom in hundredths, so 1.15 is sent as 115.
  controller_->sendCameraManualControl(yawSetPoint_ * std::numbers::pi / 180,
                                       pitchSetPoint_ * std::numbers::pi / 180,
                                       std::llround(zoom_ * 100), flags_);
}

void CameraControlActor::ensureManualMode() {
  if (cameraMode_ == korvesta::CameraMode::kManual || manualRequestPending_ ||
      controller_ == nullptr) {
    return;
  }
  manualRequestPending_ = true;
  scope_.spawn(requestManualMode(controller_));
}

common::Task<void> CameraControlActor::requestManualMode(DroneController* controller) {
  const std::uint64_t binding = binding_;
  auto error = co_await controller->setCameraMode(korvesta::CameraMode::kManual);
  // Success does not set the mode here; the next gimbal status does. After a failure, the cleared
  // flag lets the next movement ask again.
  if (binding == binding_) {
    manualRequestPending_ = false;
  }
  if (error) {
    common::logError(common::lcControl(),
                     "CameraControlActor: setManualCameraMode failed: " + error->format());
  }
}

void CameraControlActor::setAutoMode() {
  if (controller_ == nullptr || cameraMode_ == korvesta::CameraMode::kModeAuto ||
      autoRequestPending_) {
    return;
  }
  autoRequestPending_ = true;
  scope_.spawn(requestAutoMode(controller_));
}

common::Task<void> CameraControlActor::requestAutoMode(DroneController* controller) {
  const std::uint64_t binding = binding_;
  auto error = co_await controller->setCameraMode(korvesta::CameraMode::kModeAuto);
  if (binding == binding_) {
    autoRequestPending_ = false;
    if (!error) {
      // Recorded without waiting for a status, so the next movement already knows it has to
      // request manual mode.
      cameraMode_ = korvesta::CameraMode::kModeAuto;
    }
  }
  if (error) {
    common::logError(common::lcControl(),
                     "CameraControlActor: setAutoCameraMode failed: " + error->format());
  }
}

common::Task<void> CameraControlActor::takePhoto() {
  if (controller_ == nullptr) {
    co_return;
  }
  auto error = co_await controller_->takePhoto();
  if (error) {
    common::logError(common::lcControl(), "CameraControl: takePhoto error: " + error->format());
  }
}

void CameraControlActor::onGimbalStatus(const korvesta::GimbalCameraStatus& status) {
  cameraMode_ = status.cameraMode;
  if (status.cameraMode != korvesta::CameraMode::kModeAuto) {
    return;
  }
  // In automatic mode the camera leads: pending rates are dropped and its zoom is taken over (250
  // becomes 2.5), so manual control later continues from there.
  yawRate_ = 0;
  pitchRate_ = 0;
  zoomRate_ = 0;
  zoom_ = static_cast<double>(status.zoom) / 100;
  targetZoom_ = zoom_;
  yawSetPoint_ = 0;
  pitchSetPoint_ = 0;
}

void CameraControlActor::onVideoState(const korvesta::VideoState& state) {
  if (!state.cameraStates.empty()) {
    degreesPerPixel_ = state.cameraStates.front().degPerPx;
  }
}

void CameraControlActor::onCameraStateChanged() {
  const CameraStateSource::FieldsOfView fov = cameraState_.fieldsOfView();
  horizontalFov_ = fov.horizontal;
  verticalFov_ = fov.vertical;
}

}  // namespace lumvane
