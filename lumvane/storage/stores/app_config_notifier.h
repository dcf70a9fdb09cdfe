#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "lumvane/storage/entities/app_config.h"

namespace lumvane {

// Holds the configuration in force. A new record becomes the state only after it was saved, so
// only saved records reach the services; a failed save changes nothing and is returned to the
// caller, who decides what to report. Saves run one at a time in call order, and each change
// applies to the record the saves before it left, so a language choice and an editor's save that
// land together keep both.
class AppConfigNotifier : public common::Notifier<AppConfig> {
 public:
  AppConfigNotifier();

  // The record the service manager loaded or seeded at start-up.
  AppConfig build() override;

  // Stores `config` whole.
  common::Task<common::QxErrorPtr> updateConfig(AppConfig config);
  // Stores the newest record with `changes` applied.
  common::Task<common::QxErrorPtr> applyChanges(AppConfigChanges changes);
  common::Task<common::QxErrorPtr> enableDeveloperMode();
  common::Task<common::QxErrorPtr> disableDeveloperMode();
  common::Task<common::QxErrorPtr> updateLanguageCode(std::string code);
  common::Task<common::QxErrorPtr> resetToDefaults();

 private:
  common::Task<common::QxErrorPtr> save(std::function<AppConfig(const AppConfig&)> next);

  // Completes when the last save queued so far has ended.
  common::Completer<void> lastSave_;
  // Lets a save that completes after the container disposed this notifier leave it alone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

extern const common::NotifierProvider<AppConfigNotifier> appConfigNotifierProvider;

}  // namespace lumvane
