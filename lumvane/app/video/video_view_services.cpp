/*
 * Adapts the station's services to what the gestures need, looking each one up at the time of the
 * call. Queries answer with a neutral value when a service is absent, and commands do nothing.
 * sendTracking gathers the manager, timestamp and flags at once and hands them to a coroutine that
 * no longer needs this object.
 */
#include "lumvane/app/video/video_view_services.h"

#include <memory>
#include <utility>

#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace lumvane {
namespace {

// A free coroutine with by-value parameters: its frame shares ownership of the manager until the
// answer arrives, even if another drone becomes active meanwhile.
common::Task<common::QxErrorPtr> sendStartTracking(std::shared_ptr<DroneManager> manager,
                                                   std::int16_t x, std::int16_t y,
                                                   std::int64_t timestamp,
                                                   korvesta::CameraControlFlags flags) {
  auto request = manager->controller().trackObject(x, y, timestamp, flags);
  const common::QxErrorPtr error = co_await request;
  co_return error;
}

}  // namespace

void ServiceVideoViewServices::setContainer(common::ProviderContainer& container) {
  container_ = &container;
  services_ = container.read(stationServicesProvider);
}

// Without a container, as when only setServices was called, the default texts are used.
const AppLocalizations& ServiceVideoViewServices::texts() const {
  return container_ != nullptr ? *container_->read(appTextsProvider) : l10n();
}

CameraControlActor* ServiceVideoViewServices::actor() const {
  return stationService(services_, &StationServices::cameraControlActor);
}

video_gate::DroneVideoController* ServiceVideoViewServices::videoController() const {
  return stationService(services_, &StationServices::droneVideoController);
}

// A missing actor counts as not started, which makes the gestures skip turning and zooming.
bool ServiceVideoViewServices::cameraStarted() const {
  const CameraControlActor* const camera = actor();
  return camera != nullptr && camera->started();
}

// Zero tells onScaleUpdate that the angle per pixel is unknown, so it falls back to the fields of
// view.
double ServiceVideoViewServices::degreesPerPixel() const {
  return actor() != nullptr ? actor()->degreesPerPixel() : 0;
}

double ServiceVideoViewServices::horizontalFov() const {
  return actor() != nullptr ? actor()->horizontalFov() : 0;
}

double ServiceVideoViewServices::verticalFov() const {
  return actor() != nullptr ? actor()->verticalFov() : 0;
}

// Without an actor the zoom is 1, the neutral factor, rather than 0 as for the angles.
double ServiceVideoViewServices::zoom() const { return actor() != nullptr ? actor()->zoom() : 1; }

void ServiceVideoViewServices::changeYaw(double degrees) {
  if (CameraControlActor* const camera = actor()) {
    camera->changeYaw(degrees);
  }
}

void ServiceVideoViewServices::changePitch(double degrees) {
  if (CameraControlActor* const camera = actor()) {
    camera->changePitch(degrees);
  }
}

void ServiceVideoViewServices::zoomBy(double factor) {
  if (CameraControlActor* const camera = actor()) {
    camera->zoomBy(factor);
  }
}

void ServiceVideoViewServices::axisZoom(double x) {
  if (CameraControlActor* const camera = actor()) {
    camera->axisZoom(x);
  }
}

bool ServiceVideoViewServices::trackingActive() const {
  const CameraTargetService* const target =
      stationService(services_, &StationServices::cameraTargetService);
  return target != nullptr && target->trackingActive().value();
}

// None has two causes, no controller or no size reported yet; the gestures then assume
// kFallbackVideoSize.
std::optional<QSizeF> ServiceVideoViewServices::videoSize() const {
  video_gate::DroneVideoController* const video = videoController();
  if (video == nullptr) {
    return std::nullopt;
  }
  const auto size = video->videoSize().value();
  if (!size) {
    return std::nullopt;
  }
  return QSizeF(size->width, size->height);
}

std::optional<common::Task<common::QxErrorPtr>> ServiceVideoViewServices::sendTracking(
    std::int16_t x, std::int16_t y) {
  // The copied shared_ptr keeps the manager alive through this call and is then moved into the
  // request.
  std::shared_ptr<DroneManager> manager =
      services_ != nullptr ? services_->activeDroneManager.value() : nullptr;
  if (!manager) {
    return std::nullopt;
  }
  video_gate::DroneVideoController* const video = videoController();
  // Read now rather than inside the coroutine, so the request carries the frame current at the tap
  // even if newer ones arrive while it waits. Without a controller the timestamp is 0, and without
  // an actor the flags are default ones; the request is still sent.
  const std::int64_t timestamp = video != nullptr ? video->timestamp().value() : 0;
  const CameraControlActor* const camera = actor();
  const korvesta::CameraControlFlags flags =
      camera != nullptr ? camera->flags() : korvesta::CameraControlFlags();
  return sendStartTracking(std::move(manager), x, y, timestamp, flags);
}

}  // namespace lumvane
