#pragma once

#include "lumvane/app/widgets/video/video_view_gestures.h"

namespace lumvane {

// The video view's services as the service manager holds them; each is read when it is needed,
// so a view made before a service (or a test's fake manager without one) simply finds none.
class ServiceVideoViewServices final : public VideoViewServices {
 public:
  [[nodiscard]] bool cameraStarted() const override;
  [[nodiscard]] double degreesPerPixel() const override;
  [[nodiscard]] double horizontalFov() const override;
  [[nodiscard]] double verticalFov() const override;
  [[nodiscard]] double zoom() const override;
  void changeYaw(double degrees) override;
  void changePitch(double degrees) override;
  void zoomBy(double factor) override;
  void axisZoom(double x) override;
  [[nodiscard]] bool trackingActive() const override;
  [[nodiscard]] std::optional<QSizeF> videoSize() const override;
  [[nodiscard]] std::optional<common::Task<common::QxErrorPtr>> sendTracking(
      std::int16_t x, std::int16_t y) override;
};

}  // namespace lumvane
