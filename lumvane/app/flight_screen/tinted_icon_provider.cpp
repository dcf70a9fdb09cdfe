/*
 * Renders an SVG icon from the Qt resources into a transparent image, then turns what was painted
 * white.
 */
#include "lumvane/app/flight_screen/tinted_icon_provider.h"

#include <QPainter>
#include <QSvgRenderer>

namespace lumvane {

QImage TintedIconProvider::requestImage(const QString& id, QSize* size,
                                        const QSize& requestedSize) {
  // Only names inside the icon folder.
  if (id.contains(QLatin1Char('/')) || id.contains(QLatin1String(".."))) {
    return {};
  }
  QSvgRenderer renderer(QStringLiteral(":/lumvane/assets/icons/") + id);
  // Without a valid requested size the picture keeps the size the SVG itself declares.
  const QSize target = requestedSize.isValid() ? requestedSize : renderer.defaultSize();
  QImage image(target, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  // SourceIn scales the white by the alpha already in the image, so the background stays
  // transparent and soft edges stay soft.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), Qt::white);
  painter.end();
  if (size != nullptr) {
    *size = target;
  }
  return image;
}

}  // namespace lumvane
