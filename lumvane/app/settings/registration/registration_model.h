#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "common/node/node_address.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/shell/provider_property.h"

namespace lumvane {

class DroneConnection;
class Registrator;
struct StationServices;

// A registered drone's address as listed: upper-case hexadecimal without leading zeros.
[[nodiscard]] QString droneAddressText(common::NodeAddress node);

// The registration screen: the registrator's offer, started and stopped without waiting, and
// the registered drones, each unregistered through the drone connection. The page says when an
// offer cannot start (no interface address, a socket that cannot be bound).
class RegistrationModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool active READ active NOTIFY activeChanged)
  // The addresses as `droneAddressText` writes them, in the stored order.
  Q_PROPERTY(QStringList drones READ drones NOTIFY dronesChanged)

 public:
  using ScreenModel::ScreenModel;
  ~RegistrationModel() override;

  [[nodiscard]] bool active() const { return active_ && active_->value(); }
  [[nodiscard]] QStringList drones() const { return drones_ ? drones_->value() : QStringList(); }

  // Starts the offer when none runs, else stops it; ignored while a start is under way.
  Q_INVOKABLE void toggleRegistration();
  // The drone listed at `row`; every call sends its own request.
  Q_INVOKABLE void unregisterDrone(int row);

 signals:
  void activeChanged();
  void dronesChanged();

 protected:
  void attached() override;

 private:
  static common::Task<void> startWindow(Registrator& registrator, QPointer<RegistrationModel> page);

  StationServices* services_ = nullptr;
  DroneConnection* connection_ = nullptr;
  std::optional<ProviderProperty<bool>> active_;
  std::optional<ProviderProperty<QStringList>> drones_;
  std::vector<common::NodeAddress> nodes_;
  bool starting_ = false;
};

}  // namespace lumvane
