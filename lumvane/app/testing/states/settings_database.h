#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <optional>

#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/storage/app_database.h"

namespace lumvane::uitest {

// The settings records over a fresh database, for as long as the harness's root lives, so that
// a state's pages can store what they edit.
class SettingsDatabase : public QObject {
 public:
  explicit SettingsDatabase(UiHarness& ui);
  // One for `ui`, owned by its root.
  static void install(UiHarness& ui);

 private:
  QTemporaryDir dir_;
  AppDatabase database_;
  std::optional<testing_support::InstalledSettings> settings_;
};

}  // namespace lumvane::uitest
