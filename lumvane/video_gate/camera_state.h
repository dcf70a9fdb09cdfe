#pragma once

#include <cstdint>
#include <functional>

#include "common/async/observable.h"
#include "common/async/subscription.h"
#include "korvesta/types/video/video.h"

namespace lumvane::video_gate {

// The camera's optics as the video reports them, with the vertical field of view worked out
// from the picture's aspect ratio. Not the drone message of the same name.
struct CameraState {
  double hFov = 0;  // degrees
  double vFov = 0;  // degrees
  double degPerPixel = 0;
  double zoom = 0;
  std::int64_t timestamp = 0;
  double aspectRatio = 0;  // width / height

  [[nodiscard]] static CameraState empty() { return {}; }
};

// Joins the optics of every delivered picture and the aspect ratio the player finds into one
// state. Every call notifies, changed or not. Loop thread only.
class CameraStateNotifier {
 public:
  static constexpr double radToDeg = 57.29577951308232;
  static constexpr double degToRad = 0.017453292519943295;

  CameraStateNotifier();
  CameraStateNotifier(const CameraStateNotifier&) = delete;
  CameraStateNotifier& operator=(const CameraStateNotifier&) = delete;

  [[nodiscard]] const CameraState& value() const noexcept { return state_.value(); }
  [[nodiscard]] common::Subscription addListener(std::function<void()> callback);

  void setFromVideoData(const korvesta::VideoData& data);
  void setAspectRatio(double ratio);

  // 0 unless both a field of view and an aspect ratio are known (NaN counts as known).
  [[nodiscard]] static double verticalFov(double hFov, double aspectRatio);

 private:
  common::Observable<CameraState> state_;
};

}  // namespace lumvane::video_gate
