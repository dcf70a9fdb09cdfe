/*
 * Paints a raster tile map into the Qt Quick scene graph and turns mouse, wheel and key input into
 * calls on a MapController. Its cameraChanged signal runs refreshTiles(), which hands the camera
 * to the tile layer and schedules a repaint; updatePaintNode() then draws the tiles that are
 * ready. Images arrive later through the loader's callback, which stores them in the layer and
 * repaints.
 */
#include "lumvane/app/widgets/map/tile_map/tile_map_item.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGRectangleNode>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace lumvane::tilemap {

namespace {

// Movement below this many pixels between press and release is a tap, not a drag.
constexpr double kTapSlop = 6.0;
// One wheel notch is 120 units of angle and zooms by half a level.
constexpr double kZoomPerNotch = 0.5;

}  // namespace

TileMapItem::TileMapItem(QQuickItem* parent)
    : QQuickItem(parent), controller_(MapCamera({0, 0}, 0, 0, 22)) {
  // Without this flag Qt Quick never calls updatePaintNode().
  setFlag(ItemHasContents);
  // interactive_ already starts as true, so this emits nothing; it is called for the buttons, tab
  // focus and focus scope it sets.
  setInteractive(true);
  connect(&controller_, &MapController::cameraChanged, this, &TileMapItem::refreshTiles);
}

TileMapItem::~TileMapItem() = default;

void TileMapItem::setInteractive(bool interactive) {
  const bool changed = interactive != interactive_;
  interactive_ = interactive;
  setAcceptedMouseButtons(interactive ? Qt::LeftButton : Qt::NoButton);
  setActiveFocusOnTab(interactive);
  setFlag(ItemIsFocusScope, interactive);
  // Forgetting the press makes the rest of a running drag fall through the pressAt_ checks.
  if (!interactive) {
    pressAt_.reset();
  }
  if (changed) {
    emit interactiveChanged();
  }
}

void TileMapItem::setBackgroundColor(const QColor& color) {
  if (color == background_) {
    return;
  }
  background_ = color;
  emit backgroundColorChanged();
  update();
}

void TileMapItem::setTileLayer(const QString& identity,
                               std::shared_ptr<const TileProvider> provider,
                               TileLayerOptions options, TileLayerSettings settings,
                               ImageLoader loader) {
  // The same identity keeps the layer and its tiles; the provider, options, settings and loader
  // passed along are then ignored.
  if (layer_ && identity == layerIdentity_) {
    return;
  }
  layerIdentity_ = identity;
  provider_ = std::move(provider);
  // Answers for the tiles of a replaced layer find their layer gone.
  layerAlive_ = std::make_shared<bool>(true);
  // The callbacks hold the token weakly, so replacing layerAlive_ or destroying the item expires
  // it even while loads are under way.
  const std::weak_ptr<bool> alive = layerAlive_;
  auto request = [this, alive, loader = std::move(loader)](const MapTileCoordinates& coordinates,
                                                           const TileImageSource& source) {
    loader(coordinates, source, [this, alive, coordinates](std::optional<QImage> image) {
      if (alive.expired()) {
        return;
      }
      layer_->finish(coordinates, std::move(image), clock_ ? clock_() : common::Duration{});
      update();
    });
  };
  layer_ = std::make_unique<TileLayerState>(*provider_, std::move(options), settings, cache_,
                                            std::move(request));
  refreshTiles();
}

void TileMapItem::refreshTiles() {
  // An item without an area asks for no tiles; geometryChange() comes back here once it has a
  // size.
  if (layer_ && width() > 0 && height() > 0) {
    layer_->update(controller_.camera(), clock_ ? clock_() : common::Duration{});
  }
  update();
}

void TileMapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  controller_.setViewport(newGeometry.size());
  refreshTiles();
}

