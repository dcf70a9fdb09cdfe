#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "lumvane/app/flight_screen/readout_rules.h"
#include "lumvane/app/shell/provider_property.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/l10n/app_localizations.h"

namespace lumvane {

// What the two button columns and the zoom read-out show, and their actions. Button ids:
// "arm", "goto", "P", "F", "land", "rth".
class FlightButtonsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList buttons READ buttons NOTIFY buttonsChanged)
  Q_PROPERTY(bool mapMain READ mapMain WRITE setMapMain NOTIFY buttonsChanged)
  Q_PROPERTY(bool gotoActive READ gotoActive NOTIFY gotoActiveChanged)
  // "day", "night" or "thermal".
  Q_PROPERTY(QString camMode READ camMode NOTIFY cameraChanged)
  // Empty while no camera status has arrived.
  Q_PROPERTY(QString zoomText READ zoomText NOTIFY cameraChanged)

 public:
  explicit FlightButtonsModel(common::ProviderContainer& container, QObject* parent = nullptr);

  [[nodiscard]] QStringList buttons() const;
  [[nodiscard]] bool mapMain() const noexcept { return mapMain_; }
  void setMapMain(bool mapMain);
  [[nodiscard]] bool gotoActive() const { return goto_.value(); }
  [[nodiscard]] QString camMode() const;
  [[nodiscard]] QString zoomText() const;

  // The release of a left-column button.
  Q_INVOKABLE void press(const QString& button);
  Q_INVOKABLE void cycleCamMode();
  Q_INVOKABLE void takePhoto();

 signals:
  void buttonsChanged();
  void gotoActiveChanged();
  void cameraChanged();

 private:
  struct Camera {
    std::int64_t zoom = 0;
    CamMode mode = CamMode::day;
    friend bool operator==(const Camera&, const Camera&) = default;
  };

  // Those of the operator's language, read at each use.
  [[nodiscard]] const AppLocalizations& texts() const;
  [[nodiscard]] std::shared_ptr<DroneManager> droneOrReport() const;
  void sendMode(korvesta::ControlMode mode);

  common::ProviderContainer& container_;
  bool mapMain_ = false;
  ProviderProperty<bool> armed_;
  ProviderProperty<std::int64_t> mode_;
  ProviderProperty<bool> goto_;
  ProviderProperty<std::optional<Camera>> camera_;
};

}  // namespace lumvane
