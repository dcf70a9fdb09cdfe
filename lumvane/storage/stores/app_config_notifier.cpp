/*
 * Queues configuration saves through a chain of completers: each one waits for its predecessor,
 * derives the new record from the state at that moment, writes it and then publishes it. The
 * public operations differ only in the function they hand to save().
 */
#include "lumvane/storage/stores/app_config_notifier.h"

#include <utility>

#include "common/lifetime/scope_exit.h"
#include "lumvane/storage/stores/settings_source.h"

namespace lumvane {

const common::NotifierProvider<AppConfigNotifier> appConfigNotifierProvider;

// Completed from the start, so that the first save does not wait forever.
AppConfigNotifier::AppConfigNotifier() { static_cast<void>(lastSave_.complete()); }

AppConfig AppConfigNotifier::build() { return settingsSource().config(); }

common::Task<common::QxErrorPtr> AppConfigNotifier::save(
    std::function<AppConfig(const AppConfig&)> next) {
  const std::weak_ptr<const bool> alive = alive_;
  // Nothing suspends between this swap and the copy below. If A is followed by B, B awaits A's
  // completer and leaves its own for the next save.
  const common::Completer<void> previous = std::exchange(lastSave_, common::Completer<void>());
  const common::Completer<void> ended = lastSave_;
  // Runs on every way out, including the early return and an exception; otherwise the saves queued
  // behind would never resume.
  const common::ScopeExit markEnded([ended] { static_cast<void>(ended.complete()); });
  co_await previous;
  if (alive.expired()) {
    co_return common::InternalError::create("The configuration closed before the save");
  }
  AppConfig config = next(state());
  auto error = co_await settingsSource().appConfigDbService().saveConfig(config);
  // Checked again because the notifier may also have gone during the write.
  if (!error && !alive.expired()) {
    setState(std::move(config));
  }
  co_return error;
}

common::Task<common::QxErrorPtr> AppConfigNotifier::updateConfig(AppConfig config) {
  return save([config = std::move(config)](const AppConfig&) { return config; });
}

common::Task<common::QxErrorPtr> AppConfigNotifier::applyChanges(AppConfigChanges changes) {
  return save(
      [changes = std::move(changes)](const AppConfig& newest) { return newest.copyWith(changes); });
}

common::Task<common::QxErrorPtr> AppConfigNotifier::enableDeveloperMode() {
  return applyChanges(AppConfigChanges{.developerModeEnabled = true});
}

common::Task<common::QxErrorPtr> AppConfigNotifier::disableDeveloperMode() {
  return applyChanges(AppConfigChanges{.developerModeEnabled = false});
}

common::Task<common::QxErrorPtr> AppConfigNotifier::updateLanguageCode(std::string code) {
  return applyChanges(AppConfigChanges{.languageCode = std::move(code)});
}

common::Task<common::QxErrorPtr> AppConfigNotifier::resetToDefaults() {
  return save([](const AppConfig&) { return AppConfig::defaults(); });
}

}  // namespace lumvane
