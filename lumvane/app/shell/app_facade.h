/*
 * Declares the object through which QML reads the developer mode, language, keyboard and overlay
 * settings. The getters read through `ProviderProperty` members bound to the container, and a
 * change signal makes the bindings read again. C++ makes the instance and provides it to an
 * engine, where `create` picks it up. The overlay is the one setting that can be changed from
 * here.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTranslator>

#include <memory>
#include <vector>

#include "common/state/provider_container.h"
#include "lumvane/app/shell/engine_singleton.h"
#include "lumvane/app/shell/provider_property.h"

namespace lumvane {

// The application-wide state the root and every screen bind to ("AppState" in QML).
class AppFacade : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppState)
  QML_SINGLETON
  Q_PROPERTY(bool developerMode READ developerMode NOTIFY developerModeChanged)
  // The resolved language: "ar", "en" or "es".
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)
  Q_PROPERTY(bool onscreenKeyboardEnabled READ onscreenKeyboardEnabled NOTIFY
                 onscreenKeyboardEnabledChanged)
  // Whether the touch keyboard's input method was selected when the process started.
  Q_PROPERTY(bool virtualKeyboardAvailable READ virtualKeyboardAvailable CONSTANT)
  Q_PROPERTY(
      bool showPerformanceOverlay READ showPerformanceOverlay NOTIFY showPerformanceOverlayChanged)

 public:
  // QML calls this instead of a constructor, which would need a container that QML cannot supply.
  // The result is null if no instance was provided to the engine beforehand.
  static AppFacade* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<AppFacade>(*engine);
  }

  explicit AppFacade(common::ProviderContainer& container, QObject* parent = nullptr);
  ~AppFacade() override;

  [[nodiscard]] bool developerMode() const { return developerMode_.value(); }
  [[nodiscard]] QString languageCode() const { return language_.value(); }
  // An exact match, so a name with a region such as "ar_EG" would not count. Another right-to-left
  // language has to be added here.
  [[nodiscard]] bool rightToLeft() const { return language_.value() == QLatin1String("ar"); }
  [[nodiscard]] bool onscreenKeyboardEnabled() const { return onscreenKeyboard_.value(); }
  [[nodiscard]] bool virtualKeyboardAvailable() const;
  [[nodiscard]] bool showPerformanceOverlay() const { return showPerformanceOverlay_.value(); }
  Q_INVOKABLE void toggleShowPerformanceOverlay();

 signals:
  void developerModeChanged();
  // Notifies for both `languageCode` and `rightToLeft`, since the direction is derived from the
  // language.
  void languageChanged();
  void onscreenKeyboardEnabledChanged();
  void showPerformanceOverlayChanged();

 private:
  void installQtTranslations();

  // Held by reference, so the container must outlive this object.
  common::ProviderContainer& container_;
  ProviderProperty<bool> developerMode_;
  ProviderProperty<QString> language_;
  ProviderProperty<bool> onscreenKeyboard_;
  ProviderProperty<bool> showPerformanceOverlay_;
  // Holds only the catalogs that loaded. Installing a translator does not pass on its ownership,
  // so these must stay alive as long as their texts are wanted.
  std::vector<std::unique_ptr<QTranslator>> translators_;
};

}  // namespace lumvane
