/*
 * Works out the sizes of a map layer switch from the screen size and flips the base layer when it
 * is tapped. Either screen setter remeasures everything and announces it. The layer travels the
 * other way: a tap writes to the shared provider, and the listener set up in attached() copies the
 * provider's value back into the model.
 */
#include "lumvane/app/map/tile_layer_switch_model.h"

#include <algorithm>

#include "lumvane/app/providers/settings_providers.h"

namespace lumvane::mapview {

TileLayerSwitchMetrics TileLayerSwitchMetrics::fromContext(double width, double height) {
  TileLayerSwitchMetrics m;
  m.showLabels = width >= 700 && height >= 420;
  // The tighter side decides: 700 x 420 gives min(0.778, 0.808) = 0.778, so the labelled height 44
  // * 0.778 = 34.2 is raised to its floor of 36.
  const double s = std::clamp(std::min(width / 900, height / 520), 0.72, 1.0);
  const auto scaled = [s](double base, double low, double high) {
    return std::clamp(base * s, low, high);
  };
  m.scale = s;
  m.switchHeight = m.showLabels ? scaled(44, 36, 44) : scaled(38, 34, 38);
  m.innerPadding = scaled(3, 2, 3);
  m.segmentGap = scaled(3, 2, 3);
  m.outerRadius = scaled(10, 7, 10);
  m.segmentRadius = scaled(7, 5, 7);
  m.segmentHPadding = m.showLabels ? scaled(10, 7, 10) : scaled(8, 6, 8);
  m.iconSize = scaled(18, 15, 18);
  m.labelFontSize = scaled(13, 11, 13);
  m.selectedBorderWidth = scaled(1.2, 1.0, 1.2);
  return m;
}

// Any value other than satellite leads to satellite.
MapTileLayerType toggledLayer(MapTileLayerType current) noexcept {
  return current == MapTileLayerType::satellite ? MapTileLayerType::openStreetMap
                                                : MapTileLayerType::satellite;
}

void TileLayerSwitchModel::setScreenWidth(double width) {
  width_ = width;
  remeasure();
}

void TileLayerSwitchModel::setScreenHeight(double height) {
  height_ = height;
  remeasure();
}

void TileLayerSwitchModel::remeasure() {
  metrics_ = TileLayerSwitchMetrics::fromContext(width_, height_);
  emit metricsChanged();
}

void TileLayerSwitchModel::attached() {
  layer_ = container().read(mapTileLayerProvider);
  watch_ =
      container().listen(mapTileLayerProvider, [this](MapTileLayerType, MapTileLayerType next) {
        layer_ = next;
        emit layerChanged();
      });
  emit layerChanged();
}

void TileLayerSwitchModel::selectLayer() {
  // Reads the provider rather than layer_, so the toggle starts from the shared value.
  container()
      .notifier(mapTileLayerProvider)
      .setLayer(toggledLayer(container().read(mapTileLayerProvider)));
}

}  // namespace lumvane::mapview

#include "moc_tile_layer_switch_model.cpp"
