#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "lumvane/app/page_model/local_notices.h"
#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane::testing_support {

// A settings page model, with local notices that no bus notice holds back, over a migrated database
// (or, with `storesWork` off, one whose configuration table is gone, so every save fails), on
// virtual time, with the bus notices kept.
template <typename Model>
class ScreenModelTest : public MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    noticesSub_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { notices_.push_back(report.message); });
  }
  void TearDown() override {
    close();
    noticesSub_.close();
    MigratedDatabaseTest::TearDown();
  }

  // `prepare` overrides providers before the model attaches.
  template <typename Prepare>
  Model& open(const AppConfig& config, bool storesWork, Prepare prepare) {
    if (!storesWork) {
      exec("DROP TABLE app_config");
    }
    settings_.emplace(db_);
    settings_->appConfig = config;
    container_.emplace();
    prepare(*container_);
    localNotices_.emplace(*container_, nullptr);
    model_.emplace();
    model_->attach(*container_, &*localNotices_);
    return *model_;
  }
  Model& open(const AppConfig& config = AppConfig::defaults(), bool storesWork = true) {
    return open(config, storesWork, [](common::ProviderContainer&) {});
  }
  void close() {
    model_.reset();
    localNotices_.reset();
    if (container_) {
      container_->dispose();
    }
    container_.reset();
    settings_.reset();
  }
  AppConfig stored() { return container_->read(appConfigNotifierProvider); }

  std::optional<InstalledSettings> settings_;
  std::optional<common::ProviderContainer> container_;
  std::optional<LocalNotices> localNotices_;
  std::optional<Model> model_;
  common::Subscription noticesSub_;
  std::vector<std::string> notices_;
};

}  // namespace lumvane::testing_support
