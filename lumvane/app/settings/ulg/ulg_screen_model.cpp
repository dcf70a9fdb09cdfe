/*
 * Feeds the log settings screen by copying the log service's buffer figures and the stored
 * configuration into members that QML properties read, with a signal after a change. `attached`
 * has to run before the figures mean anything, because it fetches the service and starts both
 * subscriptions. Usage is polled by a timer, while the stored size and the export state arrive
 * through listeners. Saving and exporting run as tasks on the model's scope, and their outcome
 * comes back as a notice, a signal or a new export state.
 */
#include "lumvane/app/settings/ulg/ulg_screen_model.h"

#include <algorithm>
#include <string>

#include "common/format/number_format.h"
#include "common/logger/logger.h"
#include "lumvane/app/providers/log_export_notifier.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/app/settings/common/text_filter.h"
#include "lumvane/storage/stores/app_config_notifier.h"

namespace lumvane {
namespace {

constexpr double kNearlyFull = 0.85;
constexpr std::int64_t kMaxBufferSizeMb = 4096;

}  // namespace

BufferUsage bufferUsage(std::int64_t usedBytes, std::int64_t maxBufferBytes) {
  constexpr auto kMiB = static_cast<double>(UlgLogService::kBytesPerMegabyte);
  const auto used = static_cast<double>(usedBytes);
  const auto capacity = static_cast<double>(maxBufferBytes);
  BufferUsage usage;
  usage.text = QString::fromStdString(common::formatFixed(used / kMiB, 1) + " / " +
                                      common::formatFixed(capacity / kMiB, 0) + " MiB");
  // The capacity is tested before the division, so a capacity of zero gives 0.0 instead of NaN or
  // infinity, and the clamp holds usage beyond the capacity at 1.0.
  usage.fraction = maxBufferBytes < 1 ? 0.0 : std::clamp(used / capacity, 0.0, 1.0);
  // The comparison is strict: 55 of 64 MiB is about 0.859 and counts as nearly full, 54 of 64 is
  // about 0.844 and does not.
  usage.nearlyFull = usage.fraction > kNearlyFull;
  return usage;
}

std::optional<std::int64_t> parseBufferSize(const QString& text) {
  const std::optional<std::int64_t> size = parseWholeNumber(text.trimmed());
  // The empty optional is ruled out before it is dereferenced. "0" and "4097" are refused just
  // like text that is no number, so the caller needs only one message for all of them.
  if (!size || *size < 1 || *size > kMaxBufferSizeMb) {
    return std::nullopt;
  }
  return size;
}

UlgScreenModel::~UlgScreenModel() = default;

void UlgScreenModel::attached() {
  service_ = container().read(ulgLogServiceProvider);
  const AppConfig& config = container().read(appConfigNotifierProvider);
  initialSize_ = QString::number(config.logBufferSizeMb);
  storedSize_ = initialSize_;
  configSub_ = container().listen(appConfigNotifierProvider,
                                  [this](const AppConfig&, const AppConfig& next) {
                                    const QString size = QString::number(next.logBufferSizeMb);
                                    // Changes to other settings reach this listener too; comparing
                                    // the size keeps them from signalling.
                                    if (size != storedSize_) {
                                      storedSize_ = size;
                                      emit storedSizeChanged();
                                    }
                                  });
  exportSub_ = container().listen(
      logExportStateProvider,
      [this](const ExportState&, const ExportState& next) { takeExportState(next); });
  // Read directly, so that an export already running when the screen attaches shows as exporting.
  exporting_ = container().read(logExportStateProvider).isLoading();
  emit storedSizeChanged();
  emit exportingChanged();
  refreshUsage();
}

// The timer's presence is the shown flag itself, so there is no second flag to keep in step.
// Setting the same value again leaves a running timer alone.
void UlgScreenModel::setUsageShown(bool shown) {
  if (shown == usageShown()) {
    return;
  }
  if (!shown) {
    usageTimer_.reset();
    return;
  }
  refreshUsage();
  usageTimer_ = common::Scheduler::current().every(kUsageRefresh, [this] { refreshUsage(); });
}

void UlgScreenModel::refreshUsage() {
  // The timer may be started before `attached` has fetched the service; until then there is
  // nothing to read, and `attached` ends with a refresh of its own.
  if (!service_) {
    return;
  }
  usage_ = bufferUsage(service_->usedBytes(), service_->maxBufferBytes());
  entryCount_ = QString::number(service_->entryCount());
  emit usageChanged();
}

void UlgScreenModel::saveBufferSize(const QString& text) {
  const std::optional<std::int64_t> size = parseBufferSize(text);
  if (!size) {
    showBar(texts().invalidBufferSize(), true);
    return;
  }
  scope().spawn(storeBufferSize(*size));
}

common::Task<void> UlgScreenModel::storeBufferSize(std::int64_t megabytes) {
  AppConfigChanges changes;
  changes.logBufferSizeMb = megabytes;
  auto save = container().notifier(appConfigNotifierProvider).applyChanges(changes);
  const common::QxErrorPtr error = co_await save;
  // A failed save leaves the saved mark alone. On success `storedSize_` is not set here either,
  // but by the configuration listener.
  if (error) {
    common::logError(common::lcUi(), "Failed to save the flight-log buffer size", error);
    showBar(texts().saveConfigFailed(), true);
    co_return;
  }
  // `saved()` is true while this timer exists, so the assignment sets the mark and the callback
  // takes it away. Another save within the two seconds replaces the timer.
  savedTimer_ = common::Scheduler::current().after(kSavedMark, [this] {
    savedTimer_.reset();
    emit savedChanged();
  });
  emit savedChanged();
}

void UlgScreenModel::exportLog() {
  if (exporting_) {
    return;
  }
  // Exporting from the tap on, before the export's own state arrives.
  exporting_ = true;
  emit exportingChanged();
  scope().spawn(runExport());
}

// The result is not looked at here, since the outcome reaches `takeExportState` through the
// subscription.
common::Task<void> UlgScreenModel::runExport() {
  auto running = container().notifier(logExportStateProvider).exportLog();
  co_await running;
}

// Each state arrives once: a written file is announced and the state made idle again, so the
// next export is announced too; a failure stays until the next export.
void UlgScreenModel::takeExportState(const ExportState& state) {
  const bool loading = state.isLoading();
  // After a tap `exporting_` is already true, so the loading state that follows emits no second
  // signal.
  if (loading != exporting_) {
    exporting_ = loading;
    emit exportingChanged();
  }
  if (state.hasError()) {
    // The export's own bus notice comes first and would clear this one at once.
    showBarAfterBusNotice(
        texts().exportFailed(leftToRight(QString::fromStdString(state.error()->internalMessage()))),
        true);
    return;
  }
  // The first test asks whether the state carries data, the second whether that data holds a path.
  // Data without a path passes silently.
  const auto path = state.dataOnly();
  if (path && *path) {
    showBar(texts().logSaved(leftToRight(QString::fromStdString(**path))), false);
    static_cast<void>(container().notifier(logExportStateProvider).reset());
  }
}

void UlgScreenModel::clearBuffer() {
  if (service_) {
    service_->clear();
    // Shows the emptied buffer at once, even when no usage timer is running.
    refreshUsage();
  }
}

}  // namespace lumvane

#include "moc_ulg_screen_model.cpp"
