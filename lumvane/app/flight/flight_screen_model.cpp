/*
 * Creates the models behind the parts of the flight screen and makes itself and the tinted icons
 * available to a QML engine. Each factory method builds a new model on the shared container and
 * leaves it to the item passed as owner. Install has to run before pages that use these names are
 * loaded.
 */
#include "lumvane/app/flight/flight_screen_model.h"

#include <QQmlEngine>

#include <memory>

#include "lumvane/app/flight/drone_screen_model.h"
#include "lumvane/app/flight/flight_buttons_model.h"
#include "lumvane/app/flight/pilot_tray_model.h"
#include "lumvane/app/flight/telemetry_readout_model.h"
#include "lumvane/app/flight/tinted_icon_provider.h"
#include "lumvane/app/shell/qml_pages.h"

namespace lumvane {
namespace {

// Hands the model to its owner item, Qt's parent ownership.
template <typename Model>
Model* ownedBy(common::ProviderContainer& container, QObject* owner) {
  // The unique_ptr holds the model until it has a parent. It must then let go, or the model would
  // be deleted on return.
  auto model = std::make_unique<Model>(container);
  model->setParent(owner);
  return model.release();
}

}  // namespace

DroneScreenModel* FlightScreenModel::droneScreen(QObject* owner) {
  return ownedBy<DroneScreenModel>(container_, owner);
}

FlightButtonsModel* FlightScreenModel::flightButtons(QObject* owner) {
  return ownedBy<FlightButtonsModel>(container_, owner);
}

TelemetryReadoutModel* FlightScreenModel::telemetry(QObject* owner) {
  return ownedBy<TelemetryReadoutModel>(container_, owner);
}

PilotTrayModel* FlightScreenModel::pilotTray(QObject* owner) {
  return ownedBy<PilotTrayModel>(container_, owner);
}

QUrl FlightScreenModel::slotUrl(const QString& screen) const { return screenPage(screen); }

void FlightScreenModel::install(QQmlEngine& engine) {
  provideEngineSingleton(engine, *this);
  // The engine takes ownership of an image provider, hence the release.
  engine.addImageProvider(QStringLiteral("tinted"),
                          std::make_unique<TintedIconProvider>().release());
}

}  // namespace lumvane
