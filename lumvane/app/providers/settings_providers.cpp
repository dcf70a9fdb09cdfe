/*
 * Derives single settings and the interface texts from the stored configuration records, and
 * defines the in-memory switches of the screen. The texts come by a chain: configuration, then
 * locale, then the resolved language's texts, so a new language code reaches the screens without
 * further calls.
 */
#include "lumvane/app/providers/settings_providers.h"

#include <QString>

#include <string>

#include "lumvane/l10n/localization.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"

namespace lumvane {

// Selecting the one field keeps edits to the rest of the record from rebuilding this provider's
// dependants.
const common::Provider<bool> developerModeProvider([](common::Ref& ref) {
  return ref.select(appConfigNotifierProvider,
                    [](const AppConfig& config) { return config.developerModeEnabled; });
});

const common::Provider<std::optional<AppLocale>> localeProvider(
    [](common::Ref& ref) -> std::optional<AppLocale> {
      const std::string code = ref.select(
          appConfigNotifierProvider, [](const AppConfig& config) { return config.languageCode; });
      // An empty code means no language was configured, which resolveAppLocale must be able to
      // tell from a chosen one.
      if (code.empty()) {
        return std::nullopt;
      }
      return AppLocale::fromLanguageCode(QString::fromStdString(code));
    });

const common::Provider<std::vector<AppLocale>> systemLocalesProvider([](common::Ref&) {
  return systemPreferredLocales();
});

const common::Provider<const AppLocalizations*> appTextsProvider([](common::Ref& ref) {
  const AppLocale resolved =
      resolveAppLocale(ref.watch(localeProvider), ref.watch(systemLocalesProvider));
  // An address is published, not a copy, so the texts must outlive whoever holds the pointer.
  return &textsIn(resolved.languageCode);
});

const common::Provider<bool> enableOnscreenKeyboardProvider([](common::Ref& ref) {
  return ref.select(controlsMappingNotifierProvider,
                    [](const ControlsMapping& mapping) { return mapping.onscreenKeyboardEnabled; });
});

// An equal scalar state notifies nobody, so the current layer set again rebuilds no map.
void MapTileLayerNotifier::setLayer(MapTileLayerType layer) { setState(layer); }

const common::NotifierProvider<ShowPerformanceOverlayNotifier> showPerformanceOverlayProvider;
const common::NotifierProvider<AllTelemetryPanelNotifier> allTelemetryPanelOpenProvider;
const common::NotifierProvider<MapTileLayerNotifier> mapTileLayerProvider;

}  // namespace lumvane