QSGNode* TileMapItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData* /*data*/) {
  // The tree is built anew each frame; the old one goes with its children.
  std::unique_ptr<QSGNode>{old}.reset();
  auto root = std::make_unique<QSGNode>();
  // Children paint in order, so the background goes in before the tiles.
  QSGRectangleNode* background = window()->createRectangleNode();
  background->setRect(boundingRect());
  background->setColor(background_);
  root->appendChildNode(background);
  if (!layer_) {
    return root.release();
  }
  const MapCamera& camera = controller_.camera();
  const QPointF topLeft = camera.topLeftPixel();
  const common::Duration now = clock_ ? clock_() : common::Duration{};
  bool fading = false;
  layer_->forEach([&](const TileLayerState::Tile& tile) {
    if (tile.status != TileLayerState::Status::ready) {
      return;
    }
    // Tiles of another zoom level are scaled to the camera's: at zoom 10, a tile with z 9 is drawn
    // at twice kTileSize, one with z 11 at half.
    const double size =
        kTileSize * std::exp2(camera.zoom() - static_cast<double>(tile.coordinates.z));
    // Grid position times size gives map pixels, and topLeft shifts them into the item. With size
    // 256, column 3 starts at 768; a left edge at 700 puts it at 68.
    const QRectF rect(static_cast<double>(tile.coordinates.x) * size - topLeft.x(),
                      static_cast<double>(tile.coordinates.y) * size - topLeft.y(), size, size);
    // Tiles outside the item cost no texture and do not keep the fade repaints going.
    if (!rect.intersects(boundingRect())) {
      return;
    }
    const double opacity = layer_->opacity(tile, now);
    fading = fading || opacity < 1.0;
    auto fade = std::make_unique<QSGOpacityNode>();
    fade->setOpacity(opacity);
    QSGImageNode* image = window()->createImageNode();
    image->setTexture(window()->createTextureFromImage(tile.image));
    // The node frees its texture, which matters because the whole tree is dropped on the next
    // frame.
    image->setOwnsTexture(true);
    image->setRect(rect);
    image->setFiltering(QSGTexture::Linear);
    fade->appendChildNode(image);
    root->appendChildNode(fade.release());
  });
  // Keeps frames coming while a drawn tile is below full opacity, and stops by itself after that.
  if (fading) {
    update();
  }
  return root.release();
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
  event->accept();
}

void TileMapItem::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) {
    event->ignore();
    return;
  }
  const QPointF position = event->position();
  const QPointF travelled = position - *pressAt_;
  // Measured from the press, and dragged_ stays set until the next press: a move by (3, 4) is 5
  // pixels and still a tap, while going 6 pixels away and back is not.
  if (std::hypot(travelled.x(), travelled.y()) >= kTapSlop) {
    dragged_ = true;
  }
  // dragged_ is set even with the drag gesture off, so a long move then neither pans nor counts as
  // a tap.
  if (dragged_ && allows(MapGesture::drag)) {
    controller_.panBy(position - lastMouse_);
  }
  // Updated below the slop too, so the first pan covers only the latest step and the map does not
  // jump.
  lastMouse_ = position;
  event->accept();
}

void TileMapItem::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressAt_) {
    event->ignore();
    return;
  }
  const bool tap = !dragged_;
  pressAt_.reset();
  event->accept();
  if (tap && onTap_) {
    onTap_(controller_.screenToLatLng(event->position()));
  }
}

// Another item took the mouse: the press ends as neither tap nor drag.
void TileMapItem::mouseUngrabEvent() { pressAt_.reset(); }

void TileMapItem::wheelEvent(QWheelEvent* event) {
  if (!allows(MapGesture::wheelZoom)) {
    event->ignore();
    return;
  }
  const QPoint angle = event->angleDelta();
  // The pixel delta counts only when there is no angle at all. An angle of 60 is half a notch, a
  // quarter of a zoom level; a purely sideways scroll gives 0 and is accepted without zooming.
  const double notches = !angle.isNull() ? angle.y() / 120.0 : event->pixelDelta().y() / 120.0;
  event->accept();
  if (notches == 0.0) {
    return;
  }
  controller_.zoomAround(event->position(), notches * kZoomPerNotch);
  if (onWheelZoom_) {
    onWheelZoom_(controller_.camera());
  }
}

void TileMapItem::keyPressEvent(QKeyEvent* event) {
  if (!interactive_) {
    event->ignore();
    return;
  }
  // The signs match a drag: Left pans like pulling the map to the right, which reveals what lies
  // to the left. Only interactive_ gates the keys, not the gesture mask.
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
  controller_.panBy(delta);
  event->accept();
}

}  // namespace lumvane::tilemap
