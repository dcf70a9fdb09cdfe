/*
 * Converts the go-to settings between a database row and a typed record, falling back to built-in
 * values for whatever a row lacks.
 */
#include "lumvane/storage/entities/goto_config.h"

namespace lumvane {

// Built on the first call and shared afterwards; its values are the member initialisers of the
// struct, so updatedAt is empty.
const GotoConfig& GotoConfig::defaults() {
  static const GotoConfig kDefaults;
  return kDefaults;
}

GotoConfig GotoConfig::fromMap(const SqlRow& row) {
  const GotoConfig& d = defaults();
  GotoConfig config;
  config.id = row.optionalInteger("id").value_or(d.id);
  // A stored integer 25 reads as 25.0, while NULL gives 20.0.
  config.safetyGapMeters = row.optionalNumber("safety_gap_meters").value_or(d.safetyGapMeters);
  config.defaultWaitSec = row.optionalNumber("default_wait_sec").value_or(d.defaultWaitSec);
  config.updatedAt = row.optionalText("updated_at").value_or(d.updatedAt);
  return config;
}

SqlRow GotoConfig::toMap() const {
  return {
      {"id", id},
      {"safety_gap_meters", safetyGapMeters},
      {"default_wait_sec", defaultWaitSec},
      {"updated_at", updatedAt},
  };
}

GotoConfig GotoConfig::copyWith(const GotoConfigChanges& changes) const {
  GotoConfig copy;
  copy.id = changes.id.value_or(id);
  copy.safetyGapMeters = changes.safetyGapMeters.value_or(safetyGapMeters);
  copy.defaultWaitSec = changes.defaultWaitSec.value_or(defaultWaitSec);
  // A given value wins even when it is an empty string.
  copy.updatedAt = changes.updatedAt.value_or(updatedAt);
  return copy;
}

}  // namespace lumvane
