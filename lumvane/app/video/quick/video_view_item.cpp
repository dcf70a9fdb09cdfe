/*
 * Joins the drone video controller and the gesture state to a Qt Quick item. Changes from the
 * controller are stored and followed by a request to update; updatePaintNode() later turns the
 * stored picture into a node for the software or the GPU scene graph. In the other direction,
 * mouse, touch and wheel events become pointer, scale and scroll calls on the gestures. The
 * controller is looked up in componentComplete(), so until then the item has no picture and its
 * geometry code must cope with a null controller.
 */
#include "lumvane/app/video/quick/video_view_item.h"

#include <QImage>
#include <QLineF>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>

#include <memory>
#include <utility>

#include "lumvane/app/providers/engine_container.h"
#include "lumvane/app/video/quick/software_picture_node.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"

namespace lumvane {
namespace {

// The wheel's notch as a scroll distance; touch pads report pixels of their own.
constexpr double kPixelsPerWheelNotch = 50.0;
constexpr double kAngleUnitsPerNotch = 120.0;

// Whatever is not known to be a mouse counts as touch, an event without a device included.
PointerKind kindOf(const QPointerEvent& event) {
  return event.device() != nullptr && event.device()->type() == QInputDevice::DeviceType::Mouse
             ? PointerKind::mouse
             : PointerKind::touch;
}

}  // namespace

// The gestures are built on the services, so services_ has to stay declared before gestures_:
// members are built in that order and destroyed in reverse.
VideoViewItem::VideoViewItem(QQuickItem* parent)
    : QQuickItem(parent),
      services_(std::make_unique<ServiceVideoViewServices>()),
      gestures_(*services_) {
  setFlag(ItemHasContents);
  setAcceptedMouseButtons(Qt::AllButtons);
  setAcceptTouchEvents(true);
  gestures_.setDraggingChanged([this] {
    if (gestures_.isDragging()) {
      setCursor(Qt::ClosedHandCursor);
    } else {
      unsetCursor();
    }
    emit draggingChanged();
  });
}

// The container is set before the controller is asked for. Without a controller there are no
// subscriptions and no picture, but input still reaches the gestures.
void VideoViewItem::componentComplete() {
  QQuickItem::componentComplete();
  if (common::ProviderContainer* const container = engineContainer(qmlEngine(this))) {
    services_->setContainer(*container);
  }
  controller_ = services_->videoController();
  if (controller_ == nullptr) {
    return;
  }
  textureSub_ = controller_->texture().listen(
      [this](const std::optional<std::int64_t>&) { onPictureState(); });
  sizeSub_ = controller_->videoSize().listen(
      [this](const std::optional<video_gate::VideoSize>&) { onPictureState(); });
  pictureSub_ = controller_->picture().listen(
      [this](const video_gate::PicturePtr& picture) { showPicture(picture); });
  // Takes the picture the controller holds already, so the item need not wait for the next one.
  showPicture(controller_->picture().value());
}

void VideoViewItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  gestures_.setViewSize(newGeometry.size());
  onPictureState();
}

// The cover scale fills the view, so one side may reach beyond it and its offset turns negative. A
// 1920x1080 video in a 1280x800 view is scaled by 800 / 1080 to about 1422x800 and starts at x =
// -71.
QRectF VideoViewItem::pictureRect() const {
  const bool hasTexture = controller_ != nullptr && controller_->texture().value().has_value();
  if (!hasTexture || width() <= 0 || height() <= 0) {
    return {};
  }
  const QSizeF video = services_->videoSize().value_or(kFallbackVideoSize);
  const QSizeF view(width(), height());
  const QSizeF shown = video * coverScale(view, video);
  return {(view.width() - shown.width()) / 2, (view.height() - shown.height()) / 2, shown.width(),
          shown.height()};
}

// The callers run only once componentComplete() has found a controller, so it is not checked here.
// A null picture is stored too and makes the next updatePaintNode() drop the node.
void VideoViewItem::showPicture(video_gate::PicturePtr picture) {
  if (picture && !scaler_) {
    scaler_ = controller_->makeScaler();
  }
  picture_ = std::move(picture);
  update();
}

void VideoViewItem::onPictureState() {
  emit pictureChanged();
  update();
}

QSGNode* VideoViewItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  const QRectF rect = pictureRect();
  if (rect.isEmpty() || !picture_ || !scaler_) {
    delete old;
    textured_ = nullptr;
    return nullptr;
  }
  // The graphics API decides the node's type, and each branch casts the old node to its own type,
  // so a node made by one must not reach the other.
  if (window()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
    return updateTextureNode(old, rect);
  }
  auto* node = static_cast<SoftwarePictureNode*>(old);
  if (node == nullptr) {
    node = std::make_unique<SoftwarePictureNode>(*window(), scaler_).release();
  }
  node->show(picture_, rect, boundingRect(), window()->effectiveDevicePixelRatio());
  return node;
}

