#pragma once

#include "lumvane/storage/entities/app_config.h"
#include "lumvane/storage/entities/controls_mapping.h"
#include "lumvane/storage/entities/goto_config.h"
#include "lumvane/storage/stores/app_config_db_service.h"
#include "lumvane/storage/stores/controls_mapping_db_service.h"
#include "lumvane/storage/stores/goto_config_db_service.h"

namespace lumvane {

// What the settings notifiers are built from: the records loaded at start-up and the stores they
// save through. Whoever creates the services (the service manager) installs one before the
// notifiers' providers are first read and keeps it alive while any container uses them.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;

  [[nodiscard]] virtual const AppConfig& config() const = 0;
  // The stored mapping, or ControlsMapping::defaults() when no row existed at start-up.
  [[nodiscard]] virtual const ControlsMapping& initialControlsMapping() const = 0;
  [[nodiscard]] virtual const GotoConfig& gotoConfig() const = 0;

  [[nodiscard]] virtual AppConfigDbService& appConfigDbService() = 0;
  [[nodiscard]] virtual ControlsMappingDbService& controlsMappingDbService() = 0;
  [[nodiscard]] virtual GotoConfigDbService& gotoConfigDbService() = 0;
};

// Installs the process's source (nullptr removes it). Loop thread only.
void installSettingsSource(SettingsSource* source) noexcept;
// The installed source; ends the process when none is installed, which is a start-up fault.
[[nodiscard]] SettingsSource& settingsSource();

}  // namespace lumvane
