#pragma once

#include <optional>
#include <string>

#include "common/async/task.h"
#include "common/state/async_value.h"
#include "common/state/provider_container.h"

namespace lumvane {

// The flight-log export of the transport-log screen: idle (data without a path), exporting
// (loading), done (data with the written file's path) or failed (the error). The export belongs
// to the notifier, so leaving the screen does not cut it short.
class LogExportNotifier : public common::Notifier<common::AsyncValue<std::optional<std::string>>> {
 public:
  using ExportState = common::AsyncValue<std::optional<std::string>>;

  ExportState build() override { return ExportState::data(std::nullopt); }

  // Writes the flight log to a file; a failure is reported as "Log export failed" and kept as
  // the state. May start from any state; finishes with the export.
  common::Task<void> exportLog();
  // Back to idle; that state.
  ExportState reset();

 private:
  common::Task<void> run();

  common::TaskScope scope_;
};

extern const common::NotifierProvider<LogExportNotifier> logExportStateProvider;

}  // namespace lumvane
