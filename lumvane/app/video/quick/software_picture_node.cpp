/*
 * Holds one picture with its placement and paints it through the window's QPainter. The show()
 * call compares and stores the new state and does no scaling; render() brings the scaled copy up
 * to date when it is stale, then draws it. A picture replaced before the next render therefore
 * costs no scaling. The stale flag is what links the two calls.
 */
#include "lumvane/app/video/quick/software_picture_node.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cmath>
#include <utility>

namespace lumvane {

SoftwarePictureNode::SoftwarePictureNode(QQuickWindow& window,
                                         std::shared_ptr<video_gate::PictureScaler> scaler)
    : window_(window), scaler_(std::move(scaler)) {}

void SoftwarePictureNode::show(video_gate::PicturePtr picture, const QRectF& placed,
                               const QRectF& visible, qreal devicePixelRatio) {
  // Rounding to whole device pixels allows an exact copy, and converting back gives the rectangle
  // really covered: x = 10.3 at ratio 1.5 is 15.45, rounded to 15, which is 10 in item
  // coordinates.
  const QRect device(static_cast<int>(std::lround(placed.x() * devicePixelRatio)),
                     static_cast<int>(std::lround(placed.y() * devicePixelRatio)),
                     static_cast<int>(std::lround(placed.width() * devicePixelRatio)),
                     static_cast<int>(std::lround(placed.height() * devicePixelRatio)));
  const QRectF drawn(QPointF(device.topLeft()) / devicePixelRatio,
                     QSizeF(device.size()) / devicePixelRatio);
  const QRectF shown = drawn.intersected(visible);
  const bool changed = picture != picture_ || device != placed_ ||
                       devicePixelRatio != devicePixelRatio_ || shown != visible_;
  if (!changed) {
    return;
  }
  // The old value is kept in the condition because an earlier call may still be waiting for its
  // render. A move alone leaves the flag as it was, since the scaled pixels stay right.
  stale_ = stale_ || picture != picture_ || device.size() != placed_.size() ||
           devicePixelRatio != devicePixelRatio_;
  picture_ = std::move(picture);
  placed_ = device;
  devicePixelRatio_ = devicePixelRatio;
  visible_ = shown;
  markDirty(QSGNode::DirtyMaterial);
}

QSGRenderNode::RenderingFlags SoftwarePictureNode::flags() const {
  return BoundedRectRendering | OpaqueRendering;
}

void SoftwarePictureNode::scalePicture() {
  // Cleared before the work, so a failed scaling is not repeated at each repaint; nothing is drawn
  // until show() sets the flag again.
  stale_ = false;
  if (!picture_ || !scaler_ || placed_.isEmpty()) {
    scaled_ = QImage();
    return;
  }
  if (scaled_.size() != placed_.size()) {
    scaled_ = QImage(placed_.size(), QImage::Format_RGB32);
  }
  scaled_.setDevicePixelRatio(devicePixelRatio_);
  if (scaled_.isNull() ||
      !scaler_->scale(*picture_, scaled_.bits(), static_cast<int>(scaled_.bytesPerLine()),
                      scaled_.width(), scaled_.height())) {
    scaled_ = QImage();
  }
}

void SoftwarePictureNode::render(const RenderState* state) {
  auto* const painter = static_cast<QPainter*>(
      window_.rendererInterface()->getResource(&window_, QSGRendererInterface::PainterResource));
  if (painter == nullptr) {
    return;
  }
  if (stale_) {
    scalePicture();
  }
  if (scaled_.isNull()) {
    return;
  }
  const QTransform itemToWindow = matrix()->toTransform();
  const QPointF at = QPointF(placed_.topLeft()) / devicePixelRatio_;
  painter->setOpacity(inheritedOpacity());
  const QRegion* region = state->clipRegion();
  if (region == nullptr || region->isEmpty()) {
    painter->setTransform(itemToWindow);
    painter->setClipRect(visible_, Qt::ReplaceClip);
    painter->drawImage(at, scaled_);
    return;
  }
  // The region to repaint is in the window's coordinates, one rectangle at a time: under a clip of
  // several the painter blends the picture through threads of its own, at several times the cost
  // of copying each part.
  for (const QRect& part : *region) {
    // The painter reads a clip rectangle through its current transform, so the identity has to be
    // set before a window rectangle is given and the item's transform put back before the image.
    painter->setTransform(QTransform());
    painter->setClipRect(part, Qt::ReplaceClip);
    painter->setTransform(itemToWindow);
    painter->drawImage(at, scaled_);
  }
}

}  // namespace lumvane
