/*
 * Makes the telemetry panel's section models and its tile state creatable from QML under a single
 * import, version 1.0. Nothing here calls the function by name: the macro at the end ties it to
 * application start.
 */
#include <QCoreApplication>
#include <QQmlEngine>

#include "lumvane/app/widgets/telemetry/section_tile_state.h"
#include "lumvane/app/widgets/telemetry/telemetry_sections.h"

namespace {

void registerTelemetryPanelTypes() {
  using namespace lumvane::telemetry;
  const char* const uri = "Lumvane.Telemetry";
  qmlRegisterType<SectionTileState>(uri, 1, 0, "SectionTileState");
  qmlRegisterType<TelemetrySectionState>(uri, 1, 0, "TelemetrySectionState");
  qmlRegisterType<BatterySectionState>(uri, 1, 0, "BatterySectionState");
  qmlRegisterType<GnssSectionState>(uri, 1, 0, "GnssSectionState");
  qmlRegisterType<MotorsSectionState>(uri, 1, 0, "MotorsSectionState");
  qmlRegisterType<SensorsSectionState>(uri, 1, 0, "SensorsSectionState");
  qmlRegisterType<DevicesSectionState>(uri, 1, 0, "DevicesSectionState");
  qmlRegisterType<NetworkSectionState>(uri, 1, 0, "NetworkSectionState");
  qmlRegisterType<TrafficSectionState>(uri, 1, 0, "TrafficSectionState");
  qmlRegisterType<VideoGateSectionState>(uri, 1, 0, "VideoGateSectionState");
  qmlRegisterType<PeerStatsSectionState>(uri, 1, 0, "PeerStatsSectionState");
}

}  // namespace

// Runs while the QCoreApplication object is constructed, so QML loaded after that can already
// import the types.
Q_COREAPP_STARTUP_FUNCTION(registerTelemetryPanelTypes)