// The picture at its own size in a texture of its own, scaled to the cover by the GPU.
QSGNode* VideoViewItem::updateTextureNode(QSGNode* old, const QRectF& rect) {
  auto* node = static_cast<QSGImageNode*>(old);
  if (node == nullptr) {
    node = window()->createImageNode();
    // The node deletes its texture with itself, so no code here frees one.
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    textured_ = nullptr;
  }
  if (picture_ != textured_) {
    // Noted before the conversion, so a picture that fails is not tried again at each resize; a
    // texture from an earlier picture then stays in use.
    textured_ = picture_;
    QImage image(picture_->width(), picture_->height(), QImage::Format_RGB32);
    if (!image.isNull() &&
        scaler_->scale(*picture_, image.bits(), static_cast<int>(image.bytesPerLine()),
                       image.width(), image.height())) {
      node->setTexture(window()->createTextureFromImage(image));
      node->setSourceRect(QRectF(image.rect()));
    }
  }
  // A new node has no texture if its first conversion failed. It is dropped, and clearing
  // textured_ lets the next update try the same picture again.
  if (node->texture() == nullptr) {
    delete node;
    textured_ = nullptr;
    return nullptr;
  }
  node->setRect(rect);
  return node;
}

void VideoViewItem::press(QMouseEvent* event) {
  event->accept();
  const QPointF position = event->position();
  gestures_.onPointerDown(kindOf(*event), position);
  // A second button pressed during a gesture is reported as a pointer but does not start the
  // gesture again.
  if (!mouseGesture_) {
    mouseGesture_ = true;
    lastMousePosition_ = position;
    gestures_.onScaleStart(position);
  }
}

void VideoViewItem::mousePressEvent(QMouseEvent* event) { press(event); }

// The second press of a double-click came as a press already.
void VideoViewItem::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void VideoViewItem::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!mouseGesture_) {
    return;
  }
  ScaleUpdate update;
  update.focalPoint = event->position();
  update.focalPointDelta = event->position() - lastMousePosition_;
  lastMousePosition_ = event->position();
  gestures_.onScaleUpdate(update);
}

void VideoViewItem::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  gestures_.onPointerUp(kindOf(*event));
  // With two buttons held, releasing one leaves the other in buttons(), so the gesture goes on
  // until the last is up.
  if (mouseGesture_ && event->buttons() == Qt::NoButton) {
    mouseGesture_ = false;
    gestures_.onScaleEnd();
  }
}

// Reduces the fingers still down to a centre and a spread, their mean distance from it. The first
// event with a finger down starts the gesture, later ones update it, and the one that lifts the
// last finger ends it.
void VideoViewItem::touchEvent(QTouchEvent* event) {
  event->accept();
  if (event->type() == QEvent::TouchCancel) {
    touch_ = Touch();
    gestures_.onScaleCancel();
    return;
  }
  const PointerKind kind = kindOf(*event);
  QPointF sum;
  qsizetype down = 0;
  for (const QEventPoint& point : event->points()) {
    if (point.state() == QEventPoint::Pressed) {
      gestures_.onPointerDown(kind, point.position());
    } else if (point.state() == QEventPoint::Released) {
      gestures_.onPointerUp(kind);
      continue;
    }
    sum += point.position();
    ++down;
  }
  if (down == 0) {
    if (touch_.active) {
      touch_ = Touch();
      gestures_.onScaleEnd();
    }
    return;
  }
  const QPointF focal = sum / static_cast<double>(down);
  double span = 0;
  for (const QEventPoint& point : event->points()) {
    if (point.state() != QEventPoint::Released) {
      span += QLineF(point.position(), focal).length();
    }
  }
  span /= static_cast<double>(down);
  if (!touch_.active) {
    touch_.active = true;
    touch_.count = down;
    touch_.focalPoint = focal;
    touch_.startSpan = span;
    gestures_.onScaleStart(focal);
    return;
  }
  // A finger more or less starts the spread and the centre again, keeping the scale reached.
  if (down != touch_.count) {
    touch_.count = down;
    touch_.focalPoint = focal;
    touch_.startSpan = span;
    touch_.scaleBase = touch_.scale;
    // No update is sent for this event, so the jump of the centre is not taken for a drag.
    return;
  }
  if (down > 1 && touch_.startSpan > 0) {
    // Fingers 100 apart have a spread of 50; at 200 apart it is 100, so the scale is 1 * 100 / 50
    // = 2. If a finger is then added, 2 becomes the base for the new spread.
    touch_.scale = touch_.scaleBase * span / touch_.startSpan;
  }
  ScaleUpdate update;
  update.focalPoint = focal;
  update.focalPointDelta = focal - touch_.focalPoint;
  update.scale = touch_.scale;
  update.pointerCount = static_cast<int>(down);
  touch_.focalPoint = focal;
  gestures_.onScaleUpdate(update);
}

void VideoViewItem::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Qt's deltas are positive when the wheel turns away from the user (scrolling up).
  const double dy = !event->pixelDelta().isNull()
                        ? -event->pixelDelta().y()
                        : -event->angleDelta().y() / kAngleUnitsPerNotch * kPixelsPerWheelNotch;
  // One notch away from the user is 120 units, giving -120 / 120 * 50 = -50.
  gestures_.onScroll(dy);
}

}  // namespace lumvane

#include "moc_video_view_item.cpp"
