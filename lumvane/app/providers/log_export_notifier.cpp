/*
 * Runs a flight-log export and publishes its progress as the notifier's state: loading, then the
 * path or the error. exportLog() runs run() in scope_, which the notifier owns. A failure goes
 * both to the user error bus and into the state.
 */
#include "lumvane/app/providers/log_export_notifier.h"

#include "common/errors/error_types.h"
#include "lumvane/app/providers/scoped_work.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {

common::Task<void> LogExportNotifier::exportLog() { return runInScope(scope_, run()); }

common::Task<void> LogExportNotifier::run() {
  setState(ExportState::loading());
  // The shared pointer is held across the await, so the service stays alive until the export
  // returns.
  const std::shared_ptr<UlgLogService> service = ref().read(ulgLogServiceProvider);
  auto [path, error] = co_await service->exportToFile();
  if (error) {
    reportUserError(common::UserError::create("Log export failed", error));
    setState(ExportState::error(error));
    co_return;
  }
  setState(ExportState::data(path->toStdString()));
}

LogExportNotifier::ExportState LogExportNotifier::reset() {
  ExportState idle = ExportState::data(std::nullopt);
  setState(idle);
  return idle;
}

const common::NotifierProvider<LogExportNotifier> logExportStateProvider;

}  // namespace lumvane
