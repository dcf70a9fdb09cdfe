#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "common/async/scheduler.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/shell/provider_property.h"

namespace lumvane {

// The settings hub: developer mode with its 5 s press on the version label, the language and
// the performance overlay. It stores nothing itself; every change goes through the notifiers.
class SettingsHubModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool developerMode READ developerMode NOTIFY developerModeChanged)
  Q_PROPERTY(
      bool showPerformanceOverlay READ showPerformanceOverlay NOTIFY showPerformanceOverlayChanged)
  // The stored language code; empty for the system's language.
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageCodeChanged)
  Q_PROPERTY(bool pressPending READ pressPending NOTIFY pressPendingChanged)
  Q_PROPERTY(QStringList languageChoices READ languageChoices CONSTANT)

 public:
  static constexpr common::Duration kDeveloperModePress = std::chrono::seconds(5);

  using ScreenModel::ScreenModel;
  ~SettingsHubModel() override;

  [[nodiscard]] bool developerMode() const { return developerMode_ && developerMode_->value(); }
  [[nodiscard]] bool showPerformanceOverlay() const { return overlay_ && overlay_->value(); }
  [[nodiscard]] QString languageCode() const { return language_ ? language_->value() : QString(); }
  [[nodiscard]] bool pressPending() const { return pressTimer_.has_value(); }
  [[nodiscard]] static QStringList languageChoices();

  // The name a language code is shown by.
  Q_INVOKABLE QString localeName(const QString& code) const;

  Q_INVOKABLE void startDeveloperModePress(bool developerModeShown);
  Q_INVOKABLE void cancelDeveloperModePress();
  Q_INVOKABLE void disableDeveloperMode();
  // The switch's reported value is not used: every change inverts the stored flag.
  Q_INVOKABLE void togglePerformanceOverlay();
  Q_INVOKABLE void chooseLanguage(const QString& code);

 signals:
  void developerModeChanged();
  void showPerformanceOverlayChanged();
  void languageCodeChanged();
  void pressPendingChanged();

 protected:
  void attached() override;

 private:
  common::Task<void> enableDeveloperMode();
  common::Task<void> leaveDeveloperMode();
  common::Task<void> storeLanguage(std::string code);

  std::optional<ProviderProperty<bool>> developerMode_;
  std::optional<ProviderProperty<bool>> overlay_;
  std::optional<ProviderProperty<QString>> language_;
  std::optional<common::Timer> pressTimer_;
};

// `localeName` in the texts given.
[[nodiscard]] QString localeName(const QString& code, const AppLocalizations& texts);

}  // namespace lumvane
