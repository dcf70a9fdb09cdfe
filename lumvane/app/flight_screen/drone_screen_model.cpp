/*
 * Drives the flight screen's frame and decides when window keys reach the keyboard service.
 * Provider changes only raise signals here; QML then calls the getters, which compute from the
 * current values. On the keyboard side attachKeyboard starts followWindow, which installs the
 * event filter and calls findOverlay, and followCover tells the router whether a popup takes the
 * input. These steps share window_, overlay_ and windowWatch_, so a change of window has to reset
 * them together.
 */
#include "lumvane/app/flight_screen/drone_screen_model.h"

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
namespace {

// An overlay item is a popup's when the popup owns it. A popup that is modal or takes the focus
// (the menu, a dialog, a drawer) takes the operator's input; a tooltip or any other popup that
// takes no focus only shows something over the screen.
bool coversTheScreen(const QQuickItem* item) {
  // This is the QObject parent, which for a popup's item is the popup itself; the visual parent
  // would be the overlay. The class is matched by name because QQuickPopup is not in Qt's public
  // headers.
  const QObject* const popup = item->parent();
  return item->isVisible() && popup != nullptr && popup->inherits("QQuickPopup") &&
         (popup->property("modal").toBool() || popup->property("focus").toBool());
}

}  // namespace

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
            // Developer mode feeds both the banner rule and the menu entries, so one change has to
            // announce both.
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
  // keyRouter_ is null unless attachKeyboard succeeded, and window_ becomes null by itself when
  // the window is destroyed first.
  if (window_ && keyRouter_) {
    window_->removeEventFilter(keyRouter_.get());
  }
  releaseKeys(KeyRelease::screenClosed);
}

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

void DroneScreenModel::toggleAllTelemetry() {
  // The other panel is put away before this one flips, so opening one replaces the other and a
  // second press leaves both closed.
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
  // Developer mode is tested again here, so a calibration choice made from a menu that was opened
  // before the mode went off leads nowhere.
  if (value == QLatin1String("calibration") && developerMode_.value()) {
    return QStringLiteral("/calibration");
  }
  return {};
}

void DroneScreenModel::attachKeyboard(QQuickItem* screen) {
  KeyboardControlService* const service =
      stationService(services_, &StationServices::keyboardControlService);
  // The router is made once, so a second call changes nothing and the model stays with its first
  // screen. Without a service followWindow is never connected, which is why it and the functions
  // it calls can use keyRouter_ unchecked.
  if (screen == nullptr || service == nullptr || keyRouter_) {
    return;
  }
  keyRouter_ = std::make_unique<KeyEventRouter>(*service);
  connect(screen, &QQuickItem::windowChanged, this, &DroneScreenModel::followWindow);
  // windowChanged tells only of later moves, so the window the screen is already in is handled
  // here. If there is none yet, null equals window_ and the call returns at once.
  followWindow(screen->window());
}

void DroneScreenModel::followWindow(QQuickWindow* window) {
  if (window == window_) {
    return;
  }
  disconnect(windowWatch_);
  overlay_ = nullptr;
  if (window_) {
    window_->removeEventFilter(keyRouter_.get());
    // With the filter gone, the key-up events of keys still held no longer reach the router, so
    // the keys are released here.
    releaseKeys(KeyRelease::screenClosed);
  }
  window_ = window;
  if (window == nullptr) {
    return;
  }
  window->installEventFilter(keyRouter_.get());
  // The overlay is made with the window's first popup, maybe long after the screen. It joins the
  // window while its base part is being built, when it is not an overlay yet: look once it is.
  windowWatch_ = connect(window->contentItem(), &QQuickItem::childrenChanged, this,
                         &DroneScreenModel::findOverlay, Qt::QueuedConnection);
  // An overlay that already exists would raise no childrenChanged, so it is looked for at once.
  findOverlay();
}

void DroneScreenModel::findOverlay() {
  if (!window_ || overlay_ != nullptr) {
    return;
  }
  const QList<QQuickItem*> children = window_->contentItem()->childItems();
  const auto found = std::find_if(children.begin(), children.end(), [](const QQuickItem* child) {
    return child->inherits("QQuickOverlay");
  });
  if (found != children.end()) {
    // The search is over: the one watch now moves from the window's content to the overlay, where
    // popups appear and disappear.
    disconnect(windowWatch_);
    overlay_ = *found;
    windowWatch_ = connect(overlay_, &QQuickItem::visibleChildrenChanged, this,
                           &DroneScreenModel::followCover);
  }
  // Also needed when no overlay was found: the empty list then gives "not covered" and clears what
  // a popup in the previous window had set.
  followCover();
}

void DroneScreenModel::followCover() {
  const QList<QQuickItem*> shown = overlay_ ? overlay_->childItems() : QList<QQuickItem*>();
  keyRouter_->setCovered(std::any_of(shown.begin(), shown.end(), coversTheScreen));
}

void DroneScreenModel::releaseKeys(KeyRelease cause) {
  if (KeyboardControlService* const keyboard =
          stationService(services_, &StationServices::keyboardControlService)) {
    keyboard->resetPressedKeys(cause);
  }
}

}  // namespace lumvane

#include "moc_drone_screen_model.cpp"
