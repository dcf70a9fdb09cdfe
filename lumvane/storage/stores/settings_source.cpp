/*
 * Shares one borrowed pointer to the settings source across the process; it is not deleted here,
 * and looking it up while it is null logs an error and aborts.
 */
#include "lumvane/storage/stores/settings_source.h"

#include "common/logger/logger.h"

#include <cstdlib>

namespace lumvane {
namespace {

SettingsSource*& installed() {
  static SettingsSource* source = nullptr;
  return source;
}

}  // namespace

// A later call simply replaces the pointer.
void installSettingsSource(SettingsSource* source) noexcept { installed() = source; }

SettingsSource& settingsSource() {
  SettingsSource* source = installed();
  if (source == nullptr) {
    common::logError(common::lcStorage(),
                     "A settings notifier was used before the services were created");
    std::abort();
  }
  return *source;
}

}  // namespace lumvane
