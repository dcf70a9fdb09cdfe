#pragma once

#include <optional>
#include <vector>

#include "common/state/provider_container.h"
#include "lumvane/app/providers/switch_notifier.h"
#include "lumvane/l10n/app_locale.h"
#include "lumvane/l10n/app_localizations.h"
#include "lumvane/map_tiles/map_tile_layer_type.h"

namespace lumvane {

// Each follows one field of its settings record and changes only when that field does.
extern const common::Provider<bool> developerModeProvider;
// The configured language; none leaves the choice to the system's preferred languages.
extern const common::Provider<std::optional<AppLocale>> localeProvider;
// The system's preferred languages, most preferred first; the runtime gives those it started
// with.
extern const common::Provider<std::vector<AppLocale>> systemLocalesProvider;
// The texts the operator reads: of the configured language, else of the system's (resolved as
// resolveAppLocale does).
extern const common::Provider<const AppLocalizations*> appTextsProvider;
extern const common::Provider<bool> enableOnscreenKeyboardProvider;

class ShowPerformanceOverlayNotifier : public SwitchNotifier {};
class AllTelemetryPanelNotifier : public SwitchNotifier {};

// The map's base layer, satellite at start; setting the current layer again notifies nobody.
class MapTileLayerNotifier : public common::Notifier<MapTileLayerType> {
 public:
  MapTileLayerType build() override { return kDefaultMapTileLayer; }

  void setLayer(MapTileLayerType layer);
};

extern const common::NotifierProvider<ShowPerformanceOverlayNotifier>
    showPerformanceOverlayProvider;
extern const common::NotifierProvider<AllTelemetryPanelNotifier> allTelemetryPanelOpenProvider;
extern const common::NotifierProvider<MapTileLayerNotifier> mapTileLayerProvider;

}  // namespace lumvane
