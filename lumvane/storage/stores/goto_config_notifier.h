#pragma once

#include <memory>

#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "lumvane/storage/entities/goto_config.h"

namespace lumvane {

// Holds the flight rules in force. A new record becomes the state only after it was saved; a
// failed save changes nothing and is returned without being reported.
class GotoConfigNotifier : public common::Notifier<GotoConfig> {
 public:
  // The record the service manager loaded or seeded at start-up.
  GotoConfig build() override;

  common::Task<common::QxErrorPtr> updateConfig(GotoConfig config);
  common::Task<common::QxErrorPtr> resetToDefaults();

 private:
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

extern const common::NotifierProvider<GotoConfigNotifier> gotoConfigNotifierProvider;

}  // namespace lumvane
