#pragma once

#include <QColor>
#include <QPointF>
#include <QQuickItem>

#include <functional>
#include <memory>
#include <optional>

#include "common/async/scheduler.h"
#include "lumvane/app/map/tile_map/map_camera.h"
#include "lumvane/app/map/tile_map/map_gesture.h"
#include "lumvane/app/map/tile_map/tile_layer_state.h"

namespace lumvane::tilemap {

// The slippy map: a light background, one raster tile layer drawn as scene-graph image nodes
// (one node per tile, kept while the tile lives), and input turned into camera moves. Overlays
// bind to `cameraRevision` and place themselves with `toScreen`.
class TileMapItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY interactiveChanged)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY
                 backgroundColorChanged)
  Q_PROPERTY(unsigned gestures READ gestures WRITE setGestures NOTIFY gesturesChanged)
  Q_PROPERTY(lumvane::tilemap::MapController* controller READ controllerPointer WRITE setController
                 NOTIFY controllerChanged)
  Q_PROPERTY(int cameraRevision READ cameraRevision NOTIFY cameraChanged)
  Q_PROPERTY(double zoom READ zoom NOTIFY cameraChanged)

 public:
  // Loads one tile image and answers through `done` (an empty optional for a failure).
  using ImageLoader = std::function<void(const MapTileCoordinates&, const TileImageSource&,
                                         std::function<void(std::optional<QImage>)> done)>;

  explicit TileMapItem(QQuickItem* parent = nullptr);
  ~TileMapItem() override;

  [[nodiscard]] MapController& controller() noexcept { return *controller_; }
  [[nodiscard]] MapController* controllerPointer() noexcept { return controller_; }
  // Moves the camera through another owner's controller; null returns to the item's own.
  void setController(MapController* controller);
  [[nodiscard]] int cameraRevision() const noexcept { return cameraRevision_; }
  [[nodiscard]] double zoom() const noexcept { return controller_->camera().zoom(); }
  [[nodiscard]] bool interactive() const noexcept { return interactive_; }
  void setInteractive(bool interactive);
  [[nodiscard]] QColor backgroundColor() const { return background_; }
  void setBackgroundColor(const QColor& color);
  void setGestures(unsigned gestures);
  [[nodiscard]] unsigned gestures() const noexcept { return gestures_; }
  // Arrow keys move the camera by this many pixels.
  void setKeyPanStep(double pixels) { keyPanStep_ = pixels; }

  // Replaces the whole tile layer when `identity` differs from the current one.
  void setTileLayer(const QString& identity, std::shared_ptr<const TileProvider> provider,
                    TileLayerOptions options, TileLayerSettings settings, ImageLoader loader);
  // The base layer of a screen: the cached file of a tile when there is one, else the network.
  Q_INVOKABLE void useLocalThenNetworkLayer(const QString& identity, const QString& offlineTemplate,
                                            const QString& networkTemplate);
  [[nodiscard]] const TileLayerState* tileLayer() const noexcept { return layer_.get(); }
  [[nodiscard]] const TileImageCache& imageCache() const noexcept { return cache_; }
  // How many tile nodes the scene graph holds, and how many textures it has made so far.
  [[nodiscard]] std::size_t tileNodes() const noexcept { return tileNodes_; }
  [[nodiscard]] std::size_t texturesMade() const noexcept { return texturesMade_; }

  // The time the fade-in is measured on; the item repaints while a tile fades.
  void setClock(std::function<common::Duration()> clock) { clock_ = std::move(clock); }

  void setTapHandler(std::function<void(LatLng)> handler) { onTap_ = std::move(handler); }
  // Called after a wheel zoom with the resulting camera.
  void setWheelZoomHandler(std::function<void(const MapCamera&)> handler) {
    onWheelZoom_ = std::move(handler);
  }

  Q_INVOKABLE [[nodiscard]] QPointF toScreen(double latitude, double longitude) const;

 signals:
  void interactiveChanged();
  void backgroundColorChanged();
  void gesturesChanged();
  void controllerChanged();
  void cameraChanged();
  // A tap that is not part of a double tap, at its geographic point.
  void tapped(double latitude, double longitude);
  void wheelZoomed(double zoom);

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void touchEvent(QTouchEvent* event) override;

 private:
  [[nodiscard]] bool allows(MapGesture gesture) const noexcept;
  [[nodiscard]] common::Duration now() const;
  void refreshTiles();
  void onCameraChanged();
  void deliverTap(QPointF at);
  void handleTap(QPointF at);

  MapController ownController_;
  MapController* controller_ = &ownController_;
  QMetaObject::Connection cameraConnection_;
  int cameraRevision_ = 0;
  bool interactive_ = true;
  unsigned gestures_ = MapGesture::drag | MapGesture::wheelZoom;
  QColor background_{0xE0, 0xE0, 0xE0};
  double keyPanStep_ = 64.0;
  TileImageCache cache_;
  QString layerIdentity_;
  int layerGeneration_ = 0;
  std::shared_ptr<const TileProvider> provider_;
  std::unique_ptr<TileLayerState> layer_;
  std::shared_ptr<bool> layerAlive_;
  std::function<common::Duration()> clock_;
  std::function<void(LatLng)> onTap_;
  std::function<void(const MapCamera&)> onWheelZoom_;
  std::optional<QPointF> pressAt_;
  QPointF lastMouse_;
  bool dragged_ = false;
  // A single tap waits out the double-tap interval while double-tap zoom is on.
  std::optional<QPointF> pendingTap_;
  common::Timer pendingTapTimer_;
  bool secondPress_ = false;
  std::optional<double> pinchSpan_;
  QPointF pinchCentre_;
  std::size_t tileNodes_ = 0;
  std::size_t texturesMade_ = 0;
};

}  // namespace lumvane::tilemap
