#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>

#include <memory>

#include "common/async/subscription.h"
#include "lumvane/app/video/video_view_services.h"
#include "lumvane/video_gate/player/picture.h"

namespace lumvane {

namespace video_gate {
class DroneVideoController;
}

// The video view's picture and input: shows the drone video controller's pictures covering the
// item, centred and cropped, and feeds mouse, touch and wheel events to the gesture state. The
// state lives as long as the item, so a new item (a swap) starts afresh. With the software scene
// graph each picture is scaled once to the size it is drawn at and copied 1:1; with a GPU's it
// goes up as a texture at its own size, which the GPU scales.
class VideoViewItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
  // Where the picture lies in the item (beyond it where it is cropped); empty without one.
  Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY pictureChanged)

 public:
  explicit VideoViewItem(QQuickItem* parent = nullptr);

  [[nodiscard]] bool dragging() const { return gestures_.isDragging(); }
  [[nodiscard]] QRectF pictureRect() const;
  [[nodiscard]] VideoViewGestures& gestures() noexcept { return gestures_; }

 signals:
  void draggingChanged();
  void pictureChanged();

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void touchEvent(QTouchEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct Touch {
    bool active = false;
    qsizetype count = 0;
    QPointF focalPoint;
    double startSpan = 0;
    double scaleBase = 1;
    double scale = 1;
  };

  void press(QMouseEvent* event);
  void showPicture(video_gate::PicturePtr picture);
  void onPictureState();
  [[nodiscard]] QSGNode* updateTextureNode(QSGNode* old, const QRectF& rect);

  std::unique_ptr<ServiceVideoViewServices> services_;
  VideoViewGestures gestures_;
  video_gate::DroneVideoController* controller_ = nullptr;
  common::Subscription textureSub_;
  common::Subscription sizeSub_;
  common::Subscription pictureSub_;
  video_gate::PicturePtr picture_;
  // Made with the first picture; the node that draws uses it, and keeps it while it lives.
  std::shared_ptr<video_gate::PictureScaler> scaler_;
  // The picture the texture node's texture was made from.
  video_gate::PicturePtr textured_;
  bool mouseGesture_ = false;
  QPointF lastMousePosition_;
  Touch touch_;
};

}  // namespace lumvane
