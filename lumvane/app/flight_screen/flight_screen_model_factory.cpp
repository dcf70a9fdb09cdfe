/*
 * Builds the flight screen's models when QML asks for them and ties each to the item that will
 * delete it. The models share one container, so a fresh one starts from the current provider
 * values. install() has to run before the engine loads QML that uses the factory or the tinted
 * icons.
 */
#include "lumvane/app/flight_screen/flight_screen_model_factory.h"

#include <QQmlEngine>

#include <memory>

#include "lumvane/app/flight_screen/drone_screen_model.h"
#include "lumvane/app/flight_screen/flight_buttons_model.h"
#include "lumvane/app/flight_screen/pilot_tray_model.h"
#include "lumvane/app/flight_screen/telemetry_readout_model.h"
#include "lumvane/app/flight_screen/tinted_icon_provider.h"
#include "lumvane/app/shell/qml_pages.h"

namespace lumvane {
namespace {

// Hands the model to its owner item, Qt's parent ownership.
template <typename Model>
Model* ownedBy(common::ProviderContainer& container, QObject* owner) {
  auto model = std::make_unique<Model>(container);
  // The parent is set before the pointer is released, so the model has an owner throughout. A
  // parent also keeps the QML engine from garbage-collecting an object returned by an invokable
  // method.
  model->setParent(owner);
  return model.release();
}

}  // namespace

DroneScreenModel* FlightScreenModelFactory::droneScreen(QObject* owner) {
  return ownedBy<DroneScreenModel>(container_, owner);
}

FlightButtonsModel* FlightScreenModelFactory::flightButtons(QObject* owner) {
  return ownedBy<FlightButtonsModel>(container_, owner);
}

TelemetryReadoutModel* FlightScreenModelFactory::telemetry(QObject* owner) {
  return ownedBy<TelemetryReadoutModel>(container_, owner);
}

PilotTrayModel* FlightScreenModelFactory::pilotTray(QObject* owner) {
  return ownedBy<PilotTrayModel>(container_, owner);
}

QUrl FlightScreenModelFactory::slotUrl(const QString& screen) const { return screenPage(screen); }

void FlightScreenModelFactory::install(QQmlEngine& engine) {
  provideEngineSingleton(engine, *this);
  // The engine takes ownership of the image provider and deletes it.
  engine.addImageProvider(QStringLiteral("tinted"),
                          std::make_unique<TintedIconProvider>().release());
}

}  // namespace lumvane

#include "moc_flight_screen_model_factory.cpp"
