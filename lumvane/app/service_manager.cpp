#include "lumvane/app/service_manager.h"

namespace lumvane {

namespace {

ServiceManager*& installed() {
  static ServiceManager* manager = nullptr;
  return manager;
}

}  // namespace

ServiceManager::ServiceManager() : devicesDescription(DevicesDescription::loading()) {}

ServiceManager::~ServiceManager() = default;

ServiceManager& serviceManager() {
  if (ServiceManager* manager = installed()) {
    return *manager;
  }
  static ServiceManager processManager;
  return processManager;
}

void installServiceManager(ServiceManager* manager) noexcept { installed() = manager; }

}  // namespace lumvane
