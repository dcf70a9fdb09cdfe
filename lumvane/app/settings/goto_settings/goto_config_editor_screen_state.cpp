/*
 * Runs the two-field editor: typed text is filtered into the fields, and nothing reaches the
 * stored rules until save parses both. Save and reset hand their write to a scope that outlives
 * the screen, so a write goes on after the editor is gone. What follows a write, closing or
 * showing the new values, runs only if the editor still exists, which the weak copy of alive_
 * tells.
 */
#include "lumvane/app/settings/goto_settings/goto_config_editor_screen_state.h"

#include <utility>

#include "common/format/number_format.h"
#include "lumvane/app/settings/controls_mapping/editor_text.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/goto_config_notifier.h"

namespace lumvane {

namespace {

QString textOf(double value) { return QString::fromStdString(common::formatShortest(value)); }

// Runs `then` with the notifier's result while the screen state still exists.
common::Task<void> whenWritten(common::Task<common::QxErrorPtr> write,
                               std::weak_ptr<const bool> alive,
                               std::function<void(common::QxErrorPtr)> then) {
  // All arguments are taken by value, so they live in the coroutine's frame across this wait, when
  // the caller has long returned.
  common::QxErrorPtr error = co_await std::move(write);
  // The callbacks capture a raw `this`; an expired token means the editor is destroyed and they
  // must not run.
  if (alive.lock()) {
    then(std::move(error));
  }
}

}  // namespace

GotoConfigEditorScreenState::GotoConfigEditorScreenState(common::ProviderContainer& container,
                                                         std::function<void()> close,
                                                         QObject* parent)
    : QObject(parent), container_(container), close_(std::move(close)) {
  // Fills the fields from the rules as they stand now; later changes made elsewhere are not
  // followed.
  refreshControllers(container.read(gotoConfigNotifierProvider));
}

GotoConfigEditorScreenState::~GotoConfigEditorScreenState() = default;

void GotoConfigEditorScreenState::refreshControllers(const GotoConfig& config) {
  safetyGapText_ = textOf(config.safetyGapMeters);
  defaultWaitText_ = textOf(config.defaultWaitSec);
  emit changed();
}

void GotoConfigEditorScreenState::setSafetyGapText(const QString& typed) {
  safetyGapText_ = keepDecimalCharacters(typed);
  emit changed();
}

void GotoConfigEditorScreenState::setDefaultWaitText(const QString& typed) {
  defaultWaitText_ = keepDecimalCharacters(typed);
  emit changed();
}

std::optional<double> GotoConfigEditorScreenState::parsePositiveDouble(const QString& text,
                                                                       const QString& name) {
  QString normalised = text.trimmed();
  // "1,5" becomes "1.5", while "1,234.5" becomes "1.234.5", which has two points and is refused.
  normalised.replace(QLatin1Char(','), QLatin1Char('.'));
  const std::optional<double> value = parsePositiveDecimal(normalised);
  if (!value) {
    reportUserErrorStr((name + QStringLiteral(" must be greater than 0")).toStdString());
  }
  return value;
}

void GotoConfigEditorScreenState::save() {
  const std::optional<double> gap =
      parsePositiveDouble(safetyGapText_, QStringLiteral("Safe altitude"));
  // The failed parse has already told the user, so returning is enough, and one save reports one
  // field at most.
  if (!gap) {
    return;
  }
  const QString hoverName = QStringLiteral("GoTo hover duration");
  const std::optional<double> wait = parsePositiveDouble(defaultWaitText_, hoverName);
  if (!wait) {
    return;
  }
  // 4294.967295 s is 4294967295 microseconds, the largest u32, so the limit itself is still
  // allowed.
  if (*wait > kMaxHoverSeconds) {
    reportUserErrorStr((hoverName + QStringLiteral(" must be at most 4294.967295")).toStdString());
    return;
  }
  GotoConfigChanges changes;
  changes.safetyGapMeters = *gap;
  changes.defaultWaitSec = *wait;
  // The two values are laid over the rules read at this moment, not over those the editor was
  // opened with.
  const GotoConfig next = container_.read(gotoConfigNotifierProvider).copyWith(changes);
  // The scope is shared and not owned by the editor, so destroying the editor does not cancel the
  // write.
  detachedSettingsWrites().spawn(whenWritten(
      container_.notifier(gotoConfigNotifierProvider).updateConfig(next), alive_,
      [this](common::QxErrorPtr error) {
        if (error) {
          reportUserError(common::UserError::create("Failed to save Flight rules", error));
          return;
        }
        // Reached only after a write without error; on failure the texts stay for another try.
        closeOnce();
      }));
}

void GotoConfigEditorScreenState::resetToDefaults() {
  detachedSettingsWrites().spawn(whenWritten(
      container_.notifier(gotoConfigNotifierProvider).resetToDefaults(), alive_,
      [this](common::QxErrorPtr error) {
        if (error) {
          reportUserError(common::UserError::create("Failed to reset Flight rules", error));
          return;
        }
        // Read again after the write, so the fields show what the notifier now holds, and the
        // setters' filter is not involved.
        refreshControllers(container_.read(gotoConfigNotifierProvider));
      }));
}

void GotoConfigEditorScreenState::closeOnce() {
  // The callback is emptied before it is called, so a second save finishing later, or a call back
  // into here, finds nothing to run.
  if (auto close = std::exchange(close_, nullptr)) {
    close();
  }
}

}  // namespace lumvane

#include "moc_goto_config_editor_screen_state.cpp"
