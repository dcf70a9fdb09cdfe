/*
 * Passes button presses on to the active drone and mirrors its status text to the console. Both
 * handlers wrap a controller call in a lambda and spawn `send` on the page's scope; `send` looks
 * up the drone and awaits the call, so a press returns without waiting for the answer.
 */
#include "lumvane/app/settings/calibration/calibration_model.h"

#include <memory>
#include <optional>

#include "lumvane/app/providers/active_drone_manager_provider.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
void CalibrationModel::attached() {
  statusSub_ = container().listen(
      totalStatusTextProvider,
      [this](const std::optional<std::string>&, const std::optional<std::string>& next) {
        // An absent status text leaves the last one on the console instead of clearing it.
        if (next) {
          consoleText_ = QString::fromStdString(*next);
          emit consoleTextChanged();
        }
      });
}

void CalibrationModel::handleSensorCalibrationButton(int sensor) {
  const auto type = static_cast<korvesta::SensorType>(sensor);
  scope().spawn(send(
      [type](DroneController& controller) { return controller.sendSensorCalibrationCommand(type); },
      texts().droneCalibrationFailed()));
}

void CalibrationModel::handleCameraCommand(int command, bool enable) {
  const auto type = static_cast<korvesta::CameraCommand>(command);
  scope().spawn(send(
      [type, enable](DroneController& controller) {
        return controller.sendCameraCommand(type, enable);
      },
      texts().cameraCalibrationFailed()));
}

common::Task<void> CalibrationModel::send(Command command, QString failure) {
  // Held across the await, the shared pointer keeps the manager alive until its controller has
  // finished the command, even if another drone becomes active meanwhile.
  const std::shared_ptr<DroneManager> drone = container().read(activeDroneManagerProvider);
  if (!drone) {
    reportUserErrorStr(texts().noDroneRegistered().toStdString());
    co_return;
  }
  common::QxErrorPtr error = co_await command(drone->controller());
  // A closed page ends this task before it resumes, so nothing is reported then.
  if (error) {
    reportUserError(common::UserError::create(failure.toStdString(), std::move(error)));
  }
}

}  // namespace lumvane

#include "moc_calibration_model.cpp"
