/*
 * Turns the notification list and the tray controller's state into values that QML can bind to.
 * Each new list is stored, announced, and then given to the controller, whose callback emits
 * trayChanged when a peek starts or ends or the list is toggled. The getters build their results
 * from that state on each call.
 */
#include "lumvane/app/flight_screen/pilot_tray_model.h"

#include <QVariantMap>

namespace lumvane {
namespace {

QString levelName(PilotNotificationLevel level) {
  switch (level) {
    case PilotNotificationLevel::low:
      return QStringLiteral("low");
    case PilotNotificationLevel::mid:
      return QStringLiteral("mid");
    case PilotNotificationLevel::max:
      // Shares the return after the switch, so a value outside the enum also gets a name.
      break;
  }
  return QStringLiteral("max");
}

}  // namespace

// subscription_ is the last member, so it starts once current_ and controller_ exist and ends
// before they are destroyed.
PilotTrayModel::PilotTrayModel(common::ProviderContainer& container, QObject* parent)
    : QObject(parent),
      controller_([this] { emit trayChanged(); }),
      current_(container.read(pilotNotificationsProvider)),
      subscription_(container.listen(pilotNotificationsProvider,
                                     [this](const std::vector<PilotNotification>& previous,
                                            const std::vector<PilotNotification>& next) {
                                       // Stored before the signal, because bindings read the count
                                       // and list back in response to it.
                                       current_ = next;
                                       emit notificationsChanged();
                                       controller_.onNotifications(previous, next);
                                     })) {}

QVariantList PilotTrayModel::notifications() const {
  QVariantList list;
  for (const PilotNotification& notification : current_) {
    list.append(QVariantMap{{QStringLiteral("text"), QString::fromStdString(notification.text)},
                            {QStringLiteral("level"), levelName(notification.level)}});
  }
  return list;
}

QString PilotTrayModel::peekText() const {
  return peeking() ? QString::fromStdString(controller_.peek()->text) : QString();
}

QString PilotTrayModel::peekLevel() const {
  return peeking() ? levelName(controller_.peek()->level) : QString();
}

}  // namespace lumvane

#include "moc_pilot_tray_model.cpp"
