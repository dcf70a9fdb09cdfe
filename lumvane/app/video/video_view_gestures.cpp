/*
 * Turns pointer, scale and scroll events into gimbal, zoom and tracking calls on
 * VideoViewServices. Touch taps are decided in onScaleEnd, mouse clicks in onPointerDown and
 * onPointerUp, and both lead to trackObject. isDragging_ links the two paths: once movement passes
 * a threshold, neither the end of the gesture nor the mouse release counts as a tap or click.
 */
#include "lumvane/app/video/video_view_gestures.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumvane/l10n/localization.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

constexpr std::int16_t kStopTracking = -1;

// Rounds up, so 230.2 becomes 231. The range is checked before the cast because converting an
// out-of-range double to an integer is undefined.
std::optional<std::int16_t> pixel16(double value) {
  const double rounded = std::ceil(value);
  if (!std::isfinite(rounded) || rounded < std::numeric_limits<std::int16_t>::min() ||
      rounded > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(rounded);
}

}  // namespace

double coverScale(QSizeF view, QSizeF video) {
  return std::max(view.width() / video.width(), view.height() / video.height());
}

std::optional<std::pair<std::int16_t, std::int16_t>> videoPixelAt(QPointF position, QSizeF view,
                                                                  QSizeF video) {
  if (view.width() <= 0 || view.height() <= 0) {
    return std::nullopt;
  }
  // The video overhangs the view equally on both sides, so half the overhang is added before
  // scaling back. For 1920 x 1080 in 1280 x 800, the view's left edge falls at video column 96.
  const double s = coverScale(view, video);
  const auto x = pixel16((position.x() + (video.width() * s - view.width()) / 2) / s);
  const auto y = pixel16((position.y() + (video.height() * s - view.height()) / 2) / s);
  if (!x || !y) {
    return std::nullopt;
  }
  return std::pair{*x, *y};
}

void VideoViewGestures::onScaleStart(QPointF focalPoint) {
  resetGesture();
  startFocalPoint_ = focalPoint;
}

void VideoViewGestures::onScaleUpdate(const ScaleUpdate& update) {
  // Dragging latches: moving back to the start does not turn the gesture into a tap again. It is
  // set even when the camera has not started, so such a movement still sends no tracking request.
  if (!isDragging_ &&
      (QLineF(startFocalPoint_, update.focalPoint).length() > kDragStartDistance ||
       update.scale > 1 + kPinchStartThreshold || update.scale < 1 - kPinchStartThreshold)) {
    setDragging(true);
  }
  if (!isDragging_ || !services_.cameraStarted() || !hasViewSize()) {
    return;
  }
  if (update.pointerCount < 2) {
    const double dx = update.focalPointDelta.x();
    const double dy = update.focalPointDelta.y();
    double yaw = 0;
    double pitch = 0;
    // With a known angle per video pixel, the delta is first converted to video pixels: 10 px at
    // scale 0.741 are 13.5, which at k = 0.05 turns yaw by -0.675 degrees. Otherwise the delta
    // counts as a share of the zoomed field of view, so 128 px of 1280 turn a tenth of it.
    if (const double k = services_.degreesPerPixel(); k > 0) {
      const double s = coverScale(viewSize_, videoSize());
      yaw = -(dx / s) * k;
      pitch = (dy / s) * k;
    } else {
      const double zoom = services_.zoom();
      yaw =
          -(dx / viewSize_.width()) * CameraControlActor::fovZoom(services_.horizontalFov(), zoom);
      pitch =
          (dy / viewSize_.height()) * CameraControlActor::fovZoom(services_.verticalFov(), zoom);
    }
    services_.changeYaw(yaw);
    // update.scale is measured from the gesture's start, so only the ratio to the last step is
    // passed on: 1.1 then 1.21 zooms by 1.1 twice.
    services_.changePitch(pitch);
  } else if (const double r = update.scale / lastScale_; r > 0) {
    services_.zoomBy(r);
  }
  lastScale_ = update.scale;
}

void VideoViewGestures::onScaleEnd() {
  // The decision must precede resetGesture, which clears isDragging_. After any mouse press, taps
  // are left to the click handling.
  if (!mouseSeen_ && !isDragging_) {
    if (services_.trackingActive()) {
      stopTracking();
    } else {
      sendTrackingCommand(startFocalPoint_);
    }
  }
  resetGesture();
}

void VideoViewGestures::onPointerDown(PointerKind kind, QPointF position) {
  if (kind != PointerKind::mouse) {
    return;
  }
  mouseSeen_ = true;
  const common::Duration now = common::Scheduler::current().now();
  if (lastMouseDownTime_ && now - *lastMouseDownTime_ < kDoubleClickWindow &&
      QLineF(*lastMouseDownPosition_, position).length() < kDoubleClickDistance) {
    // Forgetting the press keeps this click's release from sending a stop and makes a third press
    // start a new pair.
    lastMouseDownTime_.reset();
    lastMouseDownPosition_.reset();
    sendTrackingCommand(position);
    return;
  }
  lastMouseDownTime_ = now;
  lastMouseDownPosition_ = position;
}

void VideoViewGestures::onPointerUp(PointerKind kind) {
  if (kind != PointerKind::mouse || isDragging_ || !lastMouseDownTime_ ||
      !services_.trackingActive()) {
    return;
  }
  lastMouseDownTime_.reset();
  lastMouseDownPosition_.reset();
  stopTracking();
}

void VideoViewGestures::onScroll(double dy) {
  if (services_.cameraStarted()) {
    services_.axisZoom(-dy * kWheelFactor);
  }
}

common::Task<void> VideoViewGestures::trackObject(std::int16_t x, std::int16_t y) {
  // The texts are fetched before the wait, so the code after co_await uses locals only.
  const OperatorText failure =
      operatorText(&AppLocalizations::trackObjectFailed, services_.texts());
  auto request = services_.sendTracking(x, y);
  if (!request) {
    co_return;
  }
  const common::QxErrorPtr error = co_await *request;
  if (error) {
    reportUserError(failure.shown, failure.logged, error);
  }
}

void VideoViewGestures::setDragging(bool dragging) {
  if (isDragging_ == dragging) {
    return;
  }
  // Set before the callback, which may read isDragging().
  isDragging_ = dragging;
  if (draggingChanged_) {
    draggingChanged_();
  }
}

void VideoViewGestures::resetGesture() {
  setDragging(false);
  lastScale_ = 1.0;
}

void VideoViewGestures::sendTrackingCommand(QPointF position) {
  const auto pixel = videoPixelAt(position, viewSize_, videoSize());
  if (pixel) {
    scope_.spawn(trackObject(pixel->first, pixel->second));
  }
}

void VideoViewGestures::stopTracking() { scope_.spawn(trackObject(kStopTracking, kStopTracking)); }

QSizeF VideoViewGestures::videoSize() const {
  return services_.videoSize().value_or(kFallbackVideoSize);
}

}  // namespace lumvane
