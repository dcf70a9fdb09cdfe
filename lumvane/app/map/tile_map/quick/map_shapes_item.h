#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantList>

#include "lumvane/app/map/tile_map/quick/tile_map_item.h"

namespace lumvane::tilemap {

// A polygon or polyline layer over a map: the shapes in geographic points, drawn with the map's
// current camera and redrawn whenever it moves. Takes no input.
class MapShapesItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(lumvane::tilemap::TileMapItem* map READ map WRITE setMap NOTIFY mapChanged)
  // "polygons" (points, stroke, fill, strokeWidth) or "polylines" (points, color, width, dash,
  // gap), as the forms of map_overlays.h.
  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
  Q_PROPERTY(QVariantList shapes READ shapes WRITE setShapes NOTIFY shapesChanged)

 public:
  explicit MapShapesItem(QQuickItem* parent = nullptr);

  [[nodiscard]] TileMapItem* map() const { return map_; }
  void setMap(TileMapItem* map);
  [[nodiscard]] QString kind() const { return kind_; }
  void setKind(const QString& kind);
  [[nodiscard]] QVariantList shapes() const { return shapes_; }
  void setShapes(const QVariantList& shapes);

  void paint(QPainter* painter) override;

 signals:
  void mapChanged();
  void kindChanged();
  void shapesChanged();

 private:
  [[nodiscard]] std::vector<QPointF> screenPoints(const QVariantList& points) const;

  QPointer<TileMapItem> map_;
  QMetaObject::Connection cameraConnection_;
  QString kind_;
  QVariantList shapes_;
};

}  // namespace lumvane::tilemap
