#include "lumvane/app/shell/navigator.h"

#include <QFile>

#include "lumvane/app/shell/app_facade.h"
#include "lumvane/app/shell/route_table.h"

namespace lumvane {

Navigator::Navigator(const AppFacade& app, QObject* parent) : QObject(parent), app_(app) {}

void Navigator::push(const QString& routeName, const QVariantMap& arguments) {
  emit pushRequested(routeName, screenFor(routeName), arguments);
}

void Navigator::pop() { emit popRequested(); }

QString Navigator::screenFor(const QString& routeName) const {
  return routeScreen(routeName, app_.developerMode());
}

QUrl Navigator::pageFor(const QString& screen) const {
  const QString path = QStringLiteral(":/lumvane/qml/screens/") + screen + QStringLiteral(".qml");
  if (QFile::exists(path)) {
    return QUrl(QStringLiteral("qrc") + path);
  }
  return QUrl(QStringLiteral("qrc:/lumvane/qml/shell/PlaceholderPage.qml"));
}

bool Navigator::dropsWhileCovered(const QString& screen) const {
  return screen == QLatin1String("DroneScreen");
}

}  // namespace lumvane
