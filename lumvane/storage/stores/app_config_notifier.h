#pragma once

#include <memory>
#include <string>

#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "lumvane/storage/entities/app_config.h"

namespace lumvane {

// Holds the configuration in force. A new record becomes the state only after it was saved, so
// only saved records reach the services; a failed save changes nothing and is returned to the
// caller, who decides what to report. Overlapping updates are not serialised: each sets the state
// when its own save completes.
class AppConfigNotifier : public common::Notifier<AppConfig> {
 public:
  // The record the service manager loaded or seeded at start-up.
  AppConfig build() override;

  common::Task<common::QxErrorPtr> updateConfig(AppConfig config);
  common::Task<common::QxErrorPtr> enableDeveloperMode();
  common::Task<common::QxErrorPtr> disableDeveloperMode();
  common::Task<common::QxErrorPtr> updateLanguageCode(std::string code);
  common::Task<common::QxErrorPtr> resetToDefaults();

 private:
  // Lets a save that completes after the container disposed this notifier leave it alone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

extern const common::NotifierProvider<AppConfigNotifier> appConfigNotifierProvider;

}  // namespace lumvane
