/*
 * Registers the panel's two model classes while the application object is being constructed, so
 * QML that imports Lumvane.Telemetry 1.0 can create them by name.
 */
#include <QCoreApplication>
#include <QQmlEngine>

#include "lumvane/app/telemetry/section_tile_model.h"
#include "lumvane/app/telemetry/telemetry_section_model.h"

namespace {

void registerTelemetryPanelTypes() {
  using namespace lumvane::telemetry;
  const char* const uri = "Lumvane.Telemetry";
  qmlRegisterType<SectionTileModel>(uri, 1, 0, "SectionTileModel");
  qmlRegisterType<TelemetrySectionModel>(uri, 1, 0, "TelemetrySectionModel");
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerTelemetryPanelTypes)
