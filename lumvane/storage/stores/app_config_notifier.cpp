#include "lumvane/storage/stores/app_config_notifier.h"

#include "lumvane/storage/stores/settings_source.h"

namespace lumvane {

const common::NotifierProvider<AppConfigNotifier> appConfigNotifierProvider;

AppConfig AppConfigNotifier::build() { return settingsSource().config(); }

common::Task<common::QxErrorPtr> AppConfigNotifier::updateConfig(AppConfig config) {
  const std::weak_ptr<const bool> alive = alive_;
  auto error = co_await settingsSource().appConfigDbService().saveConfig(config);
  if (!error && !alive.expired()) {
    setState(std::move(config));
  }
  co_return error;
}

// Each record is built before the co_await that takes it (see AsyncDatabase::Work).
common::Task<common::QxErrorPtr> AppConfigNotifier::enableDeveloperMode() {
  AppConfig next = state().copyWith({.developerModeEnabled = true});
  auto error = co_await updateConfig(std::move(next));
  co_return error;
}

common::Task<common::QxErrorPtr> AppConfigNotifier::disableDeveloperMode() {
  AppConfig next = state().copyWith({.developerModeEnabled = false});
  auto error = co_await updateConfig(std::move(next));
  co_return error;
}

common::Task<common::QxErrorPtr> AppConfigNotifier::updateLanguageCode(std::string code) {
  AppConfig next = state().copyWith({.languageCode = std::move(code)});
  auto error = co_await updateConfig(std::move(next));
  co_return error;
}

common::Task<common::QxErrorPtr> AppConfigNotifier::resetToDefaults() {
  auto error = co_await updateConfig(AppConfig::defaults());
  co_return error;
}

}  // namespace lumvane
