#include "lumvane/app/map/tile_map/quick/tile_map_item.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QSGTransformNode>
#include <QStyleHints>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "lumvane/app/map/tile_map/tile_image_loader.h"
#include "lumvane/map_tiles/local_then_network_tile_provider.h"

namespace lumvane::tilemap {

namespace {

// Movement below this many pixels between press and release is a tap, not a drag.
constexpr double kTapSlop = 6.0;
// One wheel notch is 120 units of angle and zooms by half a level.
constexpr double kZoomPerNotch = 0.5;
// A double tap and drag zooms one level per this many pixels moved down.
constexpr double kPixelsPerZoomLevel = 100.0;
// The tiles of a 1920x1080 view with the tiles kept around it (12 x 9 of 256 KiB).
constexpr std::size_t kImageCacheBytes = std::size_t{32} << 20;

// One tile's node: its fade and its image, kept while the tile lives so a frame only moves it.
class TileNode : public QSGOpacityNode {
 public:
  QSGImageNode* image = nullptr;
  qint64 imageKey = 0;
  std::size_t imageBytes = 0;
};

// A transform node (left at identity), not a plain one: the software renderer places a subtree
// added after a frame by the position and clip it recorded for the subtree's parent, and it
// records none for plain nodes, so tiles that arrived later were drawn at the window's corner.
class MapRootNode : public QSGTransformNode {
 public:
  QSGRectangleNode* background = nullptr;
  int generation = -1;
  std::unordered_map<std::uint64_t, TileNode*> tiles;
};

}  // namespace

TileMapItem::TileMapItem(QQuickItem* parent)
    : QQuickItem(parent), ownController_(MapCamera({0, 0}, 0, 0, 22)), cache_(kImageCacheBytes) {
  setFlag(ItemHasContents);
  setAcceptTouchEvents(true);
  setInteractive(true);
  cameraConnection_ =
      connect(controller_, &MapController::cameraChanged, this, &TileMapItem::onCameraChanged);
}

TileMapItem::~TileMapItem() = default;

void TileMapItem::setController(MapController* controller) {
  MapController* const next = controller != nullptr ? controller : &ownController_;
  if (next == controller_) {
    return;
  }
  disconnect(cameraConnection_);
  controller_ = next;
  controller_->setViewport(size());
  cameraConnection_ =
      connect(controller_, &MapController::cameraChanged, this, &TileMapItem::onCameraChanged);
  emit controllerChanged();
  onCameraChanged();
}

void TileMapItem::onCameraChanged() {
  ++cameraRevision_;
  refreshTiles();
  emit cameraChanged();
}

void TileMapItem::setInteractive(bool interactive) {
  const bool changed = interactive != interactive_;
  interactive_ = interactive;
  setAcceptedMouseButtons(interactive ? Qt::LeftButton : Qt::NoButton);
  setAcceptTouchEvents(interactive);
  setActiveFocusOnTab(interactive);
  if (interactive) {
    // Qt does not take the flag back once set.
    setFlag(ItemIsFocusScope);
  }
  if (!interactive) {
    pressAt_.reset();
    pendingTap_.reset();
    pendingTapTimer_.cancel();
  }
  if (changed) {
    emit interactiveChanged();
  }
}

void TileMapItem::setGestures(unsigned gestures) {
  if (gestures == gestures_) {
    return;
  }
  gestures_ = gestures;
  if (!allows(MapGesture::doubleTapZoom) && pendingTap_) {
    // A tap held back for a double tap that can no longer come acts now.
    const QPointF at = *pendingTap_;
    pendingTap_.reset();
    pendingTapTimer_.cancel();
    deliverTap(at);
  }
  emit gesturesChanged();
}

void TileMapItem::setBackgroundColor(const QColor& color) {
  if (color == background_) {
    return;
  }
  background_ = color;
  emit backgroundColorChanged();
  update();
}

common::Duration TileMapItem::now() const {
  return clock_ ? clock_() : common::Scheduler::current().now();
}

QPointF TileMapItem::toScreen(double latitude, double longitude) const {
  return controller_->latLngToScreen({latitude, longitude});
}

void TileMapItem::setTileLayer(const QString& identity,
                               std::shared_ptr<const TileProvider> provider,
                               TileLayerOptions options, TileLayerSettings settings,
                               ImageLoader loader) {
  if (layer_ && identity == layerIdentity_) {
    return;
  }
  layerIdentity_ = identity;
  ++layerGeneration_;
  provider_ = std::move(provider);
  // Answers for the tiles of a replaced layer find their layer gone.
  layerAlive_ = std::make_shared<bool>(true);
  const std::weak_ptr<bool> alive = layerAlive_;
  auto request = [this, alive, loader = std::move(loader)](const MapTileCoordinates& coordinates,
                                                           const TileImageSource& source) {
    loader(coordinates, source, [this, alive, coordinates](std::optional<QImage> image) {
      if (alive.expired()) {
        return;
      }
      layer_->finish(coordinates, std::move(image), now());
      update();
    });
  };
  layer_ = std::make_unique<TileLayerState>(*provider_, std::move(options), settings, cache_,
                                            std::move(request));
  refreshTiles();
}

void TileMapItem::useLocalThenNetworkLayer(const QString& identity, const QString& offlineTemplate,
                                           const QString& networkTemplate) {
  if (layer_ && identity == layerIdentity_) {
    return;
  }
  auto loader = std::make_shared<TileImageLoader>();
  setTileLayer(identity,
               std::make_shared<LocalThenNetworkTileProvider>(offlineTemplate.toStdString()),
               TileLayerOptions{networkTemplate.toStdString()}, TileLayerSettings{},
               [loader](const MapTileCoordinates&, const TileImageSource& source,
                        std::function<void(std::optional<QImage>)> done) {
                 loader->load(source, std::move(done));
               });
}

void TileMapItem::refreshTiles() {
  if (layer_ && width() > 0 && height() > 0) {
    layer_->update(controller_->camera(), now());
  }
  update();
}

void TileMapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  controller_->setViewport(newGeometry.size());
  refreshTiles();
}

