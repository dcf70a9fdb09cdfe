#pragma once

#include <memory>

#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "lumvane/storage/entities/controls_mapping.h"

namespace lumvane {

// Holds the controls mapping in force. Unlike the other settings, a new mapping takes effect at
// once and is saved afterwards; a failed save is reported to the operator as "Failed to save
// controls mapping" and the new mapping stays in force. Overlapping updates set the state and
// save in call order.
class ControlsMappingNotifier : public common::Notifier<ControlsMapping> {
 public:
  // The stored mapping, or the defaults when there was none at start-up.
  ControlsMapping build() override;

  // Completes once the save has ended, successful or not.
  common::Task<void> updateMapping(ControlsMapping mapping);
  common::Task<void> resetToDefaults();
};

extern const common::NotifierProvider<ControlsMappingNotifier> controlsMappingNotifierProvider;

}  // namespace lumvane
