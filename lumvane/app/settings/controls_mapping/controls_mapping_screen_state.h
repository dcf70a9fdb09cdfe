#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/state/provider_container.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/manual_controls/gamepad_event.h"
#include "lumvane/storage/entities/controls_mapping.h"

class QKeyEvent;

namespace lumvane {

// The controls-mapping editor: every edit replaces one field of the mapping in force and hands it
// to the notifier at once. Three capture slots (a letter from the keyboard, an axis and a button
// from the game-pad events) run independently, each for 5 s. Its page binds to it through the
// page's model. Loop thread only.
class ControlsMappingScreenState : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QVariantMap letters READ lettersShown NOTIFY changed)
  Q_PROPERTY(QVariantMap buttons READ buttonsShown NOTIFY changed)
  Q_PROPERTY(QVariantMap buttonCodes READ buttonCodes NOTIFY changed)
  Q_PROPERTY(QVariantMap axisTexts READ axisTexts NOTIFY changed)
  Q_PROPERTY(QVariantMap inverts READ inverts NOTIFY changed)
  // The binding key of the running capture or detection; empty when idle.
  Q_PROPERTY(QString listeningKey READ listeningKeyShown NOTIFY changed)
  Q_PROPERTY(QString detectingAxis READ detectingAxisShown NOTIFY changed)
  Q_PROPERTY(QString detectingButton READ detectingButtonShown NOTIFY changed)
  Q_PROPERTY(bool savedVisible READ savedVisible NOTIFY changed)
  Q_PROPERTY(QString sensitivityText READ sensitivityText NOTIFY changed)
  Q_PROPERTY(bool onscreenKeyboardEnabled READ onscreenKeyboardEnabled NOTIFY changed)
  Q_PROPERTY(bool virtualGamepadEnabled READ virtualGamepadEnabled NOTIFY changed)

 public:
  static constexpr common::Duration kCaptureWindow = std::chrono::seconds(5);
  static constexpr common::Duration kSavedMarkTime = std::chrono::seconds(2);

  // `texts` gives the texts of the page's language each time the buttons are shown; without it
  // they are English.
  explicit ControlsMappingScreenState(common::ProviderContainer& container,
                                      std::function<const AppLocalizations&()> texts = {},
                                      QObject* parent = nullptr);
  ~ControlsMappingScreenState() override;

  // The binding keys of the rows: letters ("keyThrustUp"...), axes ("axisYaw"...), inverts
  // ("invertYaw"...) and buttons ("buttonZoomIn"...). A key of another kind changes nothing.
  Q_INVOKABLE void startListening(const QString& bindingKey);
  void cancelListening();
  void onKeyEvent(const QKeyEvent& event);
  // Observes the key events of `window` (without consuming any) while this state lives, so a
  // capture sees keys whichever field has focus.
  void captureKeysOf(QObject& window);
  void assignKey(const QString& bindingKey, const QString& letter);

  Q_INVOKABLE void startAxisDetect(const QString& axisKey);
  void cancelAxisDetect();
  // Applies the typed id; meant for Enter only.
  Q_INVOKABLE void updateGamepadAxis(const QString& axisKey, const QString& typed);
  Q_INVOKABLE void toggleInvert(const QString& invertKey);

  Q_INVOKABLE void startButtonDetect(const QString& buttonKey);
  void cancelButtonDetect();
  void updateGamepadButton(const QString& buttonKey, std::int64_t code);
  Q_INVOKABLE void clearButton(const QString& buttonKey);

  Q_INVOKABLE void updateCameraSensitivity(const QString& typed);
  Q_INVOKABLE void setOnscreenKeyboardEnabled(bool enabled);
  Q_INVOKABLE void setVirtualGamepadEnabled(bool enabled);
  // Completes once the defaults were written, successful or not.
  Q_INVOKABLE void resetToDefaults();

  [[nodiscard]] const ControlsMapping& mapping() const noexcept { return mapping_; }
  [[nodiscard]] bool onscreenKeyboardEnabled() const noexcept {
    return mapping_.onscreenKeyboardEnabled;
  }
  [[nodiscard]] bool virtualGamepadEnabled() const noexcept {
    return mapping_.virtualGamepadEnabled;
  }
  [[nodiscard]] const std::optional<QString>& listeningKey() const noexcept {
    return listeningKey_;
  }
  [[nodiscard]] const std::optional<QString>& detectingAxis() const noexcept {
    return axisDetection_.key;
  }
  [[nodiscard]] const std::optional<QString>& detectingButton() const noexcept {
    return buttonDetection_.key;
  }
  [[nodiscard]] bool savedVisible() const noexcept { return savedVisible_; }

  // The bound letter in upper case ("" for a key of another kind).
  [[nodiscard]] QString letterShown(const QString& bindingKey) const;
  // "btn N" in the texts given, or "—" when no button is bound.
  [[nodiscard]] QString buttonShown(const QString& buttonKey,
                                    const AppLocalizations& texts = l10n()) const;

  // What the rows show, by binding key: the letters in upper case, the buttons as above in the
  // page's texts and their codes, the axis fields' texts and the inversions.
  [[nodiscard]] QVariantMap lettersShown() const;
  [[nodiscard]] QVariantMap buttonsShown() const;
  [[nodiscard]] QVariantMap buttonCodes() const;
  [[nodiscard]] QVariantMap axisTexts() const;
  [[nodiscard]] QVariantMap inverts() const;

  // The text of an axis field: what was typed, replaced only when the row's id changes.
  [[nodiscard]] QString axisText(const QString& axisKey) const;
  // Keeps what the row's filter lets through (a leading minus only on the camera rows).
  Q_INVOKABLE void setAxisText(const QString& axisKey, const QString& typed);
  [[nodiscard]] Q_INVOKABLE bool isSignedAxis(const QString& axisKey) const;

  [[nodiscard]] const QString& sensitivityText() const noexcept { return sensitivityText_; }
  Q_INVOKABLE void setSensitivityText(const QString& typed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // Any shown value changed: the screen is built again.
  void changed();

 private:
  // The optional keys as the page reads them.
  [[nodiscard]] QString listeningKeyShown() const { return listeningKey_.value_or(QString()); }
  [[nodiscard]] QString detectingAxisShown() const {
    return axisDetection_.key.value_or(QString());
  }
  [[nodiscard]] QString detectingButtonShown() const {
    return buttonDetection_.key.value_or(QString());
  }
  void edit(const ControlsMappingChanges& changes);
  void showSaved();
  void followMapping(const ControlsMapping& next);
  // One game-pad capture slot: the row being detected, its events and its window.
  struct Detection {
    std::optional<QString> key;
    common::Subscription subscription;
    common::Timer timer;
  };
  using GamepadHandler = void (ControlsMappingScreenState::*)(const GamepadEvent&);
  void startDetection(Detection& detection, const QString& key, GamepadHandler handler);
  void cancelDetection(Detection& detection);
  void onAxisEvent(const GamepadEvent& event);
  void onButtonEvent(const GamepadEvent& event);

  common::ProviderContainer& container_;
  std::function<const AppLocalizations&()> texts_;
  ControlsMapping mapping_;
  std::map<QString, QString> axisTexts_;
  QString sensitivityText_;
  std::optional<QString> listeningKey_;
  bool savedVisible_ = false;
  common::Timer listenTimer_;
  common::Timer savedTimer_;
  Detection axisDetection_;
  Detection buttonDetection_;
  common::Subscription mappingSubscription_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace lumvane
