#include "lumvane/app/app_entry.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/logger/logger.h"
#include "lumvane/app/service_manager/service_manager.h"
#include "lumvane/app/shell/quick/app_runtime.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/support/app_support_folder.h"

namespace lumvane {
namespace {

// The process's own services, made on first use. Never destroyed: after a failed start-up nobody
// releases the services, and tearing them down during static destruction, behind the
// application's back, would be unsafe.
ServiceManager& processServices() {
  alignas(ServiceManager) static std::byte storage[sizeof(ServiceManager)];
  static ServiceManager* const manager = std::construct_at(reinterpret_cast<ServiceManager*>(
      storage));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  return *manager;
}

// The container the services start with is the one the screens use: starting gives it them.
common::Task<common::QxErrorPtr> initServices(common::ProviderContainer& container) {
  return processServices().init(container);
}

common::Task<void> disposeServices() { return processServices().dispose(); }

common::Result<std::unique_ptr<ProfileLock>> lockProfileFolder() {
  auto [folder, folderError] = appSupportFolder();
  if (folderError) {
    return folderError;
  }
  return ProfileLock::acquire(*folder, l10n().anotherStationRunning().toStdString());
}

AppRuntimeOptions serviceManagerOptions() {
  AppRuntimeOptions options;
  options.services.init = initServices;
  options.services.dispose = disposeServices;
  options.lockProfile = lockProfileFolder;
  return options;
}

}  // namespace

AppEntry::AppEntry(AppHostCallbacks callbacks)
    : runtime_(std::make_unique<AppRuntime>(std::move(callbacks), serviceManagerOptions())) {}

AppEntry::~AppEntry() = default;

void AppEntry::requestClose() { runtime_->requestClose(); }

void exitImmediately(int exitCode) noexcept {
  common::shutdownLogger();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}

}  // namespace lumvane