QSGNode* TileMapItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData* /*data*/) {
  auto* root = static_cast<MapRootNode*>(old);
  if (root == nullptr) {
    auto made = std::make_unique<MapRootNode>();
    made->background = window()->createRectangleNode();
    made->appendChildNode(made->background);
    root = made.release();
  }
  root->background->setRect(boundingRect());
  root->background->setColor(background_);
  if (root->generation != layerGeneration_) {
    // A new layer shows none of the old one's tiles.
    for (auto& [key, node] : root->tiles) {
      root->removeChildNode(node);
      std::unique_ptr<TileNode>{node}.reset();
    }
    root->tiles.clear();
    root->generation = layerGeneration_;
  }
  std::unordered_map<std::uint64_t, TileNode*> kept;
  bool fading = false;
  if (layer_) {
    const MapCamera& camera = controller_->camera();
    const QPointF topLeft = camera.topLeftPixel();
    const common::Duration time = now();
    kept.reserve(layer_->size());
    layer_->forEach([&](const TileLayerState::Tile& tile) {
      if (tile.status != TileLayerState::Status::ready) {
        return;
      }
      const double size =
          kTileSize * std::exp2(camera.zoom() - static_cast<double>(tile.coordinates.z));
      const QRectF rect(static_cast<double>(tile.coordinates.x) * size - topLeft.x(),
                        static_cast<double>(tile.coordinates.y) * size - topLeft.y(), size, size);
      if (!rect.intersects(boundingRect())) {
        return;
      }
      const std::uint64_t key = tileKey(tile.coordinates);
      const double opacity = layer_->opacity(tile, time);
      fading = fading || opacity < 1.0;
      TileNode* node = nullptr;
      if (const auto found = root->tiles.find(key); found != root->tiles.end()) {
        node = found->second;
        root->tiles.erase(found);
      } else {
        // Complete before it enters the tree: a renderer may draw an image node at once.
        auto made = std::make_unique<TileNode>();
        made->image = window()->createImageNode();
        made->image->setFiltering(QSGTexture::Linear);
        made->image->setOwnsTexture(true);
        made->image->setTexture(window()->createTextureFromImage(tile.image));
        made->imageKey = tile.image.cacheKey();
        ++texturesMade_;
        made->image->setRect(rect);
        made->setOpacity(opacity);
        made->appendChildNode(made->image);
        node = made.release();
        root->appendChildNode(node);
      }
      if (node->imageKey != tile.image.cacheKey()) {
        node->image->setTexture(window()->createTextureFromImage(tile.image));
        node->imageKey = tile.image.cacheKey();
        ++texturesMade_;
      }
      node->imageBytes = static_cast<std::size_t>(tile.image.sizeInBytes());
      node->image->setRect(rect);
      node->setOpacity(opacity);
      kept.emplace(key, node);
    });
  }
  // The software scene graph draws a tile from its image; any other holds a texture beside it,
  // whose room the shown tiles take from the cache's budget.
  if (window()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
    std::size_t shownBytes = 0;
    for (const auto& [key, node] : kept) {
      shownBytes += node->imageBytes;
    }
    cache_.setCapacity(kImageCacheBytes - std::min(shownBytes, kImageCacheBytes));
  }
  for (auto& [key, node] : root->tiles) {
    root->removeChildNode(node);
    std::unique_ptr<TileNode>{node}.reset();
  }
  root->tiles = std::move(kept);
  tileNodes_ = root->tiles.size();
  if (fading) {
    update();
  }
  return root;
}

bool TileMapItem::allows(MapGesture gesture) const noexcept {
  return interactive_ && (gestures_ & static_cast<unsigned>(gesture)) != 0;
}

void TileMapItem::mousePressEvent(QMouseEvent* event) {
  if (!interactive_) {
    event->ignore();
    return;
  }
  forceActiveFocus(Qt::MouseFocusReason);
  pressAt_ = event->position();
  lastMouse_ = event->position();
  dragged_ = false;
  // The press of a second tap: a double tap, or the start of a double-tap drag zoom.
  secondPress_ = pendingTap_.has_value();
  if (secondPress_) {
    pendingTap_.reset();
    pendingTapTimer_.cancel();
  }
  event->accept();
}

