/*
 * Merges two sources into one observable state: each setter replaces its own part, carries the
 * rest over and works out the vertical field of view again, so either may come first.
 */
#include "lumvane/video_gate/camera_state.h"

#include <cmath>
#include <utility>

namespace lumvane::video_gate {

CameraStateNotifier::CameraStateNotifier()
    : state_(CameraState::empty(), common::NotifyPolicy::always) {}

common::Subscription CameraStateNotifier::addListener(std::function<void()> callback) {
  return state_.listen([callback = std::move(callback)](const CameraState&) { callback(); });
}

double CameraStateNotifier::verticalFov(double hFov, double aspectRatio) {
  // NaN compares unequal to 0, so it is taken as known and yields NaN.
  if (hFov == 0 || aspectRatio == 0) {
    return 0;
  }
  // Halves the angle because the tangent relation holds from the picture's centre: 90 degrees at
  // 16:9 gives atan(1 / 1.778) = 29.36, doubled to 58.7.
  return std::atan(std::tan(degToRad * hFov / 2) / aspectRatio) * 2 * radToDeg;
}

void CameraStateNotifier::setFromVideoData(const korvesta::VideoData& data) {
  // A reference into state_, read in full before set() replaces the value.
  const CameraState& current = state_.value();
  state_.set(CameraState{.hFov = data.fov,
                         .vFov = verticalFov(data.fov, current.aspectRatio),
                         .degPerPixel = data.degPerPixel,
                         .zoom = data.zoom,
                         .timestamp = data.timestamp,
                         .aspectRatio = current.aspectRatio});
}

void CameraStateNotifier::setAspectRatio(double ratio) {
  CameraState next = state_.value();
  next.aspectRatio = ratio;
  next.vFov = verticalFov(next.hFov, ratio);
  state_.set(next);
}

}  // namespace lumvane::video_gate
