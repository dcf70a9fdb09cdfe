/*
 * Backs the settings hub with three provider values and writes changes back through their
 * notifiers. Developer mode is switched on by holding a press: a timer starts with it, an early
 * release drops the timer, and its expiry spawns the save. Saves are coroutines that wait for the
 * store's answer and then report success or failure, except for the language, whose failure is
 * only logged. The new values come back to QML through the providers, not from the methods that
 * asked for them.
 */
#include "lumvane/app/settings/settings_hub_model.h"

#include "common/logger/logger.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/app_config_notifier.h"

namespace lumvane {

SettingsHubModel::~SettingsHubModel() = default;

// The empty code comes first and means the system's language, as in localeName.
QStringList SettingsHubModel::languageChoices() {
  return {QString(), QStringLiteral("en"), QStringLiteral("ar"), QStringLiteral("es")};
}

// A language is named in its own words, whatever language the app is shown in; only the system
// entry is translated. A code without a name here, such as "fr", is returned unchanged.
QString localeName(const QString& code, const AppLocalizations& texts) {
  if (code.isEmpty()) {
    return texts.systemDefaultLanguage();
  }
  if (code == QLatin1String("en")) {
    return QStringLiteral("English");
  }
  if (code == QLatin1String("ar")) {
    return QStringLiteral(u"العربية");
  }
  if (code == QLatin1String("es")) {
    return QStringLiteral(u"Español");
  }
  return code;
}

QString SettingsHubModel::localeName(const QString& code) const {
  // The qualifier is needed: inside the class the plain name finds this one-argument member, which
  // hides the free function.
  return lumvane::localeName(code, texts());
}

void SettingsHubModel::attached() {
  developerMode_.emplace(
      container(), developerModeProvider, [](bool enabled) { return enabled; },
      [this] { emit developerModeChanged(); });
  overlay_.emplace(
      container(), showPerformanceOverlayProvider, [](bool shown) { return shown; },
      [this] { emit showPerformanceOverlayChanged(); });
  language_.emplace(
      container(), appConfigNotifierProvider,
      [](const AppConfig& config) { return QString::fromStdString(config.languageCode); },
      [this] { emit languageCodeChanged(); });
  // The getters return false or an empty text before the properties exist, so QML has to read them
  // again now.
  emit developerModeChanged();
  emit showPerformanceOverlayChanged();
  emit languageCodeChanged();
}

void SettingsHubModel::startDeveloperModePress(bool developerModeShown) {
  // A running timer is left alone, so a repeated press does not extend the five seconds.
  if (developerModeShown || pressTimer_) {
    return;
  }
  // pressPending is true exactly while this timer is held, which is why each place that sets or
  // resets it also emits pressPendingChanged.
  pressTimer_ = common::Scheduler::current().after(kDeveloperModePress, [this] {
    // Cleared first: the release that follows finds no timer.
    pressTimer_.reset();
    emit pressPendingChanged();
    scope().spawn(enableDeveloperMode());
  });
  emit pressPendingChanged();
}

void SettingsHubModel::cancelDeveloperModePress() {
  // Without a timer nothing changed, so no signal is sent; this is the case after a press that ran
  // its full time.
  if (!pressTimer_) {
    return;
  }
  pressTimer_.reset();
  emit pressPendingChanged();
}

common::Task<void> SettingsHubModel::enableDeveloperMode() {
  // Both texts are fetched before the wait, so the notice uses the language that was current when
  // the save began.
  const std::string enabled = texts().developerModeEnabledNotice().toStdString();
  const std::string failed = texts().enableDeveloperModeFailed().toStdString();
  auto save = container().notifier(appConfigNotifierProvider).enableDeveloperMode();
  const common::QxErrorPtr error = co_await save;
  if (error) {
    reportUserError(common::UserError::create(failed, error));
    co_return;
  }
  reportUserStr(enabled);
}

void SettingsHubModel::disableDeveloperMode() { scope().spawn(leaveDeveloperMode()); }

common::Task<void> SettingsHubModel::leaveDeveloperMode() {
  const std::string disabled = texts().developerModeDisabled().toStdString();
  const std::string failed = texts().disableDeveloperModeFailed().toStdString();
  auto save = container().notifier(appConfigNotifierProvider).disableDeveloperMode();
  const common::QxErrorPtr error = co_await save;
  if (error) {
    reportUserError(common::UserError::create(failed, error));
    co_return;
  }
  // Reached only after a successful save: if storing fails, the overlay stays as it was along with
  // developer mode.
  static_cast<void>(container().notifier(showPerformanceOverlayProvider).disable());
  reportUserStr(disabled);
}

void SettingsHubModel::togglePerformanceOverlay() {
  static_cast<void>(container().notifier(showPerformanceOverlayProvider).toggle());
}

void SettingsHubModel::chooseLanguage(const QString& code) {
  // The code is converted to a string the coroutine owns, so the caller's reference need not
  // outlive this call.
  scope().spawn(storeLanguage(code.toStdString()));
}

// Nothing is shown of a failure: the stored code and the language stay as they were.
common::Task<void> SettingsHubModel::storeLanguage(std::string code) {
  auto save = container().notifier(appConfigNotifierProvider).updateLanguageCode(std::move(code));
  const common::QxErrorPtr error = co_await save;
  if (error) {
    common::logError(common::lcUi(), "Failed to save the language", error);
  }
}

}  // namespace lumvane

#include "moc_settings_hub_model.cpp"
