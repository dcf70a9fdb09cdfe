#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSGRenderNode>

#include <memory>

#include "lumvane/video_gate/player/picture.h"

class QQuickWindow;

namespace lumvane {

// Draws a picture for the software scene graph: scaled once per picture, when it is first drawn,
// into a buffer of its own at the size it is drawn at, then copied onto the window 1:1. Only the
// part of the picture inside the item is repainted when a picture comes.
class SoftwarePictureNode final : public QSGRenderNode {
 public:
  SoftwarePictureNode(QQuickWindow& window, std::shared_ptr<video_gate::PictureScaler> scaler);

  // Called while the scene is synchronised: `placed` is where the whole picture lies in the
  // item's coordinates, `visible` the part of the item it may paint.
  void show(video_gate::PicturePtr picture, const QRectF& placed, const QRectF& visible,
            qreal devicePixelRatio);

  void render(const RenderState* state) override;
  [[nodiscard]] StateFlags changedStates() const override { return {}; }
  [[nodiscard]] RenderingFlags flags() const override;
  [[nodiscard]] QRectF rect() const override { return visible_; }

 private:
  void scalePicture();

  QQuickWindow& window_;
  std::shared_ptr<video_gate::PictureScaler> scaler_;
  video_gate::PicturePtr picture_;
  // Where the whole picture lies, in device pixels.
  QRect placed_;
  QRectF visible_;
  qreal devicePixelRatio_ = 1;
  bool stale_ = false;
  QImage scaled_;
};

}  // namespace lumvane
