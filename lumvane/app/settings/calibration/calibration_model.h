#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <functional>

#include "common/async/subscription.h"
#include "common/async/task.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/drone_controller/drone_controller.h"

namespace lumvane {

// The calibration page: each button sends one command to the active drone and reports only
// failures, while the page is shown; the console shows the drone's whole accumulated status text.
class CalibrationModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString consoleText READ consoleText NOTIFY consoleTextChanged)

 public:
  using ScreenModel::ScreenModel;

  [[nodiscard]] QString consoleText() const { return consoleText_; }

  // `sensor` is a SensorType, `command` a CameraCommand.
  Q_INVOKABLE void handleSensorCalibrationButton(int sensor);
  Q_INVOKABLE void handleCameraCommand(int command, bool enable = false);

 signals:
  // The console scrolls to its end once the frame is drawn.
  void consoleTextChanged();

 protected:
  void attached() override;

 private:
  using Command = std::function<common::Task<common::QxErrorPtr>(DroneController&)>;
  common::Task<void> send(Command command, QString failure);

  QString consoleText_;
  common::Subscription statusSub_;
};

}  // namespace lumvane
