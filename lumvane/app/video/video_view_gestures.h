#pragma once

#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "common/async/scheduler.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "lumvane/l10n/localization.h"

namespace lumvane {

// What the video view reaches: the camera control actor, the tracking state and the drone.
class VideoViewServices {
 public:
  virtual ~VideoViewServices() = default;

  [[nodiscard]] virtual bool cameraStarted() const = 0;
  [[nodiscard]] virtual double degreesPerPixel() const = 0;
  [[nodiscard]] virtual double horizontalFov() const = 0;
  [[nodiscard]] virtual double verticalFov() const = 0;
  [[nodiscard]] virtual double zoom() const = 0;
  virtual void changeYaw(double degrees) = 0;
  virtual void changePitch(double degrees) = 0;
  virtual void zoomBy(double factor) = 0;
  virtual void axisZoom(double x) = 0;

  [[nodiscard]] virtual bool trackingActive() const = 0;
  // The decoded video's size, none until the player reports it.
  [[nodiscard]] virtual std::optional<QSizeF> videoSize() const = 0;
  // The connected drone's StartTracking for the video pixel (x, y) with the timestamp of the
  // current frame and the camera's flags; none without a drone.
  [[nodiscard]] virtual std::optional<common::Task<common::QxErrorPtr>> sendTracking(
      std::int16_t x, std::int16_t y) = 0;
  // The texts of the operator's language; English where the view has none.
  [[nodiscard]] virtual const AppLocalizations& texts() const { return l10n(); }
};

inline constexpr QSizeF kFallbackVideoSize{1920, 1080};

// The scale that makes the video cover the whole view.
[[nodiscard]] double coverScale(QSizeF view, QSizeF video);
// The video pixel under `position` of a view the video covers, centred; none when the view has
// no size or the pixel does not fit the 16-bit fields of the request.
[[nodiscard]] std::optional<std::pair<std::int16_t, std::int16_t>> videoPixelAt(QPointF position,
                                                                                QSizeF view,
                                                                                QSizeF video);

enum class PointerKind { mouse, touch };

// One step of a scale gesture: the focal point is the pointers' centre, the delta its movement
// since the previous step, the scale the pointers' spread against the spread at the start.
struct ScaleUpdate {
  QPointF focalPoint;
  QPointF focalPointDelta;
  double scale = 1.0;
  int pointerCount = 1;
};

// The video view's gestures: a drag turns the gimbal, a pinch and the wheel zoom, a touch tap or
// a mouse double-click tracks a point of the picture, a further tap or a single click stops it.
// For one pointer event the raw pointer step runs before the gesture step. Tracking requests run
// in the state's own scope: they hold no gesture state, and none resumes after the state goes.
class VideoViewGestures {
 public:
  static constexpr double kDragStartDistance = 5.0;
  static constexpr double kPinchStartThreshold = 0.02;
  static constexpr common::Duration kDoubleClickWindow{300'000};
  static constexpr double kDoubleClickDistance = 20.0;
  static constexpr double kWheelFactor = 0.02;

  explicit VideoViewGestures(VideoViewServices& services) : services_(services) {}
  VideoViewGestures(const VideoViewGestures&) = delete;
  VideoViewGestures& operator=(const VideoViewGestures&) = delete;

  // The view's size in logical px; empty until it is laid out.
  void setViewSize(QSizeF size) { viewSize_ = size; }
  // Called whenever isDragging() changes (the cursor follows it).
  void setDraggingChanged(std::function<void()> callback) {
    draggingChanged_ = std::move(callback);
  }

  void onScaleStart(QPointF focalPoint);
  void onScaleUpdate(const ScaleUpdate& update);
  void onScaleEnd();
  // A gesture the system took away (a cancelled touch): no tap, nothing sent.
  void onScaleCancel() { resetGesture(); }
  void onPointerDown(PointerKind kind, QPointF position);
  void onPointerUp(PointerKind kind);
  // A scroll of dy logical px, positive downwards.
  void onScroll(double dy);

  [[nodiscard]] bool isDragging() const noexcept { return isDragging_; }
  [[nodiscard]] bool mouseSeen() const noexcept { return mouseSeen_; }
  [[nodiscard]] double lastScale() const noexcept { return lastScale_; }
  [[nodiscard]] bool pressRemembered() const noexcept { return lastMouseDownTime_.has_value(); }
  [[nodiscard]] std::size_t pendingRequests() const noexcept { return scope_.size(); }

  // Sends one tracking request for (x, y), or a stop for (-1, -1); a failure becomes a notice.
  common::Task<void> trackObject(std::int16_t x, std::int16_t y);

 private:
  void setDragging(bool dragging);
  void resetGesture();
  void sendTrackingCommand(QPointF position);
  void stopTracking();
  [[nodiscard]] QSizeF videoSize() const;
  [[nodiscard]] bool hasViewSize() const { return viewSize_.width() > 0 && viewSize_.height() > 0; }

  VideoViewServices& services_;
  QSizeF viewSize_;
  std::function<void()> draggingChanged_;
  bool isDragging_ = false;
  bool mouseSeen_ = false;
  double lastScale_ = 1.0;
  QPointF startFocalPoint_;
  std::optional<common::Duration> lastMouseDownTime_;
  std::optional<QPointF> lastMouseDownPosition_;
  common::TaskScope scope_;  // last: cancels the requests before the members they use go
};

}  // namespace lumvane
