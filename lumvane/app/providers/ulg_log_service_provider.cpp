#include "lumvane/app/providers/ulg_log_service_provider.h"

#include "lumvane/app/providers/active_drone_manager_provider.h"
#include "lumvane/storage/stores/app_config_notifier.h"

namespace lumvane {

namespace {

// Entries of the previous connection stay in the buffer.
void recordConnection(UlgLogService& service, const std::shared_ptr<DroneManager>& drone) {
  service.stop();
  if (drone) {
    service.start(drone->controller().telemetryStream(), drone->controller().outgoingMessages());
  }
}

}  // namespace

// Reads rather than watches, so it is built once: the recording outlives every drone and every
// configuration.
const common::Provider<std::shared_ptr<UlgLogService>> ulgLogServiceProvider([](common::Ref& ref) {
  auto service =
      std::make_shared<UlgLogService>(ref.read(appConfigNotifierProvider).logBufferSizeMb);
  recordConnection(*service, ref.read(activeDroneManagerProvider));
  ref.listen(activeDroneManagerProvider, [service](const std::shared_ptr<DroneManager>&,
                                                   const std::shared_ptr<DroneManager>& next) {
    recordConnection(*service, next);
  });
  ref.listen(appConfigNotifierProvider, [service](const AppConfig&, const AppConfig& next) {
    service->updateMaxBufferSize(next.logBufferSizeMb);
  });
  ref.onDispose([service] { service->stop(); });
  return service;
});

}  // namespace lumvane
