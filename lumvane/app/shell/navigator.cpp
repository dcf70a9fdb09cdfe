/*
 * Turns navigation calls into signals and answers questions about routes and screens; it holds no
 * page stack itself.
 */
#include "lumvane/app/shell/navigator.h"

#include "lumvane/app/shell/app_facade.h"
#include "lumvane/app/shell/qml_pages.h"
#include "lumvane/app/shell/route_table.h"

namespace lumvane {

Navigator::Navigator(const AppFacade& app, QObject* parent) : QObject(parent), app_(app) {}

void Navigator::push(const QString& routeName, const QVariantMap& arguments) {
  // The screen is resolved here, so a developer mode change after the push does not alter the page
  // already requested.
  emit pushRequested(routeName, screenFor(routeName), arguments);
}

void Navigator::pop() { emit popRequested(); }

QString Navigator::screenFor(const QString& routeName) const {
  return routeScreen(routeName, app_.developerMode());
}

QUrl Navigator::pageFor(const QString& screen) const {
  const QUrl page = screenPage(screen);
  // An empty URL means that no listed module has the screen.
  return page.isEmpty() ? modulePage(u"Lumvane.Shell", u"PlaceholderPage") : page;
}

bool Navigator::dropsWhileCovered(const QString& screen) const {
  return screen == QLatin1String("DroneScreen");
}

}  // namespace lumvane

#include "moc_navigator.cpp"
