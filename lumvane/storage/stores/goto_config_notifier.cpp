/*
 * Publishes the go-to configuration as notifier state, taking the first value from the installed
 * settings source and saving later ones through it.
 */
#include "lumvane/storage/stores/goto_config_notifier.h"

#include "lumvane/storage/stores/settings_source.h"

namespace lumvane {

const common::NotifierProvider<GotoConfigNotifier> gotoConfigNotifierProvider;

GotoConfig GotoConfigNotifier::build() { return settingsSource().gotoConfig(); }

common::Task<common::QxErrorPtr> GotoConfigNotifier::updateConfig(GotoConfig config) {
  // Taken before the suspension, since the notifier may be destroyed while the save runs; an
  // expired pointer then keeps setState() from touching it.
  const std::weak_ptr<const bool> alive = alive_;
  auto error = co_await settingsSource().gotoConfigDbService().saveConfig(config);
  if (!error && !alive.expired()) {
    setState(std::move(config));
  }
  co_return error;
}

common::Task<common::QxErrorPtr> GotoConfigNotifier::resetToDefaults() {
  auto error = co_await updateConfig(GotoConfig::defaults());
  co_return error;
}

}  // namespace lumvane
