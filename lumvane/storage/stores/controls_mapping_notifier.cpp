/*
 * Publishes a controls mapping to the live state, then persists it and reports a failed write.
 */
#include "lumvane/storage/stores/controls_mapping_notifier.h"

#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/settings_source.h"

namespace lumvane {

const common::NotifierProvider<ControlsMappingNotifier> controlsMappingNotifierProvider;

ControlsMapping ControlsMappingNotifier::build() {
  return settingsSource().initialControlsMapping();
}

common::Task<void> ControlsMappingNotifier::updateMapping(ControlsMapping mapping) {
  // Passed without a move because the save below still needs the record.
  setState(mapping);
  auto error = co_await settingsSource().controlsMappingDbService().saveMapping(std::move(mapping));
  if (error) {
    reportUserError(common::UserError::create("Failed to save controls mapping", error));
  }
}

common::Task<void> ControlsMappingNotifier::resetToDefaults() {
  // Takes the same path as an edit, so the defaults apply even if saving them fails.
  co_await updateMapping(ControlsMapping::defaults());
}

}  // namespace lumvane
