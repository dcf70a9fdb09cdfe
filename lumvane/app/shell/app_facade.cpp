/*
 * Publishes settings from the provider container to QML and keeps Qt's own translations in the
 * application's language. Each `ProviderProperty` ties one provider to a mapping function and to a
 * callback that emits the matching signal. The language callback also reloads the translations,
 * which the constructor installs for the first time.
 */
#include "lumvane/app/shell/app_facade.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "lumvane/app/providers/settings_providers.h"

namespace lumvane {

AppFacade::AppFacade(common::ProviderContainer& container, QObject* parent)
    : QObject(parent),
      container_(container),
      developerMode_(
          container, developerModeProvider, [](bool enabled) { return enabled; },
          [this] { emit developerModeChanged(); }),
      language_(
          container, appTextsProvider,
          [](const AppLocalizations* texts) { return texts->localeName(); },
          [this] {
            // The translators are swapped before the signal, so bindings that it re-evaluates
            // already find the new Qt texts.
            installQtTranslations();
            emit languageChanged();
          }),
      onscreenKeyboard_(
          container, enableOnscreenKeyboardProvider, [](bool enabled) { return enabled; },
          [this] { emit onscreenKeyboardEnabledChanged(); }),
      showPerformanceOverlay_(
          container, showPerformanceOverlayProvider, [](bool shown) { return shown; },
          [this] { emit showPerformanceOverlayChanged(); }) {
  installQtTranslations();
}

AppFacade::~AppFacade() = default;

bool AppFacade::virtualKeyboardAvailable() const {
  // An unset variable reads as an empty array, which makes the answer false.
  return qgetenv("QT_IM_MODULE") == "qtvirtualkeyboard";
}

void AppFacade::toggleShowPerformanceOverlay() {
  static_cast<void>(container_.notifier(showPerformanceOverlayProvider).toggle());
}

// Qt's own texts (standard controls, dialogs) in the resolved language.
void AppFacade::installQtTranslations() {
  // The old catalogs go first, so texts of the previous language do not linger when the new one
  // has no catalog.
  for (const auto& translator : translators_) {
    QCoreApplication::removeTranslator(translator.get());
  }
  translators_.clear();
  const QLocale locale(languageCode());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalog : {"qtbase", "qtdeclarative"}) {
    auto translator = std::make_unique<QTranslator>();
    // For "es" the first name tried is of the form "qtbase_es". A catalog that fails to load is
    // dropped, and the others are still tried.
    if (translator->load(locale, QLatin1String(catalog), QStringLiteral("_"), folder)) {
      QCoreApplication::installTranslator(translator.get());
      translators_.push_back(std::move(translator));
    }
  }
}

}  // namespace lumvane

#include "moc_app_facade.cpp"
