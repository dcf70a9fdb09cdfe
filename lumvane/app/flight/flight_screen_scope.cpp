/*
 * Creates the state objects behind the parts of the flight screen, finds the page for a screen
 * name, and registers itself and the tinted icons with a QML context. Each state object is new on
 * every call and belongs to the item passed as owner.
 */
#include "lumvane/app/flight/flight_screen_scope.h"

#include <QFile>
#include <QQmlEngine>

#include <memory>

#include "lumvane/app/flight/drone_screen_state.h"
#include "lumvane/app/flight/flight_buttons_state.h"
#include "lumvane/app/flight/pilot_tray_state.h"
#include "lumvane/app/flight/telemetry_state.h"
#include "lumvane/app/flight/tinted_icon_provider.h"

namespace lumvane {
namespace {

// Hands the facade to its owner item, Qt's parent ownership.
template <typename Facade>
QObject* ownedBy(common::ProviderContainer& container, QObject* owner) {
  auto facade = std::make_unique<Facade>(container);
  facade->setParent(owner);
  // Ownership has passed to the parent, so the unique_ptr must not delete the object too.
  return facade.release();
}

}  // namespace

QObject* FlightScreenScope::droneScreen(QObject* owner) {
  return ownedBy<DroneScreenState>(container_, owner);
}

QObject* FlightScreenScope::flightButtons(QObject* owner) {
  return ownedBy<FlightButtonsState>(container_, owner);
}

QObject* FlightScreenScope::telemetry(QObject* owner) {
  return ownedBy<TelemetryState>(container_, owner);
}

QObject* FlightScreenScope::pilotTray(QObject* owner) {
  return ownedBy<PilotTrayState>(container_, owner);
}

QUrl FlightScreenScope::slotUrl(const QString& screen) const {
  // QFile wants the resource path as ":/..." and QUrl wants "qrc:/...", so the prefix is added
  // only for the URL. A name without a page gives an empty URL.
  const QString path = QStringLiteral(":/lumvane/qml/screens/") + screen + QStringLiteral(".qml");
  return QFile::exists(path) ? QUrl(QStringLiteral("qrc") + path) : QUrl();
}

void FlightScreenScope::install(QQmlContext& context) {
  // The context does not own the object it is given, so this one must outlive it.
  context.setContextProperty(QStringLiteral("FlightScreen"), this);
  context.engine()->addImageProvider(QStringLiteral("tinted"),
                                     std::make_unique<TintedIconProvider>().release());
}

}  // namespace lumvane
