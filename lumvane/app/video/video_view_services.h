#pragma once

#include "common/state/provider_container.h"
#include "lumvane/app/video/video_view_gestures.h"

namespace lumvane {

namespace video_gate {
class DroneVideoController;
}

class CameraControlActor;
struct StationServices;

// The video view's services as the station's services hold them; each is read when it is
// needed, so a view made before a service (or a test's services without one) simply finds none.
class ServiceVideoViewServices final : public VideoViewServices {
 public:
  // None until the view knows them; they outlive the view.
  void setServices(const StationServices* services) noexcept { services_ = services; }
  // The view's container, for the station's services and the operator's texts; it outlives the
  // view.
  void setContainer(common::ProviderContainer& container);
  [[nodiscard]] video_gate::DroneVideoController* videoController() const;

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
  [[nodiscard]] const AppLocalizations& texts() const override;

 private:
  [[nodiscard]] CameraControlActor* actor() const;

  const StationServices* services_ = nullptr;
  common::ProviderContainer* container_ = nullptr;
};

}  // namespace lumvane
