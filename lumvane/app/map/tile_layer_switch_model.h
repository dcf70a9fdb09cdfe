/*
 * Holds the measurements of a two-segment switch and the model that publishes them, with the
 * chosen layer, as bindable properties. The model keeps one metrics value that is replaced as a
 * whole, so the size getters always come from the same measurement. Sizes and layer change
 * independently, each with its own signal. The layer shown is a cached copy of a provider's value,
 * and it holds the default until attached() has run.
 */
#pragma once

#include <QObject>

#include <memory>

#include "common/async/subscription.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/map_tiles/map_tile_layer_type.h"

namespace lumvane::mapview {

// The layer switch's sizes for a screen of w x h logical pixels.
struct TileLayerSwitchMetrics {
  // These defaults equal what fromContext gives for a screen of 900 x 520 or larger, where the
  // scale reaches 1.
  double scale = 1.0;
  double switchHeight = 44.0;
  double innerPadding = 3.0;
  double segmentGap = 3.0;
  double outerRadius = 10.0;
  double segmentRadius = 7.0;
  double segmentHPadding = 10.0;
  double iconSize = 18.0;
  double labelFontSize = 13.0;
  double selectedBorderWidth = 1.2;
  // Also picks the size set: without labels the height and the horizontal padding start from
  // smaller bases.
  bool showLabels = true;

  [[nodiscard]] static TileLayerSwitchMetrics fromContext(double width, double height);
  // Icon-only segments are at least square.
  [[nodiscard]] double segmentMinWidth() const noexcept {
    // The height left between the paddings becomes the least width. At scale 0.72 without labels
    // that is 34 - 2 * 2.16 = 29.68. With labels there is no minimum here.
    return showLabels ? 0.0 : switchHeight - 2 * innerPadding;
  }
};

// The other base layer: the switch toggles whichever segment is tapped.
[[nodiscard]] MapTileLayerType toggledLayer(MapTileLayerType current) noexcept;

// The two-segment layer switch: the chosen layer and the metrics of the screen it is on.
class TileLayerSwitchModel : public lumvane::ScreenModel {
  Q_OBJECT
  Q_PROPERTY(double screenWidth READ screenWidth WRITE setScreenWidth NOTIFY metricsChanged)
  Q_PROPERTY(double screenHeight READ screenHeight WRITE setScreenHeight NOTIFY metricsChanged)
  Q_PROPERTY(bool satellite READ satellite NOTIFY layerChanged)
  Q_PROPERTY(double scale READ scale NOTIFY metricsChanged)
  Q_PROPERTY(double switchHeight READ switchHeight NOTIFY metricsChanged)
  Q_PROPERTY(double innerPadding READ innerPadding NOTIFY metricsChanged)
  Q_PROPERTY(double segmentGap READ segmentGap NOTIFY metricsChanged)
  Q_PROPERTY(double outerRadius READ outerRadius NOTIFY metricsChanged)
  Q_PROPERTY(double segmentRadius READ segmentRadius NOTIFY metricsChanged)
  Q_PROPERTY(double segmentHPadding READ segmentHPadding NOTIFY metricsChanged)
  Q_PROPERTY(double iconSize READ iconSize NOTIFY metricsChanged)
  Q_PROPERTY(double labelFontSize READ labelFontSize NOTIFY metricsChanged)
  Q_PROPERTY(double selectedBorderWidth READ selectedBorderWidth NOTIFY metricsChanged)
  Q_PROPERTY(bool showLabels READ showLabels NOTIFY metricsChanged)
  Q_PROPERTY(double segmentMinWidth READ segmentMinWidth NOTIFY metricsChanged)

 public:
  using ScreenModel::ScreenModel;

  [[nodiscard]] double screenWidth() const noexcept { return width_; }
  // Remeasures at once with the height held so far, so setting both sides emits metricsChanged
  // twice, the first time for a mixed size.
  void setScreenWidth(double width);
  [[nodiscard]] double screenHeight() const noexcept { return height_; }
  void setScreenHeight(double height);
  // Answers from the cached layer_, not from the provider.
  [[nodiscard]] bool satellite() const noexcept { return layer_ == MapTileLayerType::satellite; }
  [[nodiscard]] const TileLayerSwitchMetrics& metrics() const noexcept { return metrics_; }
  [[nodiscard]] double scale() const noexcept { return metrics_.scale; }
  [[nodiscard]] double switchHeight() const noexcept { return metrics_.switchHeight; }
  [[nodiscard]] double innerPadding() const noexcept { return metrics_.innerPadding; }
  [[nodiscard]] double segmentGap() const noexcept { return metrics_.segmentGap; }
  [[nodiscard]] double outerRadius() const noexcept { return metrics_.outerRadius; }
  [[nodiscard]] double segmentRadius() const noexcept { return metrics_.segmentRadius; }
  [[nodiscard]] double segmentHPadding() const noexcept { return metrics_.segmentHPadding; }
  [[nodiscard]] double iconSize() const noexcept { return metrics_.iconSize; }
  [[nodiscard]] double labelFontSize() const noexcept { return metrics_.labelFontSize; }
  [[nodiscard]] double selectedBorderWidth() const noexcept { return metrics_.selectedBorderWidth; }
  [[nodiscard]] bool showLabels() const noexcept { return metrics_.showLabels; }
  [[nodiscard]] double segmentMinWidth() const noexcept { return metrics_.segmentMinWidth(); }

  // The tap of either segment.
  Q_INVOKABLE void selectLayer();

 signals:
  // Shared by the screen size and all the derived sizes; it is emitted on every set, even when the
  // value is the same.
  void metricsChanged();
  void layerChanged();

 protected:
  // Reads the provider, then listens to it, and emits layerChanged because bindings may already
  // have read the default layer.
  void attached() override;

 private:
  void remeasure();

  // Zero until a setter runs; while either side is still zero the labels stay hidden and the scale
  // sits at its minimum of 0.72.
  double width_ = 0;
  double height_ = 0;
  // Measured for 0 x 0 so that it agrees with width_ and height_ from the start; the struct's own
  // defaults describe a full-size switch.
  TileLayerSwitchMetrics metrics_ = TileLayerSwitchMetrics::fromContext(0, 0);
  MapTileLayerType layer_ = kDefaultMapTileLayer;
  // Keeps the provider listener registered by attached(). Its callback captures this model, so the
  // two belong together.
  common::Subscription watch_;
};

}  // namespace lumvane::mapview
