#pragma once

#include <QColor>
#include <QPointF>
#include <QQuickItem>

#include <functional>
#include <memory>
#include <optional>

#include "lumvane/app/widgets/map/tile_map/map_camera.h"
#include "lumvane/app/widgets/map/tile_map/tile_layer_state.h"

namespace lumvane::tilemap {

// The gestures a map takes; each can be switched on its own.
enum class MapGesture : unsigned {
  none = 0,
  drag = 1U << 0U,
  pinchMove = 1U << 1U,
  pinchZoom = 1U << 2U,
  doubleTapZoom = 1U << 3U,
  doubleTapDragZoom = 1U << 4U,
  wheelZoom = 1U << 5U,
};

[[nodiscard]] constexpr unsigned operator|(MapGesture a, MapGesture b) {
  return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}

// The slippy map: a light background, one raster tile layer drawn as scene-graph image nodes,
// and input turned into camera moves. Overlays bind to the controller's camera.
class TileMapItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY interactiveChanged)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY
                 backgroundColorChanged)

 public:
  // Loads one tile image and answers through `done` (an empty optional for a failure).
  using ImageLoader = std::function<void(const MapTileCoordinates&, const TileImageSource&,
                                         std::function<void(std::optional<QImage>)> done)>;

  explicit TileMapItem(QQuickItem* parent = nullptr);
  ~TileMapItem() override;

  [[nodiscard]] MapController& controller() noexcept { return controller_; }
  [[nodiscard]] bool interactive() const noexcept { return interactive_; }
  void setInteractive(bool interactive);
  [[nodiscard]] QColor backgroundColor() const { return background_; }
  void setBackgroundColor(const QColor& color);
  void setGestures(unsigned gestures) { gestures_ = gestures; }
  [[nodiscard]] unsigned gestures() const noexcept { return gestures_; }
  // Arrow keys move the camera by this many pixels.
  void setKeyPanStep(double pixels) { keyPanStep_ = pixels; }

  // Replaces the whole tile layer when `identity` differs from the current one.
  void setTileLayer(const QString& identity, std::shared_ptr<const TileProvider> provider,
                    TileLayerOptions options, TileLayerSettings settings, ImageLoader loader);
  [[nodiscard]] const TileLayerState* tileLayer() const noexcept { return layer_.get(); }
  [[nodiscard]] const TileImageCache& imageCache() const noexcept { return cache_; }

  // The time the fade-in is measured on; the item repaints while a tile fades.
  void setClock(std::function<common::Duration()> clock) { clock_ = std::move(clock); }

  void setTapHandler(std::function<void(LatLng)> handler) { onTap_ = std::move(handler); }
  // Called after a wheel zoom with the resulting camera.
  void setWheelZoomHandler(std::function<void(const MapCamera&)> handler) {
    onWheelZoom_ = std::move(handler);
  }

 signals:
  void interactiveChanged();
  void backgroundColorChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  [[nodiscard]] bool allows(MapGesture gesture) const noexcept;
  void refreshTiles();

  MapController controller_;
  bool interactive_ = true;
  unsigned gestures_ = MapGesture::drag | MapGesture::wheelZoom;
  QColor background_{0xE0, 0xE0, 0xE0};
  double keyPanStep_ = 64.0;
  TileImageCache cache_{512};
  QString layerIdentity_;
  std::shared_ptr<const TileProvider> provider_;
  std::unique_ptr<TileLayerState> layer_;
  std::shared_ptr<bool> layerAlive_;
  std::function<common::Duration()> clock_;
  std::function<void(LatLng)> onTap_;
  std::function<void(const MapCamera&)> onWheelZoom_;
  std::optional<QPointF> pressAt_;
  QPointF lastMouse_;
  bool dragged_ = false;
};

}  // namespace lumvane::tilemap
