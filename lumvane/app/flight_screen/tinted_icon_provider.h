#pragma once

#include <QQuickImageProvider>

namespace lumvane {

// "image://tinted/<name>": the picture assets/icons/<name> with every painted pixel white, for
// the active look of an icon button (no shader effects on the software scene graph).
class TintedIconProvider : public QQuickImageProvider {
 public:
  TintedIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace lumvane
