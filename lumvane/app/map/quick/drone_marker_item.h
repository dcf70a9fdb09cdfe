#pragma once

#include <QQuickPaintedItem>

namespace lumvane::mapview {

// The drone chevron as a QML item; the view turns it with `rotation`, set directly.
class DroneMarkerItem : public QQuickPaintedItem {
  Q_OBJECT

 public:
  explicit DroneMarkerItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

// Makes the map view's types known to QML; once per process.
void registerMapViewQmlTypes();

}  // namespace lumvane::mapview
