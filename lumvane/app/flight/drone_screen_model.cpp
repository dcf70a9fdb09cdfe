/*
 * Backs the drone screen: it turns provider changes into Qt signals, offers the menu entries and
 * their routes, and switches the panels. Panel state lives in the container, while the swap of
 * video and map is kept here. Key handling starts only with attachKeyboard, which puts a router on
 * the window and follows the overlay to tell the router when the screen is covered. The destructor
 * takes the router off again and resets the pressed keys.
 */
#include "lumvane/app/flight/drone_screen_model.h"

#include <QVariantMap>

#include <algorithm>

#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"

namespace lumvane {

DroneScreenModel::DroneScreenModel(common::ProviderContainer& container, QObject* parent)
    : QObject(parent),
      container_(container),
      services_(container.read(stationServicesProvider)),
      address_(
          container, appConfigNotifierProvider,
          [](const AppConfig& config) { return config.networkInterfaceIp; },
          [this] { emit bannerChanged(); }),
      developerMode_(
          container, developerModeProvider, [](bool on) { return on; },
          [this] {
            // menuEntries reads this value as well, so the menu has to be announced along with the
            // banner.
            emit bannerChanged();
            emit menuChanged();
          }),
      localAddresses_(
          container, networkInterfacesProvider,
          [](const common::AsyncValue<std::vector<std::string>>& list) {
            return list.valueOrNull();
          },
          [this] { emit bannerChanged(); }),
      virtualGamepad_(
          container, controlsMappingNotifierProvider,
          [](const ControlsMapping& mapping) { return mapping.virtualGamepadEnabled; },
          [this] { emit virtualGamepadChanged(); }),
      terrainOpen_(
          container, terrainPanelOpenProvider, [](bool open) { return open; },
          [this] { emit panelsChanged(); }),
      allTelemetryOpen_(
          container, allTelemetryPanelOpenProvider, [](bool open) { return open; },
          [this] { emit panelsChanged(); }) {}

DroneScreenModel::~DroneScreenModel() {
  // The filter comes off in the body, while the router still exists, since members are destroyed
  // only afterwards. Both pointers are empty if attachKeyboard never had a window and a service.
  if (window_ && keyRouter_) {
    window_->removeEventFilter(keyRouter_.get());
  }
  // The release of a key still held can no longer arrive through the router, so the pressed keys
  // are reset here.
  if (KeyboardControlService* const keyboard =
          stationService(services_, &StationServices::keyboardControlService)) {
    keyboard->resetPressedKeys(KeyRelease::screenClosed);
  }
}

// The value strings must match those in routeFor, or choosing the entry gives an empty route. The
// text key is passed on untranslated.
QVariantList DroneScreenModel::menuEntries() const {
  QVariantList entries;
  const auto add = [&](const char* value, const char* key) {
    entries.append(QVariantMap{{QStringLiteral("value"), QString::fromLatin1(value)},
                               {QStringLiteral("textKey"), QString::fromLatin1(key)}});
  };
  if (developerMode_.value()) {
    add("calibration", "droneCalibration");
  }
  add("parameters", "parameters");
  add("settings", "settings");
  return entries;
}

void DroneScreenModel::swap() {
  videoMain_ = !videoMain_;
  emit mapMainChanged();
}

// The other panel is closed before this one toggles, so neither this method nor toggleTerrain
// leaves both open.
void DroneScreenModel::toggleAllTelemetry() {
  container_.notifier(terrainPanelOpenProvider).close();
  container_.notifier(allTelemetryPanelOpenProvider).toggle();
}

void DroneScreenModel::toggleTerrain() {
  container_.notifier(allTelemetryPanelOpenProvider).disable();
  container_.notifier(terrainPanelOpenProvider).toggle();
}

QString DroneScreenModel::routeFor(const QString& value) const {
  if (value == QLatin1String("settings")) {
    return QStringLiteral("/settings");
  }
  if (value == QLatin1String("parameters")) {
    return QStringLiteral("/parameters");
  }
  // Developer mode is tested again because a menu built earlier may still show the entry after the
  // mode went off. That case gives an empty route, as an unknown value does.
  if (value == QLatin1String("calibration") && developerMode_.value()) {
    return QStringLiteral("/calibration");
  }
  return {};
}

void DroneScreenModel::attachKeyboard(QQuickWindow* window, QQuickItem* overlay) {
  KeyboardControlService* const service =
      stationService(services_, &StationServices::keyboardControlService);
  if (window == nullptr || service == nullptr) {
    return;
  }
  // Repeated calls keep the first router and window. A second router would handle the same key
  // events twice.
  if (!keyRouter_) {
    keyRouter_ = std::make_unique<KeyEventRouter>(*service);
    window_ = window;
    window->installEventFilter(keyRouter_.get());
  }
  // Separate from the router step, so a first call without an overlay can be followed by one that
  // brings it. The first overlay is kept, which also avoids a second connection.
  if (overlay != nullptr && overlay_ == nullptr) {
    overlay_ = overlay;
    connect(overlay, &QQuickItem::visibleChildrenChanged, this, &DroneScreenModel::followCover);
    // The signal tells only of later changes, so what is already shown is taken in here.
    followCover();
  }
}

void DroneScreenModel::followCover() {
  if (!keyRouter_ || overlay_ == nullptr) {
    return;
  }
  // One visible child among hidden ones is enough to cover the screen, and an overlay without
  // children leaves it uncovered.
  const QList<QQuickItem*> shown = overlay_->childItems();
  keyRouter_->setCovered(std::any_of(shown.begin(), shown.end(),
                                     [](const QQuickItem* item) { return item->isVisible(); }));
}

}  // namespace lumvane
