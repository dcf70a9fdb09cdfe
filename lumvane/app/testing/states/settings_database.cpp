/*
 * Opens a database in a temporary folder and keeps it, with the settings records over it, as a
 * child of the harness root.
 */
#include "lumvane/app/testing/states/settings_database.h"

#include <memory>

namespace lumvane::uitest {

SettingsDatabase::SettingsDatabase(UiHarness& ui)
    : QObject(ui.runtime().root()),
      database_([this]() -> common::Result<std::string> { return dir_.path().toStdString(); },
                readBundledAsset) {
  auto opened = database_.initialize();
  ui.scheduler().runUntil([&opened] { return opened.done(); });
  // Built last, as it needs the database that initialize has finished opening.
  settings_.emplace(database_.database());
}

void SettingsDatabase::install(UiHarness& ui) {
  // The root owns it.
  static_cast<void>(std::make_unique<SettingsDatabase>(ui).release());
}

}  // namespace lumvane::uitest