void TileMapItem::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) {
    event->ignore();
    return;
  }
  const QPointF position = event->position();
  const QPointF travelled = position - *pressAt_;
  if (std::hypot(travelled.x(), travelled.y()) >= kTapSlop) {
    dragged_ = true;
  }
  if (dragged_ && secondPress_) {
    if (allows(MapGesture::doubleTapDragZoom)) {
      controller_->zoomAround(*pressAt_, (position.y() - lastMouse_.y()) / kPixelsPerZoomLevel);
    }
  } else if (dragged_ && allows(MapGesture::drag)) {
    controller_->panBy(position - lastMouse_);
  }
  lastMouse_ = position;
  event->accept();
}

void TileMapItem::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressAt_) {
    event->ignore();
    return;
  }
  const bool tap = !dragged_;
  const bool second = std::exchange(secondPress_, false);
  pressAt_.reset();
  event->accept();
  if (!tap) {
    return;
  }
  if (second) {
    // A double tap zooms in and is no tap of its own.
    if (allows(MapGesture::doubleTapZoom)) {
      controller_->zoomAround(event->position(), 1.0);
    }
    return;
  }
  handleTap(event->position());
}

void TileMapItem::handleTap(QPointF at) {
  if (!allows(MapGesture::doubleTapZoom)) {
    deliverTap(at);
    return;
  }
  pendingTap_ = at;
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  pendingTapTimer_ =
      common::Scheduler::current().after(std::chrono::milliseconds(interval), [this] {
        if (const auto pending = std::exchange(pendingTap_, std::nullopt)) {
          deliverTap(*pending);
        }
      });
}

void TileMapItem::deliverTap(QPointF at) {
  const LatLng point = controller_->screenToLatLng(at);
  if (onTap_) {
    onTap_(point);
  }
  emit tapped(point.latitude, point.longitude);
}

void TileMapItem::mouseUngrabEvent() {
  pressAt_.reset();
  secondPress_ = false;
}

void TileMapItem::wheelEvent(QWheelEvent* event) {
  if (!allows(MapGesture::wheelZoom)) {
    event->ignore();
    return;
  }
  const QPoint angle = event->angleDelta();
  const double notches = !angle.isNull() ? angle.y() / 120.0 : event->pixelDelta().y() / 120.0;
  event->accept();
  if (notches == 0.0) {
    return;
  }
  // Without panning the zoom keeps the centre, so a camera that follows the drone stays on it.
  const QPointF anchor =
      allows(MapGesture::drag) ? event->position() : QPointF(width() / 2.0, height() / 2.0);
  controller_->zoomAround(anchor, notches * kZoomPerNotch);
  if (onWheelZoom_) {
    onWheelZoom_(controller_->camera());
  }
  emit wheelZoomed(controller_->camera().zoom());
}

void TileMapItem::touchEvent(QTouchEvent* event) {
  const auto& points = event->points();
  if (!interactive_ || points.size() < 2 ||
      (!allows(MapGesture::pinchZoom) && !allows(MapGesture::pinchMove))) {
    pinchSpan_.reset();
    event->ignore();
    return;
  }
  const QPointF a = points[0].position();
  const QPointF b = points[1].position();
  const QPointF centre = (a + b) / 2;
  const double span = std::hypot(b.x() - a.x(), b.y() - a.y());
  if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel) {
    pinchSpan_.reset();
  } else if (pinchSpan_ && *pinchSpan_ > 0 && span > 0) {
    if (allows(MapGesture::pinchMove)) {
      controller_->panBy(centre - pinchCentre_);
    }
    if (allows(MapGesture::pinchZoom)) {
      const QPointF anchor =
          allows(MapGesture::pinchMove) ? centre : QPointF(width() / 2.0, height() / 2.0);
      controller_->zoomAround(anchor, std::log2(span / *pinchSpan_));
    }
    pinchSpan_ = span;
  } else {
    pinchSpan_ = span;
  }
  pinchCentre_ = centre;
  // The pinch takes every point, so no single-point drag or tap comes of it.
  pressAt_.reset();
  pendingTap_.reset();
  pendingTapTimer_.cancel();
  event->accept();
}

void TileMapItem::keyPressEvent(QKeyEvent* event) {
  if (!interactive_) {
    event->ignore();
    return;
  }
  QPointF delta;
  switch (event->key()) {
    case Qt::Key_Left:
      delta = {keyPanStep_, 0};
      break;
    case Qt::Key_Right:
      delta = {-keyPanStep_, 0};
      break;
    case Qt::Key_Up:
      delta = {0, keyPanStep_};
      break;
    case Qt::Key_Down:
      delta = {0, -keyPanStep_};
      break;
    default:
      event->ignore();
      return;
  }
  controller_->panBy(delta);
  event->accept();
}

}  // namespace lumvane::tilemap

#include "moc_tile_map_item.cpp"
