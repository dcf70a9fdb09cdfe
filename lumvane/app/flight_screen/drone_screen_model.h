#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/state/provider_container.h"
#include "lumvane/app/flight_screen/compass_controller.h"
#include "lumvane/app/flight_screen/readout_rules.h"
#include "lumvane/app/shell/provider_property.h"
#include "lumvane/manual_controls/key_event_router.h"

namespace lumvane {

struct StationServices;

// The flight screen's frame: which view is main, which overlays are present, the menu and the
// panel buttons, and the keyboard while the screen lives. Destroying it releases every held key,
// whether or not a focus change came first.
class DroneScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool mapMain READ mapMain NOTIFY mapMainChanged)
  Q_PROPERTY(bool selectionBanner READ selectionBanner NOTIFY bannerChanged)
  Q_PROPERTY(bool lostBanner READ lostBanner NOTIFY bannerChanged)
  Q_PROPERTY(QString interfaceAddress READ interfaceAddress NOTIFY bannerChanged)
  Q_PROPERTY(bool developerMode READ developerMode NOTIFY menuChanged)
  // The menu's entries in order, each a {value, textKey} map.
  Q_PROPERTY(QVariantList menuEntries READ menuEntries NOTIFY menuChanged)
  Q_PROPERTY(bool virtualGamepad READ virtualGamepad NOTIFY virtualGamepadChanged)
  Q_PROPERTY(bool terrainPanelOpen READ terrainPanelOpen NOTIFY panelsChanged)
  Q_PROPERTY(bool allTelemetryOpen READ allTelemetryOpen NOTIFY panelsChanged)
  Q_PROPERTY(lumvane::CompassController* compass READ compass CONSTANT)

 public:
  explicit DroneScreenModel(common::ProviderContainer& container, QObject* parent = nullptr);
  ~DroneScreenModel() override;

  [[nodiscard]] bool mapMain() const noexcept { return !videoMain_; }
  [[nodiscard]] bool selectionBanner() const { return banner() == InterfaceBanner::selection; }
  [[nodiscard]] bool lostBanner() const { return banner() == InterfaceBanner::lost; }
  [[nodiscard]] QString interfaceAddress() const {
    return QString::fromStdString(address_.value());
  }
  [[nodiscard]] bool developerMode() const { return developerMode_.value(); }
  [[nodiscard]] QVariantList menuEntries() const;
  [[nodiscard]] bool virtualGamepad() const { return virtualGamepad_.value(); }
  [[nodiscard]] bool terrainPanelOpen() const { return terrainOpen_.value(); }
  [[nodiscard]] bool allTelemetryOpen() const { return allTelemetryOpen_.value(); }
  [[nodiscard]] CompassController* compass() noexcept { return &compass_; }

  Q_INVOKABLE void swap();
  Q_INVOKABLE void toggleAllTelemetry();
  Q_INVOKABLE void toggleTerrain();
  // The route a menu choice pushes; empty for none.
  Q_INVOKABLE QString routeFor(const QString& value) const;
  // Feeds the keys of the screen's window to the keyboard service while the screen is in it,
  // whichever of the screen, its window and the window's popup overlay comes first. A popup in
  // the overlay that takes the operator's input covers the screen: keys fly nothing then.
  // Leaving the window (another page pushed over the screen) releases every held key.
  Q_INVOKABLE void attachKeyboard(QQuickItem* screen);

 signals:
  void mapMainChanged();
  void bannerChanged();
  void menuChanged();
  void virtualGamepadChanged();
  void panelsChanged();

 private:
  [[nodiscard]] InterfaceBanner banner() const {
    return interfaceBannerFor(address_.value(), developerMode_.value(), localAddresses_.value());
  }

  common::ProviderContainer& container_;
  // Taken at once: the screen releases the keyboard when it goes, maybe after the container was
  // disposed.
  StationServices* services_;
  bool videoMain_ = true;
  ProviderProperty<std::string> address_;
  ProviderProperty<bool> developerMode_;
  ProviderProperty<std::optional<std::vector<std::string>>> localAddresses_;
  ProviderProperty<bool> virtualGamepad_;
  ProviderProperty<bool> terrainOpen_;
  ProviderProperty<bool> allTelemetryOpen_;
  CompassController compass_;
  void followWindow(QQuickWindow* window);
  void findOverlay();
  void followCover();
  void releaseKeys(KeyRelease cause);

  std::unique_ptr<KeyEventRouter> keyRouter_;
  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> overlay_;
  // To the window's content until the overlay shows up in it, then to the overlay.
  QMetaObject::Connection windowWatch_;
};

}  // namespace lumvane
