#pragma once

#include <QQmlComponent>
#include <QQuickItem>
#include <QString>
#include <QUrl>

#include <optional>

#include "common/async/observable.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/vehicle_position_data.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/app/shell/qml_pages.h"
#include "lumvane/app/testing/ui_harness.h"

namespace lumvane::uitest {

// Position data and home point that a test or a screenshot state sets at will: the container's
// providers read these holders instead of the drone. The feeds outlive the container.
struct OverlayFeeds {
  common::Observable<std::optional<VehiclePositionData>> position;
  common::Observable<std::optional<LatLng>> home;
  common::Provider<std::optional<VehiclePositionData>> positionProvider{
      [this](common::Ref& ref) { return ref.watch(position); }};
  common::Provider<std::optional<LatLng>> homeProvider{
      [this](common::Ref& ref) { return ref.watch(home); }};

  void install(common::ProviderContainer& container) {
    container.overrideWith(vehiclePositionDataProvider, positionProvider);
    container.overrideWith(homePointProvider, homeProvider);
  }
  void setAttitude(double pitch, double roll, double heading = 0) {
    VehiclePositionData data;
    data.pitch = pitch;
    data.roll = roll;
    data.headingDeg = heading;
    position.set(data);
  }
  void setDrone(std::optional<double> lat, std::optional<double> lon, double heading = 0) {
    VehiclePositionData data;
    data.latDeg = lat;
    data.lonDeg = lon;
    data.headingDeg = heading;
    position.set(data);
  }
};

// One overlay's page of the overlays' module, on the page on top and owned by it; over the whole
// page when `fillPage`, else at its own size.
inline QQuickItem* loadOverlay(UiHarness& ui, const QString& name, bool fillPage = false) {
  QQmlComponent component(ui.runtime().engine(), modulePage(u"Lumvane.Overlays", name));
  auto* const item = qobject_cast<QQuickItem*>(component.create());
  if (item == nullptr) {
    qWarning("%s", qPrintable(component.errorString()));
    return nullptr;
  }
  QQuickItem* const page = ui.topPage();
  // Alone on the page: the flight screen beneath draws overlays of its own.
  if (QQuickItem* const content = UiHarness::pageContent(page)) {
    content->setVisible(false);
  }
  item->setParent(page);
  item->setParentItem(page);
  if (fillPage) {
    item->setSize(page->size());
  }
  ui.step();
  return item;
}

}  // namespace lumvane::uitest
