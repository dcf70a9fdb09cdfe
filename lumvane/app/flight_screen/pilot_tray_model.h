#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <vector>

#include "common/async/subscription.h"
#include "common/state/provider_container.h"
#include "lumvane/app/flight_screen/pilot_tray_controller.h"

namespace lumvane {

// The notification tray over `pilotNotificationsProvider`: the live list, its count and the
// tray's own state. Levels are "low", "mid" or "max".
class PilotTrayModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY notificationsChanged)
  // {text, level} maps in the provider's order, with their current texts.
  Q_PROPERTY(QVariantList notifications READ notifications NOTIFY notificationsChanged)
  Q_PROPERTY(bool expanded READ expanded NOTIFY trayChanged)
  Q_PROPERTY(bool peeking READ peeking NOTIFY trayChanged)
  Q_PROPERTY(QString peekText READ peekText NOTIFY trayChanged)
  Q_PROPERTY(QString peekLevel READ peekLevel NOTIFY trayChanged)

 public:
  explicit PilotTrayModel(common::ProviderContainer& container, QObject* parent = nullptr);

  [[nodiscard]] int count() const { return static_cast<int>(current_.size()); }
  [[nodiscard]] QVariantList notifications() const;
  [[nodiscard]] bool expanded() const noexcept { return controller_.expanded(); }
  [[nodiscard]] bool peeking() const noexcept { return controller_.peek().has_value(); }
  [[nodiscard]] QString peekText() const;
  [[nodiscard]] QString peekLevel() const;

  Q_INVOKABLE void toggleExpanded() { controller_.toggleExpanded(); }

 signals:
  void notificationsChanged();
  void trayChanged();

 private:
  PilotTrayController controller_;
  std::vector<PilotNotification> current_;
  common::Subscription subscription_;
};

}  // namespace lumvane
