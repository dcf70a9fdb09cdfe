#pragma once

#include <memory>

#include "lumvane/storage/async_database.h"
#include "lumvane/storage/stores/settings_source.h"

namespace lumvane::testing_support {

// The records the settings notifiers start from and the stores they save through (over `db`;
// none saves without one), installed as the process's settings source while this lives.
class InstalledSettings final : public SettingsSource {
 public:
  explicit InstalledSettings(std::shared_ptr<AsyncDatabase> db = nullptr)
      : appConfigStore_(db), mappingStore_(db), gotoStore_(db) {
    installSettingsSource(this);
  }
  InstalledSettings(const InstalledSettings&) = delete;
  InstalledSettings& operator=(const InstalledSettings&) = delete;
  ~InstalledSettings() override { installSettingsSource(nullptr); }

  const AppConfig& config() const override { return appConfig; }
  const ControlsMapping& initialControlsMapping() const override { return controlsMapping; }
  const GotoConfig& gotoConfig() const override { return flightRules; }
  AppConfigDbService& appConfigDbService() override { return appConfigStore_; }
  ControlsMappingDbService& controlsMappingDbService() override { return mappingStore_; }
  GotoConfigDbService& gotoConfigDbService() override { return gotoStore_; }

  AppConfig appConfig = AppConfig::defaults();
  ControlsMapping controlsMapping = ControlsMapping::defaults();
  GotoConfig flightRules = GotoConfig::defaults();

 private:
  AppConfigDbService appConfigStore_;
  ControlsMappingDbService mappingStore_;
  GotoConfigDbService gotoStore_;
};

}  // namespace lumvane::testing_support
