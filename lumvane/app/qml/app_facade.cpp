/*
 * Exposes application-wide settings to QML as properties that follow the stored configuration.
 * Each bound member selects one value from a settings notifier and emits the matching change
 * signal when it moves. The language takes one more step, as a change also reloads Qt's own
 * translations.
 */
#include "lumvane/app/qml/app_facade.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <optional>

#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"

namespace lumvane {
namespace {

QString resolvedLanguage(const AppConfig& config, const AppFacade::SystemLocales& systemLocales) {
  // Stays empty when no language is configured, which leaves the choice to resolveAppLocale and
  // the system locales.
  std::optional<AppLocale> configured;
  if (!config.languageCode.empty()) {
    configured = AppLocale::fromLanguageCode(QString::fromStdString(config.languageCode));
  }
  return resolveAppLocale(configured, systemLocales()).languageCode;
}

}  // namespace

AppFacade::AppFacade(common::ProviderContainer& container, SystemLocales systemLocales,
                     QObject* parent)
    : QObject(parent),
      developerMode_(
          container, appConfigNotifierProvider,
          [](const AppConfig& config) { return config.developerModeEnabled; },
          [this] { emit developerModeChanged(); }),
      language_(
          container, appConfigNotifierProvider,
          [systemLocales = std::move(systemLocales)](const AppConfig& config) {
            return resolvedLanguage(config, systemLocales);
          },
          [this] {
            // The translators are swapped before the signal, so whoever rereads texts on
            // languageChanged already gets the new language.
            installQtTranslations();
            emit languageChanged();
          }),
      onscreenKeyboard_(
          container, controlsMappingNotifierProvider,
          [](const ControlsMapping& mapping) { return mapping.onscreenKeyboardEnabled; },
          [this] { emit onscreenKeyboardEnabledChanged(); }) {
  // The callback above serves later changes; this call covers the language the application starts
  // with.
  installQtTranslations();
}

AppFacade::~AppFacade() = default;

bool AppFacade::virtualKeyboardAvailable() const {
  return qgetenv("QT_IM_MODULE") == "qtvirtualkeyboard";
}

void AppFacade::setShowPerformanceOverlay(bool show) {
  if (show == showPerformanceOverlay_) {
    return;
  }
  showPerformanceOverlay_ = show;
  emit showPerformanceOverlayChanged();
}

// Qt's own texts (standard controls, dialogs) in the resolved language.
void AppFacade::installQtTranslations() {
  // The application keeps bare pointers to installed translators, so each is withdrawn before
  // clear destroys it.
  for (const auto& translator : translators_) {
    QCoreApplication::removeTranslator(translator.get());
  }
  translators_.clear();
  const QLocale locale(languageCode());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalog : {"qtbase", "qtdeclarative"}) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QLatin1String(catalog), QStringLiteral("_"), folder)) {
      // Moving the unique_ptr afterwards leaves the translator at the same address, so the
      // installed pointer stays valid. A catalog that does not load is dropped, and its texts stay
      // untranslated.
      QCoreApplication::installTranslator(translator.get());
      translators_.push_back(std::move(translator));
    }
  }
}

}  // namespace lumvane
